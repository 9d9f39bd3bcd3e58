/*
 * Builds two fixed JSON descriptions of the drawing: one of the frame blend, one of the text
 * passes. They take no input, and the second embeds the first, so a change to the frame model
 * shows up in both. The blend description is shared in the same way. The thresholds, smoothing
 * values, radius and padding come from the constants in the headers, while formats and formulas
 * are plain text that must be kept in step by hand.
 */
#include "shader_models.h"

#include "json_order.h"
#include "sdf.h"

namespace vorlane::native_text {

static Json premultiplied_blend()
{
    return Json { { "colorSrc", "One" }, { "colorDst", "OneMinusSrcAlpha" }, { "alphaSrc", "One" }, { "alphaDst", "OneMinusSrcAlpha" } };
}

// The text target format named here has to agree with the one render_sdf_passes gives to its
// target and pipelines. An sRGB format encodes on writing and decodes on sampling, so changing it
// would alter the blended colours.
Json frame_compositor_alpha_model()
{
    return with_sorted_keys(Json {
        { "schema", "vorlane-frame-compositor-alpha-v1" },
        { "inputLayerTexture", "premultiplied-rgba-preserved" },
        { "gpuLayerTexture", "premultiplied-rgba-preserved" },
        { "sample", "textureSampleLevel(layerTexture, sampler, uv, 0.0)" },
        { "shaderFormula", "finalAlpha = sample.a * layer.opacity; finalRgb = sample.rgb * finalAlpha; return vec4(finalRgb, finalAlpha)" },
        { "layerShaderOutput", "premultiplied-rgba" },
        { "blend", premultiplied_blend() },
        { "reference", "Vezaza multi_track_blend.wgsl lines 324 and 640-643" },
        { "colorPipeline",
            {
                { "textTextureTargetFormat", "Rgba8UnormSrgb" },
                { "frameCompositorTargetFormat", "Rgba8Unorm" },
                { "baseTextureFormat", "Rgba8Unorm" },
                { "layerTextureFormat", "Rgba8UnormSrgb" },
                { "gpuSrgbEncodeDecode", "text-texture-pass-and-layer-sampling" },
                { "textureClear", "transparent" },
                { "frameBasePassClear", "transparent-then-fullscreen-base-texture" },
                { "reference",
                    "Vezaza final MultiTrackCompositor uses Rgba8Unorm while cached text layers are Rgba8UnormSrgb and are sampled through "
                    "the compositor" },
            } },
    });
}

Json sdf_shader_pass_model()
{
    // 32-bit constants are written as the double expansion of the float.
    auto f32 = [](float value) { return static_cast<double>(value); };
    // Widening to double keeps the float's rounding: 0.502f is written as about 0.50199997, so it
    // does not compare equal to 0.502. The pass order is by kind; plan_sdf_passes puts the passes
    // of single runs right after the layer's own pass of that kind.
    return with_sorted_keys(Json {
        { "schema", "vorlane-vezaza-sdf-shader-pass-model-v1" },
        { "reference", "Vezaza text_effect_pipeline + sdf_* WGSL primitives" },
        { "textureContract",
            { { "internalPassOutput", "premultiplied-rgba" }, { "blend", premultiplied_blend() }, { "returnedTexture", "premultiplied-rgba-preserved" } } },
        { "frameCompositorTextureContract", frame_compositor_alpha_model() },
        { "passOrder", Json::array({ "background", "shadow", "glow", "stroke", "fill" }) },
        { "sdf",
            {
                { "threshold", f32(sdf_threshold) },
                { "fillSmoothing", f32(sdf_fill_smoothing) },
                { "outlineSmoothing", f32(sdf_outline_smoothing) },
                { "sdfScale", 1.0 },
                { "source", "raster-glyph-alpha" },
                { "generation", "per-glyph-padded-edt-sdf" },
                { "merge", "max-blit-layer-sdf" },
                { "wholeLayerBinarySdf", false },
                { "styledGlyphBitmapExpansion", true },
                { "defaultRadius", glyph_sdf_radius },
                { "defaultPadding", glyph_sdf_padding },
            } },
        { "effects",
            {
                { "stroke", { { "primitive", "sdf_outline" }, { "widthUnit", "style.strokeWidth / 64" } } },
                { "glow", { { "primitive", "sdf_glow" }, { "falloff", "gaussian-exterior" }, { "radiusUnit", "style.glowRadius / 64" } } },
                { "shadow",
                    { { "primitive", "sdf_drop_shadow" }, { "falloff", "gaussian-shifted-sdf" }, { "radiusUnit", "style.shadowBlur / 64" },
                        { "defaultIntensity", f32(sdf_shadow_intensity) } } },
                { "fill", { { "primitive", "sdf_distance_threshold" } } },
            } },
    });
}

}
