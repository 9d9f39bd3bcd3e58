#version 450
#extension GL_GOOGLE_include_directive : require
// Fill: the inside of the glyph edge.
layout(constant_id = 0) const float COLOR_R = 1.0;
layout(constant_id = 1) const float COLOR_G = 1.0;
layout(constant_id = 2) const float COLOR_B = 1.0;
layout(constant_id = 3) const float COLOR_A = 1.0;
layout(constant_id = 4) const float OPACITY = 1.0;
layout(constant_id = 5) const float THRESHOLD = 0.502;
#include "sdf_common.glsl"

void main()
{
    float sdf = sample_sdf(uv);
    float a = smooth_edge(-0.02, 0.02, sdf - THRESHOLD) * OPACITY * COLOR_A;
    out_color = vec4(vec3(COLOR_R, COLOR_G, COLOR_B) * a, a);
}
