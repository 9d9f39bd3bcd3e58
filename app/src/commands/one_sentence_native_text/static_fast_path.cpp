/*
 * Burns text layers that do not change over time into a video with one ffmpeg run instead of
 * compositing frame by frame. The blocker list tells a caller whether the layers qualify; the
 * export itself does not ask again, so it has to be consulted first. Each texture is written as a
 * PNG, fitted into its layer's box and cut to its visible part, and a filter graph then lays the
 * pictures over the video in layer order. Layers, PNGs and crops are matched by index throughout.
 * The run counts as successful only after the output exists and its duration has been verified.
 */
#include "static_fast_path.h"

#include "cpu_compositor.h"
#include "export_documents.h"
#include "json_order.h"
#include "layer_model.h"
#include "png_util.h"
#include "raster_bridge.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <commands/user/command_utils.h>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <state/app_state.h>

namespace vorlane::native_text {

static std::string text_or(const Json& object, const char* key, const char* fallback)
{
    return json_text(json_member(object, key)).value_or(fallback);
}

// An empty result means the layers can go through the static overlay. The checks do not stop at
// the first obstacle, so the caller can report the full list.
std::vector<std::string> static_overlay_blockers(const std::vector<PreparedNativeLayer>& layers)
{
    if (layers.empty())
        return { "no native layer to overlay" };
    std::vector<std::string> reasons;
    std::vector<std::string> assets;
    // Raster assets are gathered into a single reason, each assetId once and in order of first
    // appearance, so ten layers of one asset do not repeat it ten times.
    for (auto& layer : layers)
        if (layer.sourceKind == studio_raster_kind) {
            auto id = text_or(layer.layer.style, "assetId", "");
            if (std::find(assets.begin(), assets.end(), id) == assets.end())
                assets.push_back(id);
        }
    if (!assets.empty()) {
        std::string joined;
        for (size_t index = 0; index < assets.size(); ++index)
            joined += (index ? ", " : "") + assets[index];
        reasons.push_back("raster assets require per-frame compositing: " + joined);
    }
    for (auto& prepared : layers) {
        auto& layer = prepared.layer;
        auto& id = layer.id;
        if (prepared.sourceKind != studio_raster_kind && prepared.sourceKind != ordinary_native_text_kind) {
            reasons.push_back(fmt::format("layer '{}' is {}, not overlayable as a static layer", id, prepared.sourceKind));
            // The remaining checks apply to the two known kinds, so a layer of another kind gets
            // this one reason only.
            continue;
        }
        // The overlay graph has no rotation step, so a turned layer cannot be drawn by it.
        if (std::abs(layer.rotate) >= 0.01)
            reasons.push_back(fmt::format("layer '{}' is rotated by {:.3f}deg", id, layer.rotate));
        // static_overlay_placement raises zero sides to 1 to keep its divisions defined, so an
        // empty rect or texture has to be caught here.
        if (layer.width == 0 || layer.height == 0)
            reasons.push_back(fmt::format("layer '{}' has empty rect {}x{}", id, layer.width, layer.height));
        if (prepared.texture.width == 0 || prepared.texture.height == 0)
            reasons.push_back(fmt::format("layer '{}' rendered an empty texture {}x{}", id, prepared.texture.width, prepared.texture.height));
        std::string mode = "normal";
        // The first of these keys that is present decides, even if its value is not text, in which
        // case it counts as normal. With blendMode "normal" and mixBlendMode "multiply" the layer
        // passes.
        for (auto* key : { "blendMode", "mixBlendMode", "compositeMode" })
            if (auto* value = json_member(layer.style, key)) {
                mode = value->is_string() ? value->get<std::string>() : "normal";
                break;
            }
        if (mode != "normal" && mode != "source-over" && mode != "alpha" && !mode.empty())
            reasons.push_back(fmt::format("layer '{}' uses non-normal blend mode '{}'", id, mode));
        // What follows concerns text animation and text effects, which raster layers are not
        // checked for.
        if (prepared.sourceKind == studio_raster_kind)
            continue;
        if (auto* animation = json_member(layer.source, "animation")) {
            auto duration = json_number(json_member(*animation, "duration"));
            auto enter = text_or(*animation, "enter", "none");
            auto exit = text_or(*animation, "exit", "none");
            // A fade can be expressed with ffmpeg's fade filter, as fades does; other effects need
            // a new picture per frame. They block only when the duration is above 0, so a slide
            // with duration 0 passes.
            auto plain = [](const std::string& effect) { return effect == "none" || effect == "fade"; };
            if (duration && *duration > 0 && (!plain(enter) || !plain(exit)))
                reasons.push_back(fmt::format("layer '{}' requires per-frame text animation '{}/{}'", id, enter, exit));
        }
        auto preset = text_or(layer.style, "textEffectPreset", "clean");
        // A missing member reads as 0, so an absent effect stays below the 0.01 thresholds.
        auto number = [&](const char* key) { return json_number(json_member(layer.style, key)).value_or(0.0); };
        if (preset != "clean" && preset != "caption")
            reasons.push_back(fmt::format("layer '{}' uses complex textEffectPreset '{}'", id, preset));
        if (number("strokeWidth") > 0.01)
            reasons.push_back(fmt::format("layer '{}' uses strokeWidth {:.3f}", id, number("strokeWidth")));
        if (number("glowRadius") > 0.01)
            reasons.push_back(fmt::format("layer '{}' uses glowRadius {:.3f}", id, number("glowRadius")));
        double blur = number("shadowBlur"), offset_x = number("shadowOffsetX"), offset_y = number("shadowOffsetY");
        // Offsets can point either way and are compared by magnitude; an offset of -4 blocks just
        // as 4 does.
        if (blur > 0.01 || std::abs(offset_x) > 0.01 || std::abs(offset_y) > 0.01)
            reasons.push_back(fmt::format("layer '{}' uses shadow blur/offset {:.3f}/{:.3f}/{:.3f}", id, blur, offset_x, offset_y));
    }
    return reasons;
}

Result<void> write_rgba_png(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Error(fmt::format("Failed to create native text fast-path png {}: {}", path.string(), std::strerror(errno)));
    auto png = encode_rgba_png(rgba, width, height);
    bool written = png.has_value() && std::fwrite(png.value().data(), 1, png.value().size(), file) == png.value().size();
    // errno is saved before fclose, which may overwrite it. The message below uses this copy when
    // the write failed and the current errno when only the close did.
    int write_errno = errno;
    // Closing flushes buffered data, so a full disk may show up only here; its result counts as
    // part of the write. The file is closed before any of the error returns.
    bool closed = std::fclose(file) == 0;
    if (png.is_error())
        return Error(fmt::format("Failed to write native text fast-path png {}: {}", path.string(), png.error().message));
    if (!written || !closed)
        return Error(fmt::format("Failed to write native text fast-path png {}: {}", path.string(), std::strerror(written ? errno : write_errno)));
    return {};
}

// Turns a premultiplied text texture into the straight-alpha pixels a PNG overlay needs. Alpha
// stays as it is. With the standard sRGB curve, a colour byte of 128 is about 0.216 in linear
// terms: at alpha 255 it becomes 55, at alpha 128 it is divided by about 0.502 and becomes 110.
std::vector<uint8_t> straight_overlay_pixels(const RgbaImage& texture)
{
    std::vector<uint8_t> out(texture.pixels.begin(), texture.pixels.end());
    for (size_t index = 0; index + 3 < out.size(); index += 4) {
        float alpha = out[index + 3] / 255.0f;
        for (int channel = 0; channel < 3; ++channel) {
            // The compositor reads the sRGB-encoded premultiplied byte back as the
            // value it puts on the video; dividing by alpha gives ffmpeg's straight colour.
            float value = alpha > 0 ? srgb_to_linear(out[index + channel]) / alpha : 0.0f;
            // Division by a small alpha can push a rounded byte above 1, so the value is clamped
            // before it goes back into eight bits.
            out[index + channel] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
        }
    }
    return out;
}

// Fits the texture into the layer's box with its proportions kept, then aligns it in the space
// left over. An 800 × 200 texture in a 400 × 300 box scales by 0.5 to 400 × 100; the 200 free rows
// put it 100 below the top with the default middle alignment.
StaticOverlayPlacement static_overlay_placement(const PreparedNativeLayer& prepared)
{
    auto& layer = prepared.layer;
    float texture_width = static_cast<float>(std::max(prepared.texture.width, 1u));
    float texture_height = static_cast<float>(std::max(prepared.texture.height, 1u));
    float box_width = static_cast<float>(std::max(layer.width, 1u));
    float box_height = static_cast<float>(std::max(layer.height, 1u));
    // The smaller ratio makes both sides fit. The upper limit of 1 means a texture is shrunk but
    // never enlarged; a small one keeps its own size inside a larger box.
    float scale = std::clamp(std::min(box_width / texture_width, box_height / texture_height), 0.0001f, 1.0f);
    StaticOverlayPlacement placement;
    placement.width = std::max(round_to_u32(texture_width * scale, 0), 1u);
    placement.height = std::max(round_to_u32(texture_height * scale, 0), 1u);
    // The subtraction is done in signed 64 bits, so a placement larger than the box gives a
    // negative number, which is then raised to 0, instead of a huge unsigned one.
    int64_t free_x = std::max<int64_t>(static_cast<int64_t>(layer.width) - placement.width, 0);
    int64_t free_y = std::max<int64_t>(static_cast<int64_t>(layer.height) - placement.height, 0);
    auto align = text_or(layer.style, "textAlign", "center");
    auto vertical = text_or(layer.style, "verticalAlign", "middle");
    // Alignment values other than the two named ones centre the picture. An odd free space rounds
    // down, so 5 free pixels leave 2 on the left.
    placement.x = layer.x + (align == "left" ? 0 : align == "right" ? free_x : free_x / 2);
    placement.y = layer.y + (vertical == "top" ? 0 : vertical == "bottom" ? free_y : free_y / 2);
    return placement;
}

// Returns filter text that begins with a comma, ready to be appended to a chain, or nothing when
// there is no fade. alpha=1 fades the transparency alone, so the video beneath shows through
// instead of the text turning black.
static std::string fades(const PreparedNativeLayer& prepared)
{
    auto& layer = prepared.layer;
    auto* animation = json_member(layer.source, "animation");
    if (!animation)
        return {};
    double duration = std::max(json_number(json_member(*animation, "duration")).value_or(0.0), 0.0);
    if (!(duration > 0))
        return {};
    std::string out;
    double start = std::max(layer.start, 0.0);
    if (text_or(*animation, "enter", "none") == "fade")
        out += fmt::format(",fade=t=in:st={:.3f}:d={:.3f}:alpha=1", start, duration);
    // The fade out ends with the layer but does not begin before it. For start 2, end 5 and
    // duration 0.5 it begins at 4.5; with end 2.3 it would begin at 1.8 and is moved to 2.
    if (text_or(*animation, "exit", "none") == "fade")
        out += fmt::format(",fade=t=out:st={:.3f}:d={:.3f}:alpha=1", std::max(layer.end - duration, start), duration);
    return out;
}

// Visible pixels of the picture that sit this close to the cut stay inside
// it: the scale's and the chroma filter's taps reach no further.
static constexpr uint32_t crop_margin = 8;

// [first, last) of the visible span on one axis, mapped from `side` picture
// pixels onto `placed` overlay pixels, widened by the margin, and aligned to
// even offsets (the far end keeps the overlay's own edge).
static std::pair<uint32_t, uint32_t> crop_span(uint32_t first, uint32_t last, uint32_t side, uint32_t placed)
{
    // For a visible span of 100 to 301 in 800 pixels placed on 400, the scale is 0.5. The low end
    // is 50 - 8 = 42; the high end is 150.5 rounded up plus 8 = 159, raised to 160 to make the
    // length even.
    double scale = static_cast<double>(placed) / std::max(side, 1u);
    int64_t low = static_cast<int64_t>(std::floor(first * scale)) - crop_margin;
    int64_t high = static_cast<int64_t>(std::ceil(last * scale)) + crop_margin;
    // The low end is clamped before it is made even, and evening only moves it outwards, so no
    // visible pixel is lost.
    low = std::max<int64_t>(low, 0);
    low -= low % 2;
    high = std::min<int64_t>(high, placed);
    if ((high - low) % 2 && high < placed)
        ++high;
    return { static_cast<uint32_t>(low), static_cast<uint32_t>(std::max(high, low)) };
}

// Finds the box around the pixels with non-zero alpha and returns it in the pixels of the scaled
// overlay, not of the picture. This spares ffmpeg blending large transparent borders.
StaticOverlayCrop static_overlay_crop(std::span<const uint8_t> straight, uint32_t width, uint32_t height, const StaticOverlayPlacement& placement)
{
    // The bounds start inverted and the far ones are exclusive, so one visible pixel sets right to
    // at least 1. That is why right still being 0 below means nothing is visible.
    uint32_t left = width, top = height, right = 0, bottom = 0;
    // A buffer too short for its stated size is not read and counts as having nothing visible. The
    // product is taken in size_t to avoid 32-bit overflow.
    if (straight.size() >= static_cast<size_t>(width) * height * 4)
        for (uint32_t y = 0; y < height; ++y) {
            auto* row = straight.data() + static_cast<size_t>(y) * width * 4;
            for (uint32_t x = 0; x < width; ++x)
                if (row[x * 4 + 3] != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y + 1);
                }
        }
    StaticOverlayCrop crop;
    if (right == 0) {
        // Nothing visible: the smallest piece ffmpeg's chroma planes allow.
        crop.width = std::min(2u, placement.width);
        crop.height = std::min(2u, placement.height);
    } else {
        auto [x0, x1] = crop_span(left, right, width, placement.width);
        auto [y0, y1] = crop_span(top, bottom, height, placement.height);
        crop = { x0, y0, std::max(x1 - x0, 1u), std::max(y1 - y0, 1u) };
    }
    // A cut that covers the whole overlay is returned as an empty crop, the same value the command
    // uses for a layer without an entry in crops, so no crop filter is written.
    if (crop.x == 0 && crop.y == 0 && crop.width >= placement.width && crop.height >= placement.height)
        return {};
    return crop;
}

