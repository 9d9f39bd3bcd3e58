/*
 * Turns media the page names into something it can use: audio extracted from a video, a playable
 * preview, base64 text of a file or image, timed speech text from a recognition service, or the
 * text of a video through an external tool. The commands check their input first, then run ffmpeg,
 * ffprobe, the tool or an HTTP request and reshape the result as JSON. Those that produce files
 * share the scratch folder of the application state and use random names where parallel calls
 * could meet. Long work on files and child processes goes through run_blocking.
 */
#include "media.h"

#include <base/files.h>
#include <commands/user/browser.h>
#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <commands/local_config.h>
#include <commands/user/scratch_use.h>
#include <commands/user/media_resolve.h>
#include <algorithm>
#include <base/http_client.h>
#include <base/log.h>
#include <base/runtime.h>
#include <base/strings.h>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <commands/security.h>
#include <tasks/task_database.h>
#include <state/app_state.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorlane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

static constexpr std::string_view log_target = "vorlaneai::commands::media";
// 20 * 1024 * 1024 bytes, the 20MB named in the refusal text.
static constexpr uint64_t remote_image_limit = 20971520;

// The 36 characters of a UUID without its four hyphens, 32 in all, for use inside file names.
std::string random_uuid_simple()
{
    auto id = new_uuid_v4();
    std::erase(id, '-');
    return id;
}

// The first `count` code points of the text, not bytes, so that no character is cut in half.
// Invalid input is repaired first because the walk below relies on well-formed sequences.
std::string utf8_prefix(std::string_view text, size_t count)
{
    auto valid = to_valid_utf8(text);
    size_t at = 0;
    size_t taken = 0;
    while (at < valid.size() && taken < count) {
        auto lead = static_cast<unsigned char>(valid[at]);
        // The lead byte gives the sequence length. With a count of 2, an ASCII letter followed by
        // a Chinese character takes 1 + 3 bytes, so the first 4 bytes are returned.
        at += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        ++taken;
    }
    return valid.substr(0, std::min(at, valid.size()));
}

// The lower-cased content type, or an empty text when the header is absent or holds a byte other
// than a tab or printable ASCII. The map is searched for the lower-case name only.
std::string visible_content_type(const std::map<std::string, std::string>& headers)
{
    auto found = headers.find("content-type");
    if (found == headers.end())
        return {};
    for (unsigned char c : found->second)
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return {};
    return to_lower_ascii(found->second);
}

// Accepts 1 to 8 ASCII letters or digits and returns them in lower case: "MP4" gives "mp4", while
// ".mp4" is refused for its dot, as is anything holding a path separator.
std::optional<std::string> safe_extension(std::string_view extension)
{
    auto lower = to_lower_ascii(extension);
    if (lower.empty() || lower.size() > 8)
        return std::nullopt;
    for (char c : lower)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    return lower;
}

// A page-given local path handed to ffmpeg as an input: a relative text could
// otherwise name one of ffmpeg's protocols ("concat:", "http:"); absolute
// paths cannot.
static std::string ffmpeg_input(const fs::path& path)
{
    auto text = path.string();
    if (text.starts_with("/"))
        return text;
    // The prefix also keeps a name that begins with "-" from being read as an option.
    return "file:" + text;
}

