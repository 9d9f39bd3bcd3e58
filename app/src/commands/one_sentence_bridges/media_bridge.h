#pragma once

#include "bridges.h"
#include <cstdint>
#include <optional>
#include <vector>

// Picture and video layers of a composition turned into PNG frames fitted to
// their boxes, for the native compositor to lay over the video.
namespace vorlane::one_sentence {

enum class MediaFit {
    Contain,
    Cover,
    Fill,
};

// One media layer entry as the page sends it, after its defaults and bounds.
struct MediaLayerEntry {
    std::string path;
    std::string id;
    bool video = false;
    double start = 0;
    double end = 1;
    double x = 0;
    double y = 0;
    double width = 100;
    double height = 100;
    double rotate = 0;
    double opacity = 1;
    double z_index = 0;
    MediaFit fit = MediaFit::Contain;
};
// None for an entry without a path (skipped without a word).
std::optional<MediaLayerEntry> read_media_layer_entry(const Json& entry);

// The ffmpeg filter that fits a video into the box.
std::string media_fit_filter(MediaFit fit, uint32_t width, uint32_t height);

// How a video layer is sampled: at most about 600 frames up to 75 s, never
// fewer than 8 nor more than the bridge rate per second.
struct VideoExtraction {
    double rate = 0;
    double length = 0;
    uint64_t frame_limit = 0;
};
VideoExtraction video_extraction(double start, double end, double frame_rate);

struct RgbaPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};
// The picture fitted into a width × height box (contain leaves transparent bars).
RgbaPicture fit_picture(const RgbaPicture& picture, MediaFit fit, uint32_t width, uint32_t height);

// The MediaLayerNativeBridge document of the entries in `layers_json`.
Result<Json> prepare_media_layer_bridge(const AppHandle& app, std::string_view layers_json, std::optional<double> fps,
    std::optional<uint64_t> canvas_width, std::optional<uint64_t> canvas_height, const std::optional<std::string>& task_id);

}
