#version 450
// Two triangles over the whole target; texture coordinates (0, 0) at the
// top-left and (1, 1) at the bottom-right, so a texture of the target's size
// maps pixel to pixel.
layout(location = 0) out vec2 uv;

void main()
{
    const vec2 corners[6] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0));
    uv = corners[gl_VertexIndex];
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
