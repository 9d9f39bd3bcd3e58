#version 450
// The base frame, copied over the whole target.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform texture2D base_texture;
layout(set = 0, binding = 1) uniform sampler base_sampler;

void main()
{
    color = textureLod(sampler2D(base_texture, base_sampler), uv, 0.0);
}
