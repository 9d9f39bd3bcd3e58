/*
 * Turns a placement in canvas pixels into an ffmpeg filter graph and brings the encoded scratch
 * file to its final path. A caller probes the video, passes the size found to the filter builder,
 * and encodes to a scratch path. The scratch path is only a name, so the folder has to be ensured
 * before ffmpeg writes there. The finishing step then checks that the output may be replaced,
 * verifies the scratch file, and only then moves it, so a result that fails verification leaves
 * the earlier output as it was.
 */
#include "one_sentence_media_overlay.h"

#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <commands/user/command_utils.h>
#include <commands/user/output_files.h>
#include <commands/user/unfinished_files.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <platform/folders.h>

namespace vorlane {

std::optional<VideoSize> probe_video_size(const fs::path& ffprobe, const fs::path& video)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=s=x:p=0", video.string() };
    auto run = run_child_to_end(std::move(command), probe_timeout);
    if (run.is_error() || run.value().status != 0)
        return std::nullopt;
    // For a 1920x1080 video the text is "1920x1080", which splits into "1920" and "1080"; parts
    // after the second are ignored.
    auto text = trim(to_valid_utf8(run.value().stdout_bytes));
    auto parts = split(text, 'x');
    if (parts.size() < 2)
        return std::nullopt;
    auto parse = [](const std::string& part) -> std::optional<uint32_t> {
        uint32_t value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first non-digit without an error, so the end pointer is compared
        // too: "1080p" is rejected rather than read as 1080.
        if (error != std::errc() || end != part.data() + part.size() || part.empty())
            return std::nullopt;
        return value;
    };
    auto width = parse(parts[0]);
    auto height = parse(parts[1]);
    if (!width || !height || *width == 0 || *height == 0)
        return std::nullopt;
    return VideoSize { *width, *height };
}

// Rounds half away from zero into 0..u32 max.
static uint32_t scaled(uint32_t value, double scale)
{
    double result = std::round(static_cast<double>(value) * scale);
    // Written as a negation so that NaN also gives 0.
    if (!(result > 0))
        return 0;
    // Converting a double beyond the uint32_t range is undefined behaviour, so it is capped before
    // the cast.
    if (result >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(result);
}

std::string canvas_overlay_filter(const OverlayPlacement& placement, const std::optional<VideoSize>& video, std::string_view video_label)
{
    uint32_t x = placement.overlay_x.value_or(0);
    uint32_t y = placement.overlay_y.value_or(0);
    // With eof_action=pass the video goes on uncovered once the overlay's frames run out.
    auto plain = fmt::format("[{}][1:v]overlay={}:{}:format=auto:eof_action=pass[v]", video_label, x, y);
    if (!video)
        return plain;
    // Without a canvas size the overlay's own size serves as the canvas, so an overlay at 0,0 is
    // stretched over the whole video.
    double canvas_width = placement.canvas_width ? std::max<uint32_t>(*placement.canvas_width, 1) : placement.width;
    double canvas_height = placement.canvas_height ? std::max<uint32_t>(*placement.canvas_height, 1) : placement.height;
    double sx = video->width / std::max(canvas_width, 1.0);
    double sy = video->height / std::max(canvas_height, 1.0);
    // The floor of 2 also keeps out 0, which ffmpeg's scale filter takes to mean the input's own
    // size.
    uint32_t width = std::max<uint32_t>(scaled(placement.width, sx), 2);
    uint32_t height = std::max<uint32_t>(scaled(placement.height, sy), 2);
    uint32_t scaled_x = scaled(x, sx);
    uint32_t scaled_y = scaled(y, sy);
    // Nothing to scale, so the scale step is left out. Otherwise, a 300x150 overlay at 90,60 on a
    // 1080x1920 canvas over a 720x1280 video becomes 200x100 at 60,40.
    if (width == placement.width && height == placement.height && scaled_x == x && scaled_y == y)
        return plain;
    return fmt::format("[1:v]scale={}:{}[ov];[{}][ov]overlay={}:{}:format=auto:eof_action=pass[v]", width, height, video_label, scaled_x, scaled_y);
}

Result<fs::path> ensure_pixi_temp_dir()
{
    auto folder = pixi_temp_dir();
    auto made = platform::ensure_private_scratch_dir(folder);
    if (made.is_error())
        return Error(made.error().message);
    return made.release_value();
}

std::string overlay_output_stem(const fs::path& output)
{
    auto stem = output.stem().string();
    if (stem.empty() || !is_valid_utf8(stem))
        return "one-sentence-preview";
    return stem;
}

// The fresh UUID keeps two runs for the same output from sharing a scratch file.
fs::path pixi_temp_output_path(const fs::path& output)
{
    return pixi_temp_dir() / fmt::format("{}-pixi-raw-{}.mp4", overlay_output_stem(output), library::uuid_v4_hex());
}

std::string ffmpeg_failure_message(const std::string& label, const fs::path& ffmpeg, std::string_view stderr_bytes)
{
    auto kept = drop_ffmpeg_banner_lines(to_valid_utf8(stderr_bytes));
    // With 30 lines left after the banner, this starts at index 18 and keeps 18 to 29.
    size_t first = kept.size() > 12 ? kept.size() - 12 : 0;
    std::string lines;
    for (size_t i = first; i < kept.size(); ++i) {
        if (i > first)
            lines += "\n";
        lines += kept[i];
    }
    return fmt::format("{} failed\nFFmpeg: {}\n{}", label, to_valid_utf8(ffmpeg.string()), lines);
}

Result<void> replace_file_by_rename(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) {
        remember_own_output(to);
        return {};
    }
    // Another file system: copy beside the target first, so that the target
    // is only ever replaced whole.
    auto sibling = to.parent_path() / unfinished::partial_name(library::sanitize_file_component(to.stem().string(), "output"), "");
    // Noted before the copy starts, so the partial file is on record from its first byte.
    unfinished::note(sibling);
    std::error_code copy_error;
    fs::copy_file(from, sibling, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
        std::error_code ignored;
        fs::remove(sibling, ignored);
        return Error(copy_error.message());
    }
    // Both names are in the same folder, so this rename does not cross file systems.
    fs::rename(sibling, to, copy_error);
    if (copy_error) {
        std::error_code ignored;
        fs::remove(sibling, ignored);
        return Error(copy_error.message());
    }
    remember_own_output(to);
    // The target is already replaced here: an error from this removal still leaves the new file at
    // `to`.
    fs::remove(from, copy_error);
    if (copy_error)
        return Error(copy_error.message());
    return {};
}

Result<Json> finish_overlay_output(const fs::path& ffprobe, const fs::path& temporary, const fs::path& output, const std::string& label)
{
    // The output may be the job's own earlier result, never another file.
    if (auto replaceable = check_output_replaceable(output); replaceable.is_error()) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return replaceable.release_error();
    }
    // Returns early on failure, before the output is touched.
    TRY(verify_export_duration(ffprobe, temporary, label));
    if (auto moved = replace_file_by_rename(temporary, output); moved.is_error())
        return Error("Failed to move Pixi raw overlay video: " + moved.error().message);
    auto text = path_to_slash_string(output);
    return Json { { "filePath", text }, { "videoUrl", text } };
}

void write_export_diagnostic(std::string_view text)
{
    auto redacted = log::redact(text);
    std::fwrite(redacted.data(), 1, redacted.size(), stderr);
    std::fflush(stderr);
}

}
