#version 450
// One layer over the frame. The target pixel is turned into the layer's
// texture space in canvas pixels (y downwards), so a rotated layer keeps its
// shape on any canvas aspect and lands where the bounds model puts it.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform texture2D layer_texture;
layout(set = 0, binding = 1) uniform sampler layer_sampler;
layout(push_constant) uniform Layer {
    vec4 canvas_tex; // canvas width, canvas height, opacity, 1 for straight alpha
    vec4 rect;       // texture rect left, top, width, height
    vec4 transform;  // cos, sin of the rotation, centre x, centre y
} layer;

void main()
{
    vec2 delta = uv * layer.canvas_tex.xy - layer.transform.zw;
    float c = layer.transform.x;
    float s = layer.transform.y;
    vec2 turned = vec2(c * delta.x - s * delta.y, s * delta.x + c * delta.y);
    vec2 quad = turned / max(layer.rect.zw * 0.5, vec2(0.000001));
    if (abs(quad.x) > 1.0 || abs(quad.y) > 1.0)
        discard;
    vec4 texel = textureLod(sampler2D(layer_texture, layer_sampler), (quad + 1.0) * 0.5, 0.0);
    if (texel.a <= 0.0001)
        discard;
    float opacity = layer.canvas_tex.z;
    if (layer.canvas_tex.w > 0.5) {
        // Raster frames carry straight alpha.
        float alpha = clamp(texel.a * opacity, 0.0, 1.0);
        color = vec4(texel.rgb * alpha, alpha);
    } else {
        // Text textures are premultiplied already.
        color = clamp(texel * opacity, 0.0, 1.0);
    }
}
