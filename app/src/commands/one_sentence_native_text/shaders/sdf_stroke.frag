#version 450
#extension GL_GOOGLE_include_directive : require
// Stroke: a ring outside the glyph edge whose depth in field units is width / 64.
layout(constant_id = 0) const float COLOR_R = 0.0;
layout(constant_id = 1) const float COLOR_G = 0.0;
layout(constant_id = 2) const float COLOR_B = 0.0;
layout(constant_id = 3) const float COLOR_A = 1.0;
layout(constant_id = 4) const float OPACITY = 1.0;
layout(constant_id = 5) const float THRESHOLD = 0.502;
layout(constant_id = 6) const float STROKE_WIDTH = 0.0;
#include "sdf_common.glsl"

void main()
{
    float sdf = sample_sdf(uv);
    float width = STROKE_WIDTH / 64.0;
    float outer = THRESHOLD - width;
    float a = smooth_edge(0.01, -0.01, sdf - THRESHOLD) * smooth_edge(-0.01, 0.01, sdf - outer) * OPACITY * COLOR_A;
    out_color = vec4(vec3(COLOR_R, COLOR_G, COLOR_B) * a, a);
}
