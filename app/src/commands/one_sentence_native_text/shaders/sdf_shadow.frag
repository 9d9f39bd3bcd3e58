#version 450
#extension GL_GOOGLE_include_directive : require
// Drop shadow: the field shifted by the offset (in 1/256 of the layer),
// solid inside, a Gaussian falloff outside within the blur radius.
layout(constant_id = 0) const float COLOR_R = 0.0;
layout(constant_id = 1) const float COLOR_G = 0.0;
layout(constant_id = 2) const float COLOR_B = 0.0;
layout(constant_id = 3) const float COLOR_A = 1.0;
layout(constant_id = 4) const float OPACITY = 1.0;
layout(constant_id = 5) const float THRESHOLD = 0.502;
layout(constant_id = 6) const float OFFSET_X = 0.0;
layout(constant_id = 7) const float OFFSET_Y = 0.0;
layout(constant_id = 8) const float BLUR = 0.0;
#include "sdf_common.glsl"

void main()
{
    float sdf = sample_sdf(uv - vec2(OFFSET_X / 256.0, OFFSET_Y / 256.0));
    float d = THRESHOLD - sdf;
    float falloff = 1.0;
    if (d > 0.0) {
        float r = max(BLUR / 64.0, 0.0001);
        float sigma = max(r / 3.0, 0.0001);
        falloff = d < r ? exp(-(d * d) / (2.0 * sigma * sigma)) : 0.0;
    }
    float a = falloff * OPACITY * COLOR_A * 0.7;
    out_color = vec4(vec3(COLOR_R, COLOR_G, COLOR_B) * a, a);
}