// Downloads an image and returns its bytes as base64. The URL is checked before any request is
// made; the status and type are checked when the headers arrive, so a reply that is no image is
// dropped without reading its body.
static Result<Json> read_remote_image_as_base64(AppHandle&, const CommandArgs& args)
{
    auto url = TRY(args.text("url"));
    auto trimmed = trim(url);
    if (trimmed.empty())
        return Error("Invalid image URL: empty string");
    // An absolute URL: a scheme of letters, digits, "+", "-", "." after a
    // first letter, then ":". Checked by hand, in one pass: the text is the
    // page's and may be of any length.
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto colon = trimmed.find(':');
    // The position is tested before the first character is read, so an empty scheme as in "://x"
    // is refused. In a one-letter scheme the range after the first letter is empty and passes.
    bool absolute = colon != std::string::npos && colon > 0 && is_letter(trimmed[0])
        && std::all_of(trimmed.begin() + 1, trimmed.begin() + colon, [&](char c) {
               return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
           });
    if (!absolute)
        return Error("Invalid image URL: relative URL without a base");
    auto scheme = to_lower_ascii(trimmed.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return Error("Only http/https image URLs are supported");
    std::string_view rest = std::string_view(trimmed).substr(colon + 1);
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#')
        return Error("Invalid image URL: empty host");

    http::Request request;
    request.url = trimmed;
    request.total_timeout = 60s;
    request.no_proxy = true;
    // The body streams in with the limit as its cap; status and type come first.
    request.max_body_bytes = remote_image_limit;
    long status = 0;
    std::string content_type;
    // Remembers why the callback stopped the transfer, since the outcome of perform does not say
    // which of the checks below refused it.
    enum class Refusal { None, Status, ContentType } refusal = Refusal::None;
    // Returning false stops the transfer. The callback writes to locals by reference, so these
    // must live until perform has returned.
    request.on_response = [&](long code, const std::map<std::string, std::string>& headers) {
        status = code;
        if (code < 200 || code > 299) {
            refusal = Refusal::Status;
            return false;
        }
        content_type = visible_content_type(headers);
        // A missing or unreadable type is let through; only a type that is present and is not an
        // image is refused.
        if (!content_type.empty() && !content_type.starts_with("image/")) {
            refusal = Refusal::ContentType;
            return false;
        }
        return true;
    };
    auto outcome = http::perform(request);
    // The refusals are looked at before the outcome, so that a transfer stopped on purpose gets
    // its own message and not a transport error.
    if (refusal == Refusal::Status)
        return Error("Failed to download image: HTTP " + http::status_line(status));
    if (refusal == Refusal::ContentType)
        return Error("Remote URL is not an image: " + content_type);
    if (!outcome.ok()) {
        if (outcome.failure.kind == http::FailureKind::TooLarge)
            return Error("Remote image is larger than 20MB");
        // A status other than 0 means that the headers had arrived, so the failure happened while
        // the body was read; with 0 there was no response at all.
        if (status != 0)
            return Error("Failed to read image bytes: " + outcome.failure.message);
        return Error("Failed to download image: " + outcome.failure.message);
    }
    if (outcome.response->body.empty())
        return Error("Remote image is empty");
    return Json(base64_encode(outcome.response->body));
}

// Returns the bytes of a regular file as base64. Missing files, folders and special files are
// refused, and errors from inside the blocking part get one common prefix.
static Result<Json> read_file_as_base64(AppHandle&, const CommandArgs& args)
{
    auto file_path = TRY(args.text("filePath"));
    log::info(log_target, "📖 读取文件为 base64: {}", file_path);
    std::error_code error;
    if (!fs::exists(file_path, error) || error)
        return Error("文件不存在: " + file_path);
    auto bytes = run_blocking([&]() -> Result<std::string> {
        std::error_code kind_error;
        if (fs::is_directory(file_path, kind_error))
            return Error(std::make_error_code(std::errc::is_a_directory).message());
        TRY(refuse_special_file(file_path));
        // One read into a buffer of the file's size: replies of many megabytes
        // come through here. The open never waits (a path swapped for a FIFO
        // after the check is refused on the descriptor).
        int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return Error(std::strerror(errno));
        // The type is asked of the open descriptor and not of the path, so the answer is about the
        // very file that is read below.
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return Error(fmt::format("Refusing {}: it is not a regular file", file_path));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::string content;
        // One byte more than the size, so that the read that finds the end
        // needs no larger buffer.
        if (status.st_size > 0)
            content.resize(static_cast<size_t>(status.st_size) + 1);
        // Bytes filled so far. For a file of 1000 bytes the buffer has 1001: the first read can
        // fill 1000, and the next has one byte of room to find the end without growing.
        size_t done = 0;
        while (true) {
            // A read with no room left returns 0, which would look like the end of the file, so
            // the buffer grows first. A file that reports size 0 starts here with 65536 bytes, and
            // a file that grows while it is read is followed to its end.
            if (done == content.size())
                content.resize(std::max<size_t>(content.size() * 2, 65536));
            auto count = ::read(fd, content.data() + done, content.size() - done);
            // A signal interrupted the read before any data came; this is no failure and the read
            // is repeated.
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                // Saved because close may change errno.
                int error = errno;
                ::close(fd);
                return Error(std::strerror(error));
            }
            if (count == 0)
                break;
            done += static_cast<size_t>(count);
        }
        ::close(fd);
        // Cuts off the spare room, so that only bytes really read are encoded.
        content.resize(done);
        return content;
    });
    if (bytes.is_error())
        return Error("读取文件失败: " + bytes.error().message);
    log::info(log_target, "✅ 读取完成，大小: {} bytes", bytes.value().size());
    return Json(base64_encode(bytes.value()));
}

