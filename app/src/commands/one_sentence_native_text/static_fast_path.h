#pragma once

#include "frame_fit.h"
#include "layer_records.h"
#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The export's static fast path: when every layer is plain, upright, still
// text, each texture is written once as a PNG and one ffmpeg run overlays
// them on the video, each for its layer's time span.
namespace vorlane {
struct AppState;
}

namespace vorlane::native_text {

// Why the layers cannot go down the static path, in the order found; empty when they can.
std::vector<std::string> static_overlay_blockers(const std::vector<PreparedNativeLayer>& layers);
inline std::vector<std::string> static_fast_path_rejections(const std::vector<PreparedNativeLayer>& layers) { return static_overlay_blockers(layers); }

// Writes a PNG file (replacing an existing one) of `width` × `height` RGBA bytes.
Result<void> write_rgba_png(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// A text texture (premultiplied, sRGB-encoded colour) as the straight-alpha
// picture ffmpeg's overlay expects, with the colour the frame compositor
// would put on the video.
std::vector<uint8_t> straight_overlay_pixels(const RgbaImage& texture);

struct StaticOverlayPlacement {
    int64_t x = 0;
    int64_t y = 0;
    uint32_t width = 1;
    uint32_t height = 1;
};
StaticOverlayPlacement static_overlay_placement(const PreparedNativeLayer& layer);

// The part of a placed overlay that can draw: the box of its visible pixels
// with a margin, on even offsets so the picture's chroma samples stay where
// they were. Empty (`width` 0) when that is the whole overlay.
struct StaticOverlayCrop {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
// `straight` is the overlay picture (`width` × `height` RGBA) before it is
// scaled to the placement.
StaticOverlayCrop static_overlay_crop(std::span<const uint8_t> straight, uint32_t width, uint32_t height, const StaticOverlayPlacement& placement);

struct StaticFastPathCommand {
    std::vector<std::string> arguments; // after the program
    std::string filter_graph;
    std::string video_output;
};
// The ffmpeg arguments of the static path for PNG files already written.
// Each picture is decoded, scaled, cut to `crops[i]` (when given) and turned
// into the video's pixel format once, then repeated for every frame; the
// layers blend straight into the yuv420p frames. `picture_matrix` names the
// video's Y'CbCr matrix when it is not ffmpeg's default (BT.601), so that the
// pictures' colours are written the way the video is read.
StaticFastPathCommand static_fast_path_command(const std::filesystem::path& input, const std::filesystem::path& scratch_output,
    const std::vector<std::filesystem::path>& pngs, const std::vector<PreparedNativeLayer>& layers, const FrameFit& fit, double duration,
    uint32_t fps, bool with_progress, const std::vector<StaticOverlayCrop>& crops = {}, std::string_view picture_matrix = {});

// Writes the PNGs, runs ffmpeg (with progress and cancellation when `app`
// is given) and checks the output; the static fast path report.
Result<Json> static_native_text_fast_path(const AppState& state, const AppHandle* app, const std::filesystem::path& input, const std::filesystem::path& scratch_output,
    const std::filesystem::path& png_folder, const std::vector<PreparedNativeLayer>& layers, const FrameFit& fit, double duration,
    uint32_t fps, const std::optional<std::string>& task_id, std::string_view picture_matrix = {});

}
