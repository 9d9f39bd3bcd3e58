/*
 * Turns the references that commands receive into checked local files, reads facts about them with
 * ffprobe, and runs ffmpeg on them with a time limit and cancellation. A path normally goes
 * through local_input_file or input_file first, then probe_media, whose duration can feed
 * encode_timeout, whose result is a limit for run_ffmpeg. The functions keep no state of their
 * own: tool path and temporary folder come from the app state. Failures come back as Result errors
 * with text ready to show, so callers can pass them on with TRY.
 */
#include "video_media.h"

#include <commands/oral/oral_pipeline.h>
#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <cmath>
#include <commands/security.h>
#include <commands/user/json_helpers.h>
#include <commands/user/media_paths.h>
#include <commands/user/media_resolve.h>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <sodium.h>
#include <state/app_state.h>

namespace vorlane::video_media {

Result<fs::path> local_input_file(const AppHandle& app, std::string_view reference, std::string_view what)
{
    // Resolving only yields a path; whether something is there is checked next. The error_code
    // overload returns false instead of throwing, so a missing file, a folder and an unreadable
    // path all end in the same message, which quotes the caller's reference and not the resolved
    // path.
    auto local = resolve_local_media_path(app, reference);
    std::error_code error;
    if (!local || !fs::is_regular_file(*local, error))
        return Error(fmt::format("{} not found: {}", what, reference));
    return plain_media_path(*local);
}

Result<fs::path> input_file(const AppHandle& app, std::string_view reference, std::string_view what, std::string_view cache_folder,
    std::string_view default_extension, uint64_t max_bytes)
{
    auto text = trim(reference);
    if (!text.starts_with("http://") && !text.starts_with("https://"))
        return local_input_file(app, text, what);
    RemoteMediaLimits limits;
    limits.max_bytes = max_bytes;
    auto fetched = TRY(resolve_media_to_local_file(app, text, cache_folder, default_extension, limits));
    // The fetched file takes the same check as a local one, so callers get one form of path
    // whichever way the input came.
    return local_input_file(app, fetched.string(), what);
}

static uint32_t dimension(const Json& stream, std::string_view key)
{
    auto value = json_get_u64_or(stream, key, 0);
    // Zero stands for an unknown size: a missing value and anything from 100,000 up both give it,
    // so callers must test for zero before dividing. The bound also keeps the narrowing cast
    // lossless.
    return value > 0 && value < 100'000 ? static_cast<uint32_t>(value) : 0;
}

static bool quarter_turn(const Json& stream)
{
    double rotation = 0;
    if (auto* list = json_member(stream, "side_data_list"); list && list->is_array()) {
        // An entry without a rotation keeps the value found so far, so the last entry that has one
        // decides.
        for (auto& item : *list)
            rotation = json_get_f64_or(item, "rotation", rotation);
    }
    // The rotation can also be given as a "rotate" tag; it is read only when the side data gave
    // nothing or zero.
    if (rotation == 0) {
        if (auto* tags = json_member(stream, "tags"))
            rotation = std::atof(json_get_string(*tags, "rotate").c_str());
    }
    // The sign does not matter for swapping width and height, only whether the number of quarter
    // turns is odd: -90 gives 1 and 270 gives 3, both true, while 180 gives 2, false. Rounding
    // lets 89.9 count as 90.
    auto turns = std::lround(std::fabs(rotation) / 90.0);
    return turns % 2 == 1;
}

Result<MediaInfo> probe_media(const fs::path& ffprobe, const fs::path& file)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-show_entries", "format=duration:stream=codec_type,codec_name,width,height:stream_side_data=rotation:stream_tags=rotate",
        "-of", "json", plain_media_path(file).string() };
    auto run = run_child_until(std::move(command), std::chrono::seconds(60));
    if (run.is_error())
        return Error("Failed to read media information: " + run.error().message);
    // A timeout is tested before the exit status, so a stopped ffprobe is reported as such and not
    // by its exit code.
    if (run.value().timed_out)
        return Error("Failed to read media information: ffprobe timed out after 60 seconds");
    auto& output = run.value().output;
    if (output.status != 0) {
        auto detail = lenient_trimmed_text(output.stderr_bytes);
        return Error("Failed to read media information: " + (detail.empty() ? fmt::format("ffprobe exited with code {}", output.status) : detail));
    }
    auto parsed = parse_peer_json(output.stdout_bytes, 16);
    if (!parsed.value || !parsed.value->is_object())
        return Error("Failed to read media information: " + (parsed.error.empty() ? std::string("unexpected ffprobe output") : parsed.error));
    MediaInfo info;
    if (auto* format = json_member(*parsed.value, "format"))
        info.duration = std::max(0.0, std::atof(json_get_string(*format, "duration").c_str()));
    if (auto* streams = json_member(*parsed.value, "streams"); streams && streams->is_array()) {
        for (auto& stream : *streams) {
            auto type = json_get_string(stream, "codec_type");
            // The first stream of each kind wins; later ones are ignored. write_first_frame_png
            // maps 0:v:0, so it reads the same video stream that is described here.
            if (type == "video" && !info.has_video) {
                info.has_video = true;
                info.video_codec = json_get_string(stream, "codec_name");
                info.width = dimension(stream, "width");
                info.height = dimension(stream, "height");
                if (quarter_turn(stream))
                    std::swap(info.width, info.height);
            } else if (type == "audio" && !info.has_audio) {
                info.has_audio = true;
                info.audio_codec = json_get_string(stream, "codec_name");
            }
        }
    }
    // atof also accepts "inf", which passes the max above; it becomes 0 here so that later
    // arithmetic on the duration stays finite.
    if (!std::isfinite(info.duration))
        info.duration = 0;
    return info;
}