// Only builds the filter graph and the argument list; nothing is run. The video is input 0 and the
// picture of layer n is input n + 1, so pngs must hold one path per layer, in the same order.
StaticFastPathCommand static_fast_path_command(const std::filesystem::path& input, const std::filesystem::path& scratch_output,
    const std::vector<std::filesystem::path>& pngs, const std::vector<PreparedNativeLayer>& layers, const FrameFit& fit, double duration,
    uint32_t fps, bool with_progress, const std::vector<StaticOverlayCrop>& crops, std::string_view picture_matrix)
{
    StaticFastPathCommand command;
    auto time_text = fmt::format("{:.3f}", duration);
    // The layers blend into limited-range yuv420p, the pixels the encoder writes.
    std::vector<std::string> chains { fmt::format("[0:v]{},fps={},format=yuv420p[base0]", canvas_fit_filter(fit), fps) };
    // The label of the latest result. Each overlay takes it as its base and replaces it, so base0
    // with nt0 gives base1, and later layers land on top of earlier ones.
    std::string current = "base0";
    for (size_t index = 0; index < layers.size(); ++index) {
        auto& layer = layers[index];
        auto placement = static_overlay_placement(layer);
        StaticOverlayCrop crop = index < crops.size() ? crops[index] : StaticOverlayCrop {};
        std::string cut;
        if (crop.width != 0) {
            cut = fmt::format(",crop={}:{}:{}:{}", crop.width, crop.height, crop.x, crop.y);
            // The overlay moves by as much as was cut off its left and top, so the remaining
            // pixels stay where they were: placed at x 100 with a crop at 42, it is drawn at 142.
            placement.x += crop.x;
            placement.y += crop.y;
        }
        auto texture_label = fmt::format("nt{}", index);
        auto next = fmt::format("base{}", index + 1);
        // The still is read once: everything before the loop runs on one frame.
        auto matrix = picture_matrix.empty() ? std::string() : fmt::format(":out_color_matrix={}:out_range=tv", picture_matrix);
        // The order matters. The crop is measured in scaled pixels and so follows the scale, and
        // the fades follow the loop because they need frames whose time advances; a single still
        // would not fade.
        chains.push_back(fmt::format("[{}:v]scale={}:{}{}{},format=yuva420p,loop=loop=-1:size=1{}[{}]", index + 1, placement.width, placement.height, matrix,
            cut, fades(layer), texture_label));
        // The window includes its start and excludes its end, so of two layers meeting at 5.000
        // only the second is drawn on the frame at that time.
        auto window = fmt::format("gte(t,{:.3f})*lt(t,{:.3f})", std::max(layer.layer.start, 0.0), std::max(layer.layer.end, 0.0));
        // The quotes around the window keep its commas from being read as separators between
        // filters.
        chains.push_back(fmt::format("[{}][{}]overlay=x={}:y={}:enable='{}':eof_action=pass:format=yuv420[{}]", current, texture_label, placement.x,
            placement.y, window, next));
        current = next;
    }
    // Resizing comes after the last overlay because the placements are in canvas pixels; doing it
    // earlier would shift and missize the text.
    if (auto scale = output_scale_filter(fit); !scale.empty()) {
        chains.push_back(fmt::format("[{}]{}[sized]", current, scale));
        current = "sized";
    }
    for (size_t index = 0; index < chains.size(); ++index)
        command.filter_graph += (index ? ";" : "") + chains[index];
    command.video_output = "[" + current + "]";

    auto& arguments = command.arguments;
    arguments.push_back("-y");
    if (with_progress)
        arguments.insert(arguments.end(), { "-progress", "pipe:1", "-nostats" });
    arguments.insert(arguments.end(), { "-i", input.string() });
    for (auto& png : pngs)
        arguments.insert(arguments.end(), { "-i", png.string() });
    // The question mark makes the audio stream optional, so a video without sound does not fail
    // the mapping. The looped pictures have no end of their own, so -t is needed to bound the
    // output.
    arguments.insert(arguments.end(), { "-filter_complex", command.filter_graph, "-map", command.video_output, "-map", "0:a?", "-t", time_text });
    arguments.insert(arguments.end(),
        { "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy", scratch_output.string() });
    return command;
}

