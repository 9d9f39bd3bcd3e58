#version 450
#extension GL_GOOGLE_include_directive : require
// Background box over the whole layer, with rounded corners of `RADIUS` pixels.
layout(constant_id = 0) const float COLOR_R = 0.0;
layout(constant_id = 1) const float COLOR_G = 0.0;
layout(constant_id = 2) const float COLOR_B = 0.0;
layout(constant_id = 3) const float COLOR_A = 1.0;
layout(constant_id = 4) const float OPACITY = 1.0;
layout(constant_id = 5) const float RADIUS = 0.0;
layout(constant_id = 6) const float WIDTH = 16.0;
layout(constant_id = 7) const float HEIGHT = 16.0;
#include "sdf_common.glsl"

void main()
{
    vec2 size = vec2(WIDTH, HEIGHT);
    vec2 p = uv * size;
    float a = COLOR_A;
    if (RADIUS > 0.0) {
        vec2 q = abs(p - size * 0.5) - (size * 0.5 - vec2(RADIUS, RADIUS));
        float d = length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - RADIUS;
        a = COLOR_A * (1.0 - smooth_edge(0.0, 1.5, d));
    }
    a = a * OPACITY;
    out_color = vec4(vec3(COLOR_R, COLOR_G, COLOR_B) * a, a);
}