// Creates the scratch folder of AppState (mode 0700, refused when it is not ours).
static Result<fs::path> scratch_dir(const AppHandle& app)
{
    return platform::ensure_private_scratch_dir(app.state->temp_dir);
}

// Extracts the sound of a video into an MP3 in the scratch folder and returns its path and
// duration. The output is named after the video, so extracting from the same name again replaces
// the earlier file.
static Result<Json> extract_audio(AppHandle& app, const CommandArgs& args)
{
    auto video_path = TRY(args.text("videoPath"));
    TRY(refuse_special_file(video_path));
    // Created before the folder is touched and alive until the function returns, so its scope
    // covers all the work in the scratch folder.
    ScratchUse scratch_use(app.state->temp_dir);
    auto folder = scratch_dir(app);
    if (folder.is_error())
        return Error("Failed to create directory: " + folder.error().message);
    // Separators at the end are ignored when the file name is taken.
    auto trimmed = video_path;
    // Stops at one character so that "/" is not emptied; "/a/clip.mp4//" becomes "/a/clip.mp4".
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    fs::path source(trimmed);
    auto name = source.filename().string();
    if (name.empty() || name == ".." || name == "." || name == "/")
        return Error("Invalid video path");
    auto stem = source.stem().string();
    if (stem.empty() || !is_valid_utf8(stem))
        return Error("Invalid video path");
    auto output = folder.value() / (stem + ".mp3");
    // ffmpeg writes a name of its own and the finished file is renamed into
    // place, so two extractions of videos with one stem never write one file
    // at once; the later one wins.
    auto partial = folder.value() / ("." + stem + "." + random_uuid_simple() + ".part.mp3");

    return run_blocking([&]() -> Result<Json> {
        // For failures up to the rename, when the partial file may still exist. After the rename
        // that name is gone, so later errors are returned directly.
        auto fail = [&](std::string message) -> Result<Json> {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return Error(std::move(message));
        };
        auto ffmpeg = hidden_command(app.state->ffmpeg_path);
        // -nostdin keeps ffmpeg from waiting for terminal input and -vn drops the picture. The
        // sound becomes one channel at 16000 Hz and 64 kbit/s. ffmpeg picks the format from the
        // name, so the partial file must end in .mp3.
        ffmpeg.arguments = { "-nostdin", "-i", ffmpeg_input(video_path), "-vn", "-ac", "1", "-ar", "16000", "-ab", "64k", "-y", partial.string() };
        auto run = run_child_to_end(std::move(ffmpeg));
        if (run.is_error())
            return fail("Failed to run FFmpeg: " + run.error().message);
        if (run.value().status != 0)
            return fail("Audio extraction failed: " + lenient_trimmed_text(run.value().stderr_bytes));

        auto ffprobe = hidden_command(app.state->ffprobe_path);
        ffprobe.arguments = { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", partial.string() };
        // Measured on the partial file, because after the rename another extraction could replace
        // the output and the duration would belong to that one. The result is checked only after
        // the rename, so a failed measurement still leaves the finished MP3 in place.
        auto probe = run_child_to_end(std::move(ffprobe));
        std::error_code error;
        fs::rename(partial, output, error);
        if (error)
            return fail("Audio extraction failed: " + error.message());
        if (probe.is_error())
            return Error("Failed to read duration: " + probe.error().message);
        if (probe.value().status != 0)
            return Error("Failed to read duration: " + lenient_trimmed_text(probe.value().stderr_bytes));
        auto text = lenient_trimmed_text(probe.value().stdout_bytes);
        double duration = 0;
        // from_chars ignores the locale and accepts no leading blanks, hence the trimmed text. The
        // end must be reached too: "12.5" is accepted, "N/A" or "12.5s" is not.
        auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), duration);
        if (text.empty())
            return Error("Failed to parse duration: cannot parse float from empty string");
        if (code != std::errc() || end != text.data() + text.size())
            return Error("Failed to parse duration: invalid float literal");
        return Json { { "audio_path", to_valid_utf8(output.string()) }, { "duration", duration } };
    });
}