Result<ToolRunOutput> run_ffmpeg(const AppHandle& app, std::vector<std::string> arguments, const std::optional<std::string>& task_id,
    const std::string& what, std::chrono::seconds timeout)
{
    auto command = hidden_command(app.state->ffmpeg_path);
    // These options must precede the caller's, since ffmpeg's global options come before inputs
    // and outputs here. With -nostdin ffmpeg does not wait for or consume terminal input.
    command.arguments = { "-nostdin", "-hide_banner", "-v", "error" };
    command.arguments.insert(command.arguments.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    // Cancellation, timeout and a failed start return here; only a run that ended by itself
    // reaches the status check.
    auto run = TRY(run_cancellable_child_with_timeout(app, std::move(command), task_id, what, timeout));
    if (run.status != 0)
        return Error(format_ffmpeg_failure(what, app.state->ffmpeg_path, run.stderr_bytes));
    return run;
}

std::chrono::seconds encode_timeout(double media_seconds)
{
    // Clamping to one day before the conversion keeps the cast in range, and a non-finite length
    // counts as 0. A 30-second input gets 600 + 600 = 1200 seconds, and one of 0.1 seconds gets
    // 602.
    auto seconds = std::isfinite(media_seconds) ? std::clamp(media_seconds, 0.0, 86'400.0) : 0.0;
    return std::chrono::seconds(600 + static_cast<int64_t>(std::ceil(seconds * 20)));
}

Result<void> write_first_frame_png(const AppHandle& app, const fs::path& video, const fs::path& png, const std::optional<std::string>& task_id)
{
    // "-update 1" makes the image writer treat the name as one plain file rather than a numbered
    // sequence, and -y overwrites a file already there.
    TRY(run_ffmpeg(app, { "-i", plain_media_path(video).string(), "-map", "0:v:0", "-frames:v", "1", "-pix_fmt", "rgba", "-c:v", "png", "-f", "image2", "-update", "1", "-y", png.string() },
        task_id, "首帧提取", std::chrono::seconds(120)));
    std::error_code error;
    // ffmpeg can exit successfully without having written a frame, so the file itself is checked.
    // A missing file sets the error and yields a huge size, not 0, hence both conditions.
    if (fs::file_size(png, error) == 0 || error)
        return Error("首帧提取失败：视频没有可读取的画面");
    return {};
}

Result<std::string> read_whole_file(const fs::path& path, uint64_t max_bytes)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error)
        return Error(error.message());
    // The limit is applied before the buffer is allocated, so an oversized file costs no memory.
    if (size > max_bytes)
        return Error(fmt::format("the file is larger than {} bytes", max_bytes));
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return Error(std::strerror(errno));
    std::string bytes(size, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives a short read, which is refused instead of
    // returning trailing zero bytes.
    if (static_cast<uint64_t>(stream.gcount()) != size)
        return Error("the file changed while it was read");
    return bytes;
}

std::string data_url(std::string_view mime, std::string_view bytes) { return fmt::format("data:{};base64,{}", mime, base64_encode(bytes)); }

Result<std::string> decode_base64_payload(std::string_view text)
{
    if (text.starts_with("data:")) {
        auto comma = text.find(',');
        text = comma == std::string_view::npos ? std::string_view {} : text.substr(comma + 1);
    }
    // Room for the largest possible result: four characters give three bytes, and the extra 3
    // cover an incomplete last group. Ten characters reserve 9 bytes; the real length is set after
    // decoding.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium stops at the first character it cannot use and can still report
    // success, so the end must also match the end of the text; otherwise trailing rubbish would be
    // dropped silently. Empty text decodes to zero bytes without an error.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), " \t\r\n", &decoded, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return Error("invalid base64 data");
    bytes.resize(decoded);
    return bytes;
}

Result<fs::path> work_folder(const AppHandle& app)
{
    auto scratch = platform::ensure_private_scratch_dir(app.state->temp_dir);
    if (scratch.is_error())
        return Error("Failed to create work folder: " + scratch.error().message);
    auto folder = scratch.value() / "video-work";
    std::error_code error;
    // An existing folder is no error, so this can be called before every job.
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create work folder: " + error.message());
    return folder;
}

Result<fs::path> media_folder(const AppHandle& app, const std::string& name)
{
    auto folder = TRY(ensure_media_storage_dir(app, name));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(fmt::format("Failed to create {} folder: {}", name, error.message()));
    return folder;
}

Result<std::optional<std::string>> task_id_argument(const CommandArgs& args)
{
    auto id = TRY(args.optional_text("taskId"));
    // A non-blank id is returned exactly as given; trimming serves only the test.
    if (id && trim(*id).empty())
        return std::optional<std::string> {};
    return id;
}

Result<bool> optional_flag_argument(const CommandArgs& args, std::string_view key)
{
    auto value = TRY(args.optional_flag(key));
    return value.value_or(false);
}

// Cuts the front of a text at a character boundary so that `limit` bytes remain.
static std::string last_bytes(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t start = text.size() - limit;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves forward past them.
    // With "né!" and a limit of 2 the cut falls inside "é" and moves on, leaving "…!".
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
        ++start;
    return "…" + text.substr(start);
}

std::string log_safe(std::string_view text, size_t limit)
{
    // Only the end is kept (tools put their error last), cut at white space so
    // that no half of a link or token escapes the masking.
    auto valid = to_valid_utf8(text);
    // Twice the limit is kept for masking, 4000 bytes by default, which bounds the work on long
    // tool output. A tail without any white space is dropped entirely, since its start may be the
    // middle of a token.
    if (valid.size() > 2 * limit) {
        valid = valid.substr(valid.size() - 2 * limit);
        auto space = valid.find_first_of(" \t\r\n");
        valid = space == std::string::npos ? std::string() : valid.substr(space + 1);
    }
    // Masking must come before the final cut: cut first, a token could lose the part by which it
    // is recognised.
    return last_bytes(log::redact(valid), limit);
}

}
