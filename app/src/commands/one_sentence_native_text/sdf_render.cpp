/*
 * Renders a text layer to pixels, going to the GPU only when the texture cache has no image for
 * it. render_sdf_text_layer clamps the size, cuts the text to what can show and looks up the key;
 * on a miss the distance fields are built first and render_sdf_passes then draws them.
 * plan_sdf_passes decides what is drawn and in which order, and gives each pass the labels under
 * which render_sdf_passes shares textures and bind groups. The passes blend into one target, which
 * is copied to a buffer and read back once the GPU has finished.
 */
#include "sdf_render.h"

#include "font_resolution.h"
#include "gpu.h"
#include "sdf.h"
#include "shader_models.h"
#include "shaders.h"
#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <map>

namespace vorlane::native_text {

// A wait beyond this means a lost or hung device; the render fails instead of blocking its task.
static constexpr std::chrono::seconds readback_timeout { 60 };

uint32_t clamp_layer_side(uint32_t side) { return std::clamp(side, min_layer_side, max_layer_side); }

float six_decimals(float value) { return std::strtof(fmt::format("{:.6f}", value).c_str(), nullptr); }

static std::string label(const std::string& suffix) { return "one-sentence-native-text-" + suffix; }

// The order is the stacking order, as later passes draw over earlier ones. Labels carry meaning
// too: passes with the same texture label share one upload, so they must name the same field, and
// passes with the same bind group label must also agree on the texture.
std::vector<SdfPass> plan_sdf_passes(const TextStyle& style, const std::vector<TextRun>& runs, const LayerSdfSet& fields)
{
    std::vector<SdfPass> passes;
    auto background = parse_color(style.background);
    if (background.alpha > 0)
        passes.push_back({ "background", SdfPassKind::Background, background, 0, SdfField::Base, 0, label("background-pass"), label("sdf"),
            label("bind-group") });

    auto background_runs = select_background_runs(runs, fields.background_masks);
    for (size_t index = 0; index < background_runs.size(); ++index) {
        size_t run = background_runs[index].run_index;
        // This number counts the chosen backgrounds, not the runs: if only run 2 has one, the pass
        // is "background-run-0" but samples the mask of run 2. The stroke and fill passes below
        // are numbered by run index instead.
        auto n = std::to_string(index);
        passes.push_back({ "background-run-" + n, SdfPassKind::Fill, parse_color(background_runs[index].background), 0, SdfField::RunMask, run,
            label("run-" + n + "-bg-pass"), label("run-" + n + "-bg-sdf"), label("run-" + n + "-bg-bind-group") });
    }

    // An offset alone is enough for a shadow, even a negative one with no blur.
    if (style.shadowBlur > 0 || style.shadowOffsetX != 0 || style.shadowOffsetY != 0)
        passes.push_back({ "shadow", SdfPassKind::Shadow, parse_color(style.shadowColor), 0, SdfField::Base, 0, label("shadow-pass"), label("sdf"),
            label("bind-group") });
    if (style.glowRadius > 0 && style.glowIntensity > 0)
        passes.push_back({ "glow", SdfPassKind::Glow, parse_color(style.glowColor), 0, SdfField::Base, 0, label("glow-pass"), label("sdf"),
            label("bind-group") });
    if (style.strokeWidth > 0) {
        // The texture label has to switch together with the field; otherwise the stroke would pick
        // up the base texture already stored under "sdf".
        bool own = fields.base_stroke.has_value();
        passes.push_back({ "stroke", SdfPassKind::Stroke, parse_color(style.strokeColor), style.strokeWidth, own ? SdfField::BaseStroke : SdfField::Base,
            0, label("stroke-pass"), label(own ? "base-stroke-sdf" : "sdf"), label("stroke-bind-group") });
    }
    for (auto& stroke : select_stroke_runs(runs, style)) {
        auto n = std::to_string(stroke.run_index);
        passes.push_back({ "stroke-run-" + n, SdfPassKind::Stroke, parse_color(stroke.color), stroke.width, SdfField::Run, stroke.run_index,
            label("run-" + n + "-stroke-pass"), label("run-" + n + "-stroke-sdf"), label("run-" + n + "-stroke-bind-group") });
    }
    bool unstyled = fields.unstyled.has_value();
    // The fill is planned whatever the style, so the list is never empty. The renderer relies on
    // this, because its first pass is what clears the target.
    passes.push_back({ "fill", SdfPassKind::Fill, parse_color(style.color), 0, unstyled ? SdfField::Unstyled : SdfField::Base, 0, label("fill-pass"),
        label(unstyled ? "base-fill-sdf" : "sdf"), label("fill-bind-group") });
    for (size_t index = 0; index < runs.size() && index < fields.runs.size(); ++index) {
        auto n = std::to_string(index);
        auto color = runs[index].color ? *runs[index].color : style.color;
        passes.push_back({ "fill-run-" + n, SdfPassKind::Fill, parse_color(color), 0, SdfField::Run, index, label("run-" + n + "-fill-pass"),
            label("run-" + n + "-sdf"), label("run-" + n + "-bind-group") });
    }
    return passes;
}

// The position of a value is what ties it to a shader constant, so the order must match the lists
// in shaders.h. A stroke of width 2, for example, gives seven values: red, green, blue, alpha,
// opacity, 0.502 and 2.
std::vector<float> sdf_pass_constants(const SdfPass& pass, const TextStyle& style, uint32_t width, uint32_t height)
{
    std::vector<float> constants { pass.color.red, pass.color.green, pass.color.blue, pass.color.alpha, style.opacity };
    switch (pass.kind) {
    case SdfPassKind::Background:
        constants.insert(constants.end(), { style.radius, static_cast<float>(width), static_cast<float>(height) });
        break;
    case SdfPassKind::Shadow:
        constants.insert(constants.end(), { sdf_threshold, style.shadowOffsetX, style.shadowOffsetY, style.shadowBlur });
        break;
    case SdfPassKind::Glow:
        constants.insert(constants.end(), { sdf_threshold, style.glowRadius, style.glowIntensity });
        break;
    case SdfPassKind::Stroke:
        constants.insert(constants.end(), { sdf_threshold, pass.stroke_width });
        break;
    case SdfPassKind::Fill:
        constants.push_back(sdf_threshold);
        break;
    }
    for (auto& value : constants)
        value = six_decimals(value);
    return constants;
}

static std::span<const uint32_t> fragment_shader(SdfPassKind kind)
{
    switch (kind) {
    case SdfPassKind::Background:
        return shaders::sdf_background_fragment();
    case SdfPassKind::Shadow:
        return shaders::sdf_shadow_fragment();
    case SdfPassKind::Glow:
        return shaders::sdf_glow_fragment();
    case SdfPassKind::Stroke:
        return shaders::sdf_stroke_fragment();
    case SdfPassKind::Fill:
        return shaders::sdf_fill_fragment();
    }
    return {};
}

// The pass must have been planned from these same fields: the optional fields are dereferenced and
// the runs indexed without a check. The reference lives only as long as `fields`.
const std::vector<uint8_t>& sdf_pass_field(const LayerSdfSet& fields, const SdfPass& pass)
{
    switch (pass.field) {
    case SdfField::BaseStroke:
        return *fields.base_stroke;
    case SdfField::Unstyled:
        return *fields.unstyled;
    case SdfField::Run:
        return fields.runs[pass.run];
    case SdfField::RunMask:
        return *fields.background_masks[pass.run];
    case SdfField::Base:
        break;
    }
    return fields.base;
}

Result<RenderedTextLayer> render_sdf_passes(const LayerSdfSet& fields, const TextStyle& style, const std::vector<TextRun>& runs)
{
    auto context = TRY(shared_native_gpu_context());
    auto width = fields.width;
    auto height = fields.height;
    // Clamping to 4096 does not settle this, since a device may allow less. The test comes before
    // any texture is created, so the caller gets a message with the sizes.
    if (width > context->max_texture_side || height > context->max_texture_side)
        return Error(fmt::format("Native text layer {}x{} exceeds the GPU's largest texture side of {} pixels", width, height,
            context->max_texture_side));

    auto target = TRY(GpuTexture::create(context, label("target"), width, height, GpuFormat::Rgba8UnormSrgb,
        GpuUsageRenderTarget | GpuUsageCopySource));
    auto sampler = TRY(GpuSampler::create_linear_clamp(context, label("sampler")));
    auto layout = TRY(GpuPipelineLayout::create_texture_sampler(context, label("bind-group-layout"), label("pipeline-layout")));
    auto commands = TRY(GpuCommandList::begin(context, label("encoder")));

    // One texture per label: the base field is shared by the effect passes,
    // a run stroked on its own gets a second upload of its field.
    std::map<std::string, std::shared_ptr<GpuTexture>> textures;
    // A known name returns the stored texture and ignores `bytes`, so a name must stand for one
    // field during a render. A texture is stored only after its upload was recorded without error.
    auto texture_for = [&](const std::string& name, const std::vector<uint8_t>& bytes) -> Result<std::shared_ptr<GpuTexture>> {
        if (auto found = textures.find(name); found != textures.end())
            return found->second;
        auto texture = TRY(GpuTexture::create(context, name, width, height, GpuFormat::R8Unorm, GpuUsageSampled | GpuUsageCopyDestination));
        TRY(commands.upload(texture, bytes, width));
        textures[name] = texture;
        return texture;
    };
    auto base = TRY(texture_for(label("sdf"), fields.base));
    std::map<std::string, std::shared_ptr<GpuBindGroup>> groups;
    groups[label("bind-group")] = TRY(GpuBindGroup::create(context, label("bind-group"), layout, base, sampler));

    auto passes = plan_sdf_passes(style, runs, fields);
    std::vector<GpuDraw> draws;
    for (auto& pass : passes) {
        auto texture = TRY(texture_for(pass.texture_label, sdf_pass_field(fields, pass)));
        // Looking up a new label inserts an empty entry, which the next lines fill. The reference
        // stays valid because inserting into a std::map does not move its entries.
        auto& group = groups[pass.bind_group_label];
        if (!group)
            group = TRY(GpuBindGroup::create(context, pass.bind_group_label, layout, texture, sampler));
        auto constants = sdf_pass_constants(pass, style, width, height);
        // Colour, opacity and effect sizes are built into the pipeline as constants, which is why
        // each pass gets its own, even where two passes use the same shader.
        auto pipeline = TRY(GpuPipeline::create(context, pass.pipeline_label, layout, shaders::fullscreen_vertex(), fragment_shader(pass.kind),
            constants, GpuFormat::Rgba8UnormSrgb));
        draws.push_back({ pipeline, group });
    }
    // One render pass per entry: the first clears to transparent, later ones load.
    for (size_t index = 0; index < draws.size(); ++index)
        commands.render_pass(target, index == 0 ? GpuLoad::Clear : GpuLoad::Load, { 0, 0, 0, 0 }, std::span(&draws[index], 1));

    auto readback = TRY(GpuReadbackBuffer::create(context, label("readback"), width, height));
    commands.copy_to_buffer(target, readback);
    // The buffer may be read only after this wait succeeds, as the copy may not have happened
    // before then. A timeout or device failure therefore returns here without touching the buffer.
    auto submitted = commands.submit_and_wait(readback_timeout);
    if (submitted.is_error())
        return Error("Failed to receive GPU readback result: " + submitted.error().message);
    RenderedTextLayer image;
    image.width = width;
    image.height = height;
    image.pixels = TRY(readback->read());
    return image;
}

Result<RenderedTextLayer> render_sdf_text_layer_uncached(const std::string& text, const TextStyle& style, const std::vector<TextRun>& runs,
    uint32_t width, uint32_t height)
{
    width = clamp_layer_side(width);
    height = clamp_layer_side(height);
    // The empty error only lets the variable be declared outside the try block; it is overwritten,
    // or the function returns. Exceptions such as a failed allocation become an ordinary error for
    // the caller.
    Result<LayerSdfSet> fields = Error("");
    try {
        fields = build_text_layer_sdf(text, style, runs, width, height);
    } catch (const std::exception& error) {
        return Error(std::string("native text glyph sdf task failed: ") + error.what());
    }
    if (fields.is_error())
        return fields.release_error();
    return render_sdf_passes(fields.value(), style, runs);
}

Result<RenderedTextLayer> render_sdf_text_layer(const std::string& text, const TextStyle& style, const std::vector<TextRun>& runs,
    uint32_t width, uint32_t height)
{
    // Clamping before the key is made lets equal results share an entry: sides of 10 and 16 both
    // become 16. The uncached function clamps again for direct callers, which changes nothing
    // here.
    width = clamp_layer_side(width);
    height = clamp_layer_side(height);
    // Keyed and drawn by what the layer can show, not by the whole text.
    std::string shown(shown_text_prefix(text, width, height));
    auto key = native_text_render_key(shown, width, height, style, resolve_native_font(style), runs);
    {
        // The inner block releases the lock before rendering, which can wait up to a minute and
        // would otherwise hold up other users of the cache. Two callers that miss at the same time
        // may thus both render and insert the same key. A failed render stores nothing.
        auto cache = TRY(native_text_texture_cache().lock(texture_cache_poisoned));
        if (auto cached = cache->get(key))
            return std::move(*cached);
    }
    auto image = TRY(render_sdf_text_layer_uncached(shown, style, runs, width, height));
    auto cache = TRY(native_text_texture_cache().lock(texture_cache_poisoned));
    cache->insert(key, image);
    return image;
}

}