// The speech-recognition service's base URL (scheme and host).
static std::string recognition_base_url()
{
    const char* configured = std::getenv("VORLANE_ASR_BASE_URL");
    // A variable that is set but empty counts as not set.
    std::string base = configured && *configured ? configured : "https://openspeech.bytedance.com";
    // The callers append paths that begin with "/", so slashes at the end would be doubled.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// Sends a recognition request and parses its body. A transport failure carries the caller's
// prefix; a body that is not JSON is quoted in the error so that the service's own words can be
// seen.
static Result<Json> recognition_reply(const http::Request& request, const char* transport_prefix, const char* log_label)
{
    auto sent = http::send(request);
    if (sent.is_error())
        return Error(std::string(transport_prefix) + sent.error().message);
    auto& text = sent.value().body;
    log::info(log_target, "{}: {}", log_label, text);
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        return Error(fmt::format("Failed to parse response: {} - 原始响应: {}", error.what(), text));
    }
}

// None when the reply is not an object or its code is missing or not an integer. Callers then go
// on as with code 0 and let the later checks of the expected fields decide.
static std::optional<int64_t> integer_code(const Json& reply)
{
    if (!reply.is_object())
        return std::nullopt;
    auto found = reply.find("code");
    if (found == reply.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<int64_t>();
}

// Called only after integer_code has given a value, so the reply is known to be an object here.
static std::string reply_message(const Json& reply)
{
    auto found = reply.find("message");
    return found != reply.end() && found->is_string() ? found->get<std::string>() : "Unknown error";
}

// Hands the URL of an audio file to the recognition service and returns the job id, which
// volcengine_query takes to fetch the result.
static Result<Json> volcengine_submit(AppHandle&, const CommandArgs& args)
{
    auto audio_url = TRY(args.text("audioUrl"));
    auto api_key = trim(TRY(args.text("apiKey")));
    if (api_key.empty())
        return Error("Volcengine API Key is not configured");
    http::Request request;
    request.method = "POST";
    request.url = recognition_base_url() + "/api/v1/vc/submit?language=zh-CN&use_itn=True";
    request.total_timeout = 0ms;
    request.headers = { { "x-api-key", api_key }, { "Content-Type", "application/json" } };
    // Built as JSON so that quotes and backslashes in the URL are escaped.
    request.body = Json { { "url", audio_url } }.dump();
    auto reply = TRY(recognition_reply(request, "Failed to submit task: ", "火山引擎提交响应"));
    if (auto code = integer_code(reply); code && *code != 0)
        return Error("API returned an error: " + reply_message(reply));
    if (reply.is_object()) {
        // The keys are tried in this order and the first that holds a string wins; a numeric id is
        // passed over.
        for (auto key : { "id", "task_id", "taskId" }) {
            auto found = reply.find(key);
            if (found != reply.end() && found->is_string())
                return Json(found->get<std::string>());
        }
    }
    return Error("No task ID returned");
}

// Brings an utterance or a word into one shape with text, start_time and end_time. It calls itself
// for the words with with_words false, so the nesting ends after one level.
static Json timed_entry(const Json& item, bool with_words)
{
    // The first key that holds a number wins, else 0. With no start_time and a start of 320 the
    // result is 320; the number is copied as it is, so an integer stays an integer.
    auto number = [&](const char* first, const char* second) -> Json {
        for (auto key : { first, second }) {
            auto found = item.find(key);
            if (found != item.end() && found->is_number())
                return *found;
        }
        return 0;
    };
    Json out = Json::object();
    // An item that is not an object gives an entry with empty text and zero times, so the output
    // has as many entries as the input.
    auto text = item.is_object() ? item.find("text") : item.end();
    out["text"] = item.is_object() && text != item.end() && text->is_string() ? text->get<std::string>() : "";
    out["start_time"] = item.is_object() ? number("start_time", "start") : Json(0);
    out["end_time"] = item.is_object() ? number("end_time", "end") : Json(0);
    if (with_words) {
        Json words = Json::array();
        if (item.is_object() && item.contains("words") && item["words"].is_array())
            for (auto& word : item["words"])
                words.push_back(timed_entry(word, false));
        out["words"] = std::move(words);
    }
    return out;
}

// Asks for the result of a submitted job once, without waiting; the caller repeats the call while
// the answer is pending.
static Result<Json> volcengine_query(AppHandle&, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto api_key = trim(TRY(args.text("apiKey")));
    if (api_key.empty())
        return Error("Volcengine API Key is not configured");
    http::Request request;
    // The job id is the service's own text; it is percent-encoded so that it
    // stays one query value.
    request.url = recognition_base_url() + "/api/v1/vc/query?id=" + http::url_encode(task_id);
    request.total_timeout = 0ms;
    request.headers = { { "x-api-key", api_key }, { "Content-Type", "application/json" } };
    auto reply = TRY(recognition_reply(request, "Query failed: ", "火山引擎查询响应"));
    if (auto code = integer_code(reply); code && *code != 0) {
        // This code gets a fixed text of its own, so the caller can tell a job still in progress
        // from a failure, which carries the service's message.
        if (*code == 1000)
            return Error("ASR_PENDING");
        return Error("API returned an error: " + reply_message(reply));
    }
    // The array must be present, but an empty one is a valid result and gives an empty list.
    if (!reply.is_object() || !reply.contains("utterances") || !reply["utterances"].is_array())
        return Error("No utterances returned");
    Json utterances = Json::array();
    for (auto& item : reply["utterances"])
        utterances.push_back(timed_entry(item, true));
    return utterances;
}

static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

static void remove_quietly(const fs::path& path)
{
    // A file that is not there is no problem for the callers, so the result is dropped.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Makes an MP4 that a browser can play. It first copies the streams into a new container, which is
// quick and loses nothing, and encodes anew only if the copy fails or its video has an unsuitable
// format.
static Result<Json> create_video_link(AppHandle& app, const CommandArgs& args)
{
    auto video_path = TRY(args.text("videoPath"));
    ScratchUse scratch_use(app.state->temp_dir);
    auto folder = scratch_dir(app);
    if (folder.is_error())
        return Error("Failed to create directory: " + folder.error().message);
    if (!path_exists(video_path))
        return Error("Video file does not exist: " + video_path);
    TRY(refuse_special_file(video_path));
    // A random name for each call, so previews never overwrite one another, even for the same
    // video.
    auto output = folder.value() / ("video_preview_" + random_uuid_simple() + ".mp4");
    auto reply = Json(to_valid_utf8(output.string()));

    return run_blocking([&]() -> Result<Json> {
        auto remux = hidden_command(app.state->ffmpeg_path);
        // The first video stream is required, while the "?" makes audio optional, so silent videos
        // work. faststart moves the index to the front of the file, which lets playback begin
        // before the whole file is loaded.
        remux.arguments = { "-nostdin", "-i", ffmpeg_input(video_path), "-map", "0:v:0", "-map", "0:a?", "-c", "copy", "-movflags",
            "+faststart", "-y", output.string() };
        auto remuxed = run_child_to_end(std::move(remux));
        if (remuxed.is_error())
            return Error("Failed to run FFmpeg for preview remux: " + remuxed.error().message);
        // A non-zero exit is not an error here, as some streams cannot be copied into MP4; it
        // leads to the transcode below. Only a program that could not be run ends the call.
        if (remuxed.value().status == 0 && path_exists(output)) {
            auto probe = hidden_command(app.state->ffprobe_path);
            probe.arguments = { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,pix_fmt", "-of", "json", output.string() };
            auto probed = run_child_to_end(std::move(probe));
            if (probed.is_error())
                return Error("Failed to run FFprobe for preview: " + probed.error().message);
            if (probed.value().status == 0) {
                Json streams;
                try {
                    streams = Json::parse(to_valid_utf8(probed.value().stdout_bytes));
                } catch (const Json::parse_error& error) {
                    return Error(fmt::format("Failed to parse FFprobe preview output: {}", error.what()));
                }
                bool playable = false;
                if (streams.is_object() && streams.contains("streams") && streams["streams"].is_array() && !streams["streams"].empty()) {
                    auto& first = streams["streams"][0];
                    auto text = [&](const char* key) {
                        return first.is_object() && first.contains(key) && first[key].is_string() ? first[key].get<std::string>() : std::string();
                    };
                    auto pixel_format = text("pix_fmt");
                    // A successful copy is not enough, since the container may hold other codecs.
                    // H.264 in yuv420p or yuvj420p is kept; HEVC, or H.264 in yuv420p10le, goes on
                    // to the transcode.
                    playable = text("codec_name") == "h264" && (pixel_format == "yuv420p" || pixel_format == "yuvj420p");
                }
                if (playable) {
                    log::info(log_target, "Video preview remuxed to: {}", output.string());
                    return reply;
                }
            }
        }
        // The transcode writes to the same name, so the rejected copy is removed first; otherwise
        // the existence check below could find the old file.
        remove_quietly(output);
        auto transcode = hidden_command(app.state->ffmpeg_path);
        // The codec and pixel format given here are ones the test above accepts, so this output is
        // not probed again.
        transcode.arguments = { "-nostdin", "-i", ffmpeg_input(video_path), "-map", "0:v:0", "-map", "0:a?", "-c:v", "libx264", "-preset",
            "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-y", output.string() };
        auto transcoded = run_child_to_end(std::move(transcode));
        if (transcoded.is_error())
            return Error("Failed to run FFmpeg for preview transcode: " + transcoded.error().message);
        if (transcoded.value().status == 0 && path_exists(output)) {
            log::info(log_target, "Video preview transcoded to: {}", output.string());
            return reply;
        }
        // A failed run may leave an incomplete file behind.
        remove_quietly(output);
        return Error(fmt::format("Failed to create browser-playable preview, FFmpeg exited with code Some({})", transcoded.value().status));
    });
}

// The Douyin platform's domains (main site, share pages, short links); a
// setting, as the platform may move them.
static std::vector<std::string> douyin_domains()
{
    const char* configured = std::getenv("VORLANE_DOUYIN_DOMAINS");
    std::vector<std::string> domains;
    // Blank parts are dropped, because an empty domain would be found in every link. The parts are
    // lower-cased since the caller compares them with a lower-cased link.
    for (auto& part : split(configured && *configured ? configured : "douyin.com,iesdouyin.com,v.douyin.com", ','))
        if (auto domain = to_lower_ascii(trim(part)); !domain.empty())
            domains.push_back(domain);
    return domains;
}

// The tool's time-out: 600 s without speech recognition, else 900 s, unless
// the setting VORLANE_VIDEO_TEXT_TIMEOUT_SECONDS names another.
static std::chrono::duration<double> video_text_timeout(bool skip_asr)
{
    if (const char* configured = std::getenv("VORLANE_VIDEO_TEXT_TIMEOUT_SECONDS")) {
        double seconds = 0;
        std::string_view text(configured);
        auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole text must be a number above 0: "90" gives 90 seconds, while "90s", "0" or "-5"
        // fall back to the default.
        if (code == std::errc() && end == text.data() + text.size() && seconds > 0)
            return std::chrono::duration<double>(seconds);
    }
    return std::chrono::duration<double>(skip_asr ? 600 : 900);
}

// Shortest decimal form without exponent: 5 -> "5", 2.5 -> "2.5".
static std::string plain_number(double value)
{
    auto text = fmt::format("{}", value);
    if (text.find_first_of("eE") == std::string::npos)
        return text;
    // 1e16 is first written as "1e+16", then as "10000000000000000.000000". The zeros after the
    // point go, then the point itself. The search for a point protects the zeros of the whole
    // part.
    text = fmt::format("{:f}", value);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// "--key value", or "--key=value" when the value begins with "-" so that the
// tool never takes a page-given value for an option of its own.
static void add_option(std::vector<std::string>& arguments, const std::string& key, const std::string& value)
{
    if (value.starts_with("-")) {
        arguments.push_back(key + "=" + value);
        return;
    }
    arguments.push_back(key);
    arguments.push_back(value);
}

// Has the same keys as a successful result, so the page reads one shape. Problems of the tool are
// reported this way, while unusable arguments and scratch folder failures are returned as command
// errors.
static Json failed_extraction(const std::string& message)
{
    return Json { { "success", false }, { "text", "" }, { "segments", Json::array() }, { "error", message }, { "video_path", nullptr },
        { "audio_path", nullptr } };
}

// The "asr" folder of the local model folder the user chose in the model
// settings: the recognition settings' own folder when one is set, else the
// "asr" folder of the local model root; none when neither is set (or the
// stored settings cannot be read).
static std::optional<std::string> local_asr_model_dir(const AppHandle& app)
{
    auto config = read_local_config(app);
    // The order matters: the value may be read only when there was no error, and the object only
    // when a configuration exists.
    if (config.is_error() || !config.value() || !config.value()->is_object())
        return std::nullopt;
    auto& settings = *config.value();
    auto model = settings.find("modelSettings");
    if (model == settings.end() || !model->is_object())
        return std::nullopt;
    // An absent section, or one that is not an object, gives an empty text. Trimming makes a path
    // of blanks count as not set, so the next choice is tried.
    auto text_in = [&](const char* section, std::string_view key) -> std::string {
        auto found = model->find(section);
        return found != model->end() && found->is_object() ? trim(json_get_string(*found, key)) : std::string();
    };
    if (auto slot = text_in("asr", "localPath"); !slot.empty())
        return slot;
    // A root of "/models" gives "/models/asr".
    if (auto root = text_in("local", "rootDir"); !root.empty())
        return (fs::path(root) / "asr").string();
    return std::nullopt;
}

// Gets the text of a video from a share link or a local file by running the Python extractor, with
// one repeat on failure. The arguments are built once and used for both runs; the tool's JSON
// output becomes the reply.
static Result<Json> extract_text_from_video(AppHandle& app, const CommandArgs& args)
{
    auto url = TRY(args.optional_text("url"));
    auto video_path = TRY(args.optional_text("videoPath"));
    auto text = TRY(args.optional_text("text"));
    bool skip_asr = TRY(args.optional_flag("skipAsr")).value_or(false);
    bool prefer_audio = TRY(args.optional_flag("preferAudio")).value_or(false);
    double threshold = TRY(args.optional_number("audioThresholdMb")).value_or(5.0);
    auto cookies_file = TRY(args.optional_text("cookiesFile"));

    log::info(log_target, "📝 开始视频文字提取");
    log::info(log_target, "📝 skip_asr: {}", skip_asr);
    // Text given directly wins over a link or a file and is returned as it is, before any folder
    // is made or tool started.
    if (text) {
        log::info(log_target, "✅ 处理纯文本模式");
        return Json { { "success", true }, { "text", *text }, { "segments", Json::array() }, { "error", nullptr }, { "video_path", nullptr },
            { "audio_path", nullptr } };
    }
    std::optional<std::string> link;
    if (url)
        link = extract_share_url(*url);
    ScratchUse scratch_use(app.state->temp_dir);
    auto work = app.state->temp_dir / "voice_agent";
    auto scratch = scratch_dir(app);
    std::error_code error;
    if (scratch.is_error())
        return Error("Failed to create temp dir: " + scratch.error().message);
    // Done after scratch_dir, which creates the parent folder with its private mode; otherwise
    // this call would create the parent itself with default permissions.
    fs::create_directories(work, error);
    if (error)
        return Error("Failed to create temp dir: " + error.message());
    // Tested on the extracted link and not on the url argument, so a url text without a link in it
    // falls back to videoPath, or ends here when there is none.
    if (!link && !video_path)
        return Error("No input provided");

    std::vector<std::string> arguments;
    if (link) {
        add_option(arguments, "--url", *link);
        auto lower = to_lower_ascii(*link);
        bool douyin = false;
        // The domain may stand anywhere in the link, so subdomains match without being listed.
        for (auto& domain : douyin_domains())
            douyin = douyin || lower.find(domain) != std::string::npos;
        // The profile is an extra: when its folder cannot be had, the tool runs without the
        // option.
        if (douyin)
            if (auto profile = douyin_browser_profile_dir(app); !profile.is_error())
                add_option(arguments, "--browser-profile", profile.value().string());
        if (cookies_file && !trim(*cookies_file).empty()) {
            TRY(refuse_special_file(*cookies_file));
            add_option(arguments, "--cookies-file", *cookies_file);
        }
    } else {
        TRY(refuse_special_file(*video_path));
        add_option(arguments, "--video", *video_path);
    }
    add_option(arguments, "--temp-dir", work.string());
    if (skip_asr)
        arguments.push_back("--skip-asr");
    if (prefer_audio) {
        arguments.push_back("--prefer-audio");
        arguments.push_back("--audio-threshold-mb");
        // The threshold is passed on only together with --prefer-audio. The default of 5.0 is sent
        // as "5".
        arguments.push_back(plain_number(threshold));
    }

    // A runtime that cannot be found or prepared is reported in the result's error field, like
    // other failures of the tool.
    auto command = python_runtime_command(app, "video_text_extractor", "video_text_extractor.py", std::nullopt);
    if (command.is_error())
        return failed_extraction(command.error().message);
    command.value().environment["VORLANE_VIDEO_BROWSER_HEADLESS"] = "1";
    command.value().environment["VORLANE_DOUYIN_HEADLESS"] = "1";
    command.value().environment["VORLANE_FORCE_HIDDEN_BROWSER"] = "1";
    // The output is decoded as UTF-8 below, so Python must write it so whatever the system's
    // locale is. PYTHONNOUSERSITE keeps packages in the user's own site folder from being loaded
    // into the tool's runtime.
    command.value().environment["PYTHONIOENCODING"] = "utf-8";
    command.value().environment["PYTHONNOUSERSITE"] = "1";
    // The tool drives the program's browser and recognises with the user's
    // local model; it learns both from its environment.
    add_browser_environment(command.value());
    if (auto slot = local_asr_model_dir(app))
        command.value().environment["VORLANE_LOCAL_ASR_DIR"] = *slot;
    auto timeout = video_text_timeout(skip_asr);

    // Passes the command without moving it, because a second attempt needs it again. Each attempt
    // has the full time-out to itself.
    auto attempt = [&](int number) {
        log::info(log_target, "Running video text extraction attempt {}", number);
        return run_blocking([&] { return run_child_with_timeout(command.value(), arguments, timeout); });
    };
    auto run = attempt(1);
    bool retry = false;
    // Both kinds of failure are repeated once: a run that gave no result at all and one that ended
    // with a non-zero status.
    if (run.is_error()) {
        log::info(log_target, "Video text extraction attempt 1 errored; retrying in 2 seconds: {}", run.error().message);
        retry = true;
    } else if (run.value().status != 0) {
        log::info(log_target, "attempt 1 failed; retrying in 2 seconds. exit_code=Some({}) stderr={} stdout={}", run.value().status,
            lenient_trimmed_text(run.value().stderr_bytes), lenient_trimmed_text(run.value().stdout_bytes));
        retry = true;
    }
    if (retry) {
        std::this_thread::sleep_for(2s);
        // Replaces the first result, so everything below speaks of the latest run. A second run
        // without a result returns here; a non-zero status is handled further down.
        run = attempt(2);
        if (run.is_error())
            return failed_extraction(log::redact("Video text extraction runner failed: " + run.error().message));
    }

    // A result exists at this point: an error in the first run led to the second, and an error
    // there has already returned.
    auto stdout_text = to_valid_utf8(run.value().stdout_bytes);
    auto stderr_text = trim(to_valid_utf8(run.value().stderr_bytes));
    if (!stderr_text.empty())
        log::info(log_target, "📤 视频文字提取日志: {}", stderr_text);
    // The tool's raw output reaches the page only after the log redaction:
    // links and tokens of a signed download must not surface in a message.
    if (run.value().status != 0)
        return failed_extraction(log::redact(fmt::format("视频文字提取脚本执行失败: {} {}", stderr_text, trim(stdout_text))));
    log::info(log_target, "📤 脚本输出: {}", trim(stdout_text));
    // Exit status 0 alone is not success; the output must also hold a result that can be parsed.
    auto parsed = parse_success_json_output(stdout_text);
    if (!parsed)
        return failed_extraction(log::redact(fmt::format("视频文字提取脚本输出解析失败: {} {}", trim(stdout_text), stderr_text)));
    return parsed->to_json();
}

static constexpr CommandEntry commands[] = {
    // extract_audio {videoPath} -> {audio_path, duration}
    { "extract_audio", CommandKind::Async, extract_audio },
    // volcengine_submit {audioUrl, apiKey} -> job id
    { "volcengine_submit", CommandKind::Async, volcengine_submit },
    // volcengine_query {taskId, apiKey} -> [{text, start_time, end_time, words}]
    { "volcengine_query", CommandKind::Async, volcengine_query },
    // create_video_link {videoPath} -> path of a browser-playable MP4 copy
    { "create_video_link", CommandKind::Async, create_video_link },
    // extract_text_from_video {url?, videoPath?, text?, skipAsr?, preferAudio?, audioThresholdMb?, cookiesFile?} -> VideoTextExtractResult
    { "extract_text_from_video", CommandKind::Async, extract_text_from_video },
    // read_file_as_base64 {filePath} -> base64 text
    { "read_file_as_base64", CommandKind::Async, read_file_as_base64 },
    // read_remote_image_as_base64 {url} -> base64 text
    { "read_remote_image_as_base64", CommandKind::Async, read_remote_image_as_base64 },
};

// The span refers to the static table above and stays valid for the whole run.
std::span<const CommandEntry> media_commands() { return commands; }

}
