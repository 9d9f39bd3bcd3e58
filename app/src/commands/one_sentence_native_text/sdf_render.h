#pragma once

#include "color_util.h"
#include "glyph_cache.h"
#include "texture_cache.h"
#include <string>
#include <vector>

// Draws one text layer on the shared GPU device from its whole-layer
// distance fields: background, shadow, glow, stroke and fill of the layer
// and of its rich-text runs, read back as premultiplied sRGB RGBA.
namespace vorlane::native_text {

inline constexpr uint32_t min_layer_side = 16;
inline constexpr uint32_t max_layer_side = 4096;
uint32_t clamp_layer_side(uint32_t side);

enum class SdfPassKind {
    Background,
    Shadow,
    Glow,
    Stroke,
    Fill,
};

// Which field of the layout job a pass samples.
enum class SdfField {
    Base,
    BaseStroke,
    Unstyled,
    Run,
    RunMask,
};

struct SdfPass {
    std::string name; // "background", "fill-run-0", …
    SdfPassKind kind = SdfPassKind::Fill;
    Rgba color;
    float stroke_width = 0; // stroke passes
    SdfField field = SdfField::Base;
    size_t run = 0; // Run and RunMask fields
    std::string pipeline_label;
    std::string texture_label;
    std::string bind_group_label;
};

// The passes of a layer in the order they are encoded.
std::vector<SdfPass> plan_sdf_passes(const TextStyle& style, const std::vector<TextRun>& runs, const LayerSdfSet& fields);

// The field of the layout job a pass samples.
const std::vector<uint8_t>& sdf_pass_field(const LayerSdfSet& fields, const SdfPass& pass);

// A value as a shader source literal with six decimals would carry it.
float six_decimals(float value);
// The specialization constants of a pass (see shaders.h), rounded to six decimals.
std::vector<float> sdf_pass_constants(const SdfPass& pass, const TextStyle& style, uint32_t width, uint32_t height);

// Runs the passes on the GPU and reads the target back.
Result<RenderedTextLayer> render_sdf_passes(const LayerSdfSet& fields, const TextStyle& style, const std::vector<TextRun>& runs);

// Layout and GPU passes, without the texture cache; the size is clamped to 16 … 4096.
Result<RenderedTextLayer> render_sdf_text_layer_uncached(const std::string& text, const TextStyle& style, const std::vector<TextRun>& runs,
    uint32_t width, uint32_t height);
// The same through the texture cache: a cached image is returned at once,
// a rendered one is stored under its render key.
Result<RenderedTextLayer> render_sdf_text_layer(const std::string& text, const TextStyle& style, const std::vector<TextRun>& runs,
    uint32_t width, uint32_t height);

}
