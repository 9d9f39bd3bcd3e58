#include "periphery.h"

#include <algorithm>
#include <base/strings.h>
#include <cmath>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <commands/user/media_resolve.h>
#include <commands/video/video_media.h>
#include <fmt/format.h>
#include <platform/folders.h>
#include <state/app_state.h>

namespace vorlane::one_sentence {

static constexpr uint64_t max_timeline_frames = 60;
// One 160 × 90 JPEG is a few kilobytes; anything far larger is no thumbnail.
static constexpr uint64_t max_thumbnail_bytes = 8ull << 20;

std::string timeline_frame_rate(uint64_t count, double duration) { return fmt::format("{:.8f}", static_cast<double>(count) / duration); }

uint64_t timeline_frame_count(uint64_t requested) { return std::clamp<uint64_t>(requested, 1, max_timeline_frames); }

Result<Json> extract_timeline_frames(const AppHandle& app, std::string_view video_url, double duration, uint64_t frame_count)
{
    auto video = TRY(resolve_media_to_local_file(app, video_url, "one-sentence-timeline-source", "mp4"));
    std::error_code error;
    if (!fs::exists(video, error))
        return Error("Timeline video not found: " + to_valid_utf8(video.string()));
    auto probed = probe_media_duration(app.state->ffprobe_path, video);
    double seconds = probed.is_error() ? std::max(duration, 0.1) : probed.value();
    if (!std::isfinite(seconds) || seconds <= 0)
        seconds = 0.1;
    auto count = timeline_frame_count(frame_count);

    auto folder = platform::cache_home() / "com.vorlaneai.app" / "one-sentence-timeline-frames" / library::uuid_v4_hex();
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create timeline frame dir: " + error.message());
    auto remove_folder = [&] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };

    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-y", "-i", fs::absolute(video).string(), "-vf",
        fmt::format("fps={},scale=160:90:force_original_aspect_ratio=increase,crop=160:90", timeline_frame_rate(count, seconds)), "-frames:v",
        std::to_string(count), "-q:v", "5", (folder / "frame-%03d.jpg").string() };
    auto run = run_child_to_end(std::move(command));
    if (run.is_error()) {
        remove_folder();
        return Error("Failed to start FFmpeg for timeline frames: " + run.error().message);
    }
    if (run.value().status != 0) {
        remove_folder();
        return Error("Failed to extract timeline frames: " + lenient_trimmed_text(run.value().stderr_bytes));
    }

    std::vector<fs::path> files;
    fs::directory_iterator entries(folder, error);
    if (error) {
        remove_folder();
        return Error("Failed to read timeline frame dir: " + error.message());
    }
    for (auto& entry : entries)
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    Json frames = Json::array();
    for (auto& file : files) {
        auto bytes = video_media::read_whole_file(file, max_thumbnail_bytes);
        if (!bytes.is_error())
            frames.push_back(video_media::data_url("image/jpeg", bytes.value()));
    }
    remove_folder();
    if (frames.empty())
        return Error("FFmpeg did not produce timeline frames");
    return Json { { "duration", seconds }, { "frames", std::move(frames) } };
}

}
