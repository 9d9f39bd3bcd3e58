#pragma once

#include "bridges.h"
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlane::one_sentence {

// Timeline thumbnails: at most 60 evenly spaced 160 × 90 JPEG frames of a
// clip as data URLs, with the duration used. Scratch frames live in the
// application cache folder only while the command runs.
uint64_t timeline_frame_count(uint64_t requested);
// n / d with exactly 8 decimals, the fps filter's rate.
std::string timeline_frame_rate(uint64_t count, double duration);
Result<Json> extract_timeline_frames(const AppHandle& app, std::string_view video_url, double duration, uint64_t frame_count);

// The template demo video: a fixed information overlay burnt into a source
// video by one ffmpeg pass.
struct DemoTextFiles;
// The filters of the overlay, in drawing order. Every text is drawn from a
// file of its own (written into `texts`) with expansion off, so no character
// of it can end the option or start another filter.
Result<std::vector<std::string>> demo_overlay_filters(const Json& config, const fs::path& texts, const std::optional<fs::path>& font);
Result<Json> generate_demo_video(const AppHandle& app, std::string_view video_url, const Json& config, const std::optional<std::string>& task_id);

// Component layers captured as transparent frame sequences by the render
// framework's component script; the reply lists the manifest's assets.
Result<Json> render_component_frames(const AppHandle& app, std::string_view project_dir, std::string_view html, std::string_view layers_json,
    const std::optional<std::string>& task_id);

// The GPU round trip: a page raster uploaded, drawn once by a full-target
// quad on a device of its own, read back and saved.
Result<Json> export_gpu_test_image(std::string_view image_data_url, std::string_view output_path);

}
