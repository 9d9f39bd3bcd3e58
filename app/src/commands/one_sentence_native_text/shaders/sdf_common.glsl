// Shared by the SDF pass shaders: the layer's field at binding 0 with its
// sampler at binding 1, premultiplied output.
layout(set = 0, binding = 0) uniform texture2D sdf_texture;
layout(set = 0, binding = 1) uniform sampler sdf_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 out_color;

// Hermite smoothing that stays defined for a falling edge (edge0 > edge1).
float smooth_edge(float edge0, float edge1, float x)
{
    float t = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

float sample_sdf(vec2 at)
{
    return texture(sampler2D(sdf_texture, sdf_sampler), at).r;
}
