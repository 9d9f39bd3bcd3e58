#pragma once

#include <base/json.h>
#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <commands/user/command_utils.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the video generation and video effects commands share: their inputs
// as checked local files, ffprobe's facts about them, ffmpeg runs with a time
// limit and the task's cancellation, and their pictures as data URLs.
//
// Everything here blocks; the commands run it on the async runtime's pool.
namespace vorlane::video_media {

namespace fs = std::filesystem;

// Remote pictures and audio the commands fetch themselves stop at these sizes.
inline constexpr uint64_t max_remote_picture_bytes = 64ull << 20;
inline constexpr uint64_t max_remote_media_bytes = 2ull << 30;
// Larger pictures are refused before they are decoded.
inline constexpr uint64_t max_picture_pixels = 40'000'000;
// The largest picture file read back, to be decoded or sent to the page.
inline constexpr uint64_t max_picture_file_bytes = 128ull << 20;

// The existing regular file a local reference (path, file or asset URL)
// names, absolute, so that ffmpeg reads it as a plain file whatever its name
// (never as a protocol form or an option). Failure: "{what} not found: {reference}".
Result<fs::path> local_input_file(const AppHandle& app, std::string_view reference, std::string_view what);

// The same for a local reference; an http(s) one is fetched once into
// <app data>/<cache folder>, at most `max_bytes`. Other forms fail as above.
Result<fs::path> input_file(const AppHandle& app, std::string_view reference, std::string_view what, std::string_view cache_folder,
    std::string_view default_extension, uint64_t max_bytes);

struct MediaInfo {
    double duration = 0;
    bool has_video = false;
    bool has_audio = false;
    // The displayed size (a rotation of a quarter turn swaps the coded size).
    uint32_t width = 0;
    uint32_t height = 0;
    std::string video_codec;
    std::string audio_codec;
};
// Failure: "Failed to read media information: {error}".
Result<MediaInfo> probe_media(const fs::path& ffprobe, const fs::path& file);

// Runs ffmpeg with `arguments` (after its quiet-start options) under the
// task's cancellation and a time limit that stops the whole process group.
// Failures: "Task canceled", "{what} timed out after {n} seconds. …", and
// format_ffmpeg_failure(what, …) for an unsuccessful exit.
Result<ToolRunOutput> run_ffmpeg(const AppHandle& app, std::vector<std::string> arguments, const std::optional<std::string>& task_id,
    const std::string& what, std::chrono::seconds timeout);

// The time limit of an encode of `media_seconds` of input: ten minutes and
// twenty times real time.
std::chrono::seconds encode_timeout(double media_seconds);

// The first frame of a video as an RGBA PNG at its displayed size.
Result<void> write_first_frame_png(const AppHandle& app, const fs::path& video, const fs::path& png, const std::optional<std::string>& task_id);

// A whole file of at most `max_bytes`; the error is the system's text.
Result<std::string> read_whole_file(const fs::path& path, uint64_t max_bytes);

// "data:{mime};base64,{bytes}"
std::string data_url(std::string_view mime, std::string_view bytes);
// The bytes of base64 text or of a data URL's payload (white space ignored).
// Failure: "invalid base64 data".
Result<std::string> decode_base64_payload(std::string_view text);

// <scratch folder>/video-work, private to this user and created.
Result<fs::path> work_folder(const AppHandle& app);
// A media folder (or a folder under one, "generated-videos/…"), created.
Result<fs::path> media_folder(const AppHandle& app, const std::string& name);

// The optional `taskId`; a blank one counts as none.
Result<std::optional<std::string>> task_id_argument(const CommandArgs& args);
// A flag that may be missing or null (false then).
Result<bool> optional_flag_argument(const CommandArgs& args, std::string_view key);

// The text as it goes into a log line: masked and cut to `limit` bytes.
std::string log_safe(std::string_view text, size_t limit = 2000);

}
