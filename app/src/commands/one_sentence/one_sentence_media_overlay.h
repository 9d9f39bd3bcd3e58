#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// What the one-sentence overlay commands share: laying a canvas-space overlay
// over a video with ffmpeg, the scratch result files, the wording of a failed
// ffmpeg run, and replacing an output file by a verified result. The page's
// overlay sessions, the static image overlay, the text-frame pass of a
// project render and the media-layer and raster bridges all use these.
// Stateless; safe from any thread.
namespace vorlane {

namespace fs = std::filesystem;

struct VideoSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The first video stream's width and height by ffprobe; none when ffprobe
// cannot run, fails, or does not print two positive numbers.
std::optional<VideoSize> probe_video_size(const fs::path& ffprobe, const fs::path& video);

// Where an overlay of `width` x `height` canvas pixels at (overlay_x,
// overlay_y) lands on the video: input 0 is the video, input 1 the overlay,
// the output label is [v]. A canvas of another size than the video scales the
// overlay and its position by video / canvas.
struct OverlayPlacement {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<uint32_t> overlay_x;
    std::optional<uint32_t> overlay_y;
    std::optional<uint32_t> canvas_width;
    std::optional<uint32_t> canvas_height;
};
// `video_label` names the video stream when it is a label of the same graph
// (a stream fitted first) rather than input 0.
std::string canvas_overlay_filter(const OverlayPlacement& placement, const std::optional<VideoSize>& video, std::string_view video_label = "0:v");

// The overlay scratch folder <temp>/one-sentence-pixi, created private to
// this user (it lies in the shared temp folder). The error is the system's text.
Result<fs::path> ensure_pixi_temp_dir();

// The stem of an output path for scratch names; "one-sentence-preview" when
// it has none or it is not valid UTF-8.
std::string overlay_output_stem(const fs::path& output);

// <temp>/one-sentence-pixi/{stem}-pixi-raw-{uuid}.mp4 (not created).
fs::path pixi_temp_output_path(const fs::path& output);

// "{label} failed\nFFmpeg: {ffmpeg}\n{the last 12 non-banner lines of stderr}".
std::string ffmpeg_failure_message(const std::string& label, const fs::path& ffmpeg, std::string_view stderr_bytes);

// Moves `from` over `to` by rename, so a reader sees either the old file or
// the new one and never a missing or half-written one. Where a rename cannot
// cross file systems, the file is copied beside `to` under a hidden name and
// that copy renamed over it; `from` is removed afterwards. `to` is then one of
// the program's own results (remember_own_output). The error is the system's text.
Result<void> replace_file_by_rename(const fs::path& from, const fs::path& to);

// The finishing steps of an overlay: checks the scratch result with ffprobe
// (its failure text is the result, and the scratch file stays), puts it at
// `output` (replacing what was there) and replies {filePath, videoUrl}.
// Failure to move: "Failed to move Pixi raw overlay video: {error}".
Result<Json> finish_overlay_output(const fs::path& ffprobe, const fs::path& temporary, const fs::path& output, const std::string& label);

// Writes diagnostic text straight to standard error after the log facade's
// redaction (URLs, tokens and secret fields masked), as one write.
void write_export_diagnostic(std::string_view text);

}