static constexpr const char* fast_path_label = "One sentence native static text fast path";

// Prepares the pictures, runs ffmpeg and describes the result. The first error ends it, and the
// PNGs already written stay in png_folder, which is left to the caller. A null app runs ffmpeg
// without progress or cancellation.
Result<Json> static_native_text_fast_path(const AppState& state, const AppHandle* app, const std::filesystem::path& input,
    const std::filesystem::path& scratch_output, const std::filesystem::path& png_folder, const std::vector<PreparedNativeLayer>& layers,
    const FrameFit& fit, double duration, uint32_t fps, const std::optional<std::string>& task_id, std::string_view picture_matrix)
{
    std::vector<std::filesystem::path> pngs;
    std::vector<StaticOverlayCrop> crops;
    Json images = Json::array();
    for (size_t index = 0; index < layers.size(); ++index) {
        auto path = png_folder / fmt::format("native-text-fast-layer-{}.png", index);
        // A copy, so that a streamed layer's loaded frame can replace it without touching the
        // caller's layers.
        auto texture = layers[index].texture;
        if (layers[index].streamed())
            texture = TRY(load_raster_frame(*layers[index].frame_source));
        // Ordinary text textures are premultiplied and need converting to straight alpha; pixels
        // of other kinds go into the PNG unconverted.
        auto pixels = layers[index].sourceKind == ordinary_native_text_kind ? straight_overlay_pixels(texture)
                                                                            : std::vector<uint8_t>(texture.pixels.begin(), texture.pixels.end());
        // The overlay blends in Y'CbCr with chroma shared by 2 × 2 pixels:
        // invisible pixels take their neighbours' colour, so edges keep theirs.
        if (pixels.size() == static_cast<size_t>(texture.width) * texture.height * 4)
            fill_transparent_pixels_in_place(pixels, texture.width, texture.height);
        TRY(write_rgba_png(path, pixels, texture.width, texture.height));
        // The crop looks at alpha alone, so the colours filled into invisible pixels do not widen
        // it.
        crops.push_back(static_overlay_crop(pixels, texture.width, texture.height, static_overlay_placement(layers[index])));
        pngs.push_back(path);
        images.push_back(path.string());
    }
    // The same test on app decides here whether progress output is requested and below which
    // runner is used, so progress is written only when the cancellable run is there to receive it.
    auto built = static_fast_path_command(input, scratch_output, pngs, layers, fit, duration, fps, app != nullptr, crops, picture_matrix);
    auto command = hidden_command(state.ffmpeg_path);
    command.arguments = built.arguments;
    Result<ToolRunOutput> run = app ? run_ffmpeg_cancellable(*app, std::move(command), duration, "native-text-overlay", fps, task_id)
                                    : run_child_to_end(std::move(command));
    if (run.is_error())
        return Error("Failed to start native static text fast path: " + run.error().message);
    if (run.value().status != 0)
        return Error(ffmpeg_failure_message(fast_path_label, state.ffmpeg_path, run.value().stderr_bytes));
    // The error code overload does not throw; a path that cannot be examined is reported as
    // missing output.
    std::error_code error;
    if (!std::filesystem::exists(scratch_output, error))
        return Error(fmt::format("{} did not create output: {}", fast_path_label, scratch_output.string()));
    // A zero exit status and an existing file are not enough: the duration is checked before the
    // result is described, so a failure here returns an error instead.
    TRY(verify_export_duration(state.ffprobe_path, scratch_output, fast_path_label));
    return with_sorted_keys(Json {
        { "framePipeline", "gpu-text-texture-once -> ffmpeg-static-overlay-encode" },
        { "fastPath", "static-native-text-gpu-texture-ffmpeg-overlay" },
        { "fastPathReason",
            "every overlay layer is a whole-window static, unrotated layer with plain alpha blend (text texture or static raster asset)" },
        { "fastPathOverlayInputs", pngs.size() },
        { "gpuTextTexturesGenerated", layers.size() },
        { "gpuReadback", "none-after-static-texture-png" },
        { "layerSort", native_layer_sort_contract() },
        { "layerOrder", native_layer_snapshots(layers) },
        { "ffmpegOverlayImages", images },
    });
}

}
