#version 450
// The GPU self-test's quad: two triangles over the whole target, listed as
// the page's raster pipeline lists them (y up, texture row 0 at the top).
// Vulkan's clip space points y down, so y is flipped on the way out and the
// picture's top row still lands on the target's top row.
layout(location = 0) out vec2 uv;

void main()
{
    const vec2 positions[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));
    const vec2 coordinates[6] = vec2[](vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(1.0, 0.0));
    uv = coordinates[gl_VertexIndex];
    gl_Position = vec4(positions[gl_VertexIndex].x, -positions[gl_VertexIndex].y, 0.0, 1.0);
}
