/*
 * Fetches remote videos and voices into the media folders and answers the page with file URLs. A
 * source resolved to a local file is answered without a download. Otherwise the body streams into
 * a hidden partial file, the command judges the recorded outcome, and a rename gives the file a
 * name built from the link's hash. Failures after the transfer go through a local `fail` helper
 * that removes the partial file, because stream_download leaves the cleanup to its caller.
 */
#include "download.h"

#include "media.h"
#include <algorithm>
#include <commands/user/command_utils.h>
#include <commands/user/media_resolve.h>
#include <base/log.h>
#include <base/strings.h>
#include <commands/user/media_paths.h>
#include <cstdio>
#include <fmt/format.h>
#include <state/app_state.h>

namespace vorlane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

static constexpr std::string_view log_target = "vorlaneai::commands::download";
// Bodies under 1024 bytes are refused as too small; exactly 1024 passes.
static constexpr uint64_t minimum_body = 1024;
// 4ull << 30 is 4294967296 bytes (4 GiB). The suffix matters, since that value does not fit a
// 32-bit int.
static constexpr uint64_t video_cap = 4ull << 30;
static constexpr uint64_t audio_cap = 1ull << 30;

bool is_loopback_link(std::string_view link)
{
    for (std::string_view prefix : { "http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1", "http://[::1]", "https://[::1]" })
        if (link.starts_with(prefix))
            return true;
    return false;
}

http::Request audio_download_request(const std::string& link)
{
    http::Request request;
    request.url = link;
    request.connect_timeout = 30s;
    request.total_timeout = 300s;
    request.headers.emplace_back("User-Agent", "vorlaneai/1.0 audio-downloader");
    // A proxy would take localhost to be its own machine, so a loopback link has to be fetched
    // directly.
    request.no_proxy = is_loopback_link(link);
    return request;
}

// Reports through the fields of the result instead of returning an error. At most one of the three
// error texts is set, and a refused status or type sets none, so callers must check status and
// content_type themselves. Whatever reached `target` before a failure stays there for the caller
// to remove.
StreamedDownload stream_download(http::Request request, const fs::path& target, uint64_t cap,
    std::function<bool(const std::string& content_type)> accept_type)
{
    StreamedDownload result;
    std::unique_ptr<FILE, int (*)(FILE*)> output(nullptr, std::fclose);
    bool refused = false;
    request.max_body_bytes = cap;
    // Status and type are recorded before the decision, so that a refused answer can still be
    // described. The `refused` flag tells this deliberate stop from a real transport failure once
    // perform returns.
    request.on_response = [&](long status, const std::map<std::string, std::string>& headers) {
        result.status = status;
        result.content_type = visible_content_type(headers);
        if (status < 200 || status > 299 || (accept_type && !accept_type(result.content_type))) {
            refused = true;
            return false;
        }
        return true;
    };
    // Opening the file this late means that a refused answer or an empty body leaves no file
    // behind.
    request.on_body = [&](const char* data, size_t size) {
        if (!output) {
            output.reset(std::fopen(target.c_str(), "wb"));
            if (!output) {
                result.write_error = std::strerror(errno);
                return false;
            }
        }
        // A short count means that only part of the block was written, so the transfer stops;
        // `bytes` grows by whole blocks only.
        if (std::fwrite(data, 1, size, output.get()) != size) {
            result.write_error = std::strerror(errno);
            return false;
        }
        result.bytes += size;
        return true;
    };
    auto outcome = http::perform(request);
    // Buffered data may fail to reach the disk only at flush or close, so both are checked even
    // after a good transfer. release() keeps the unique_ptr from closing the file a second time;
    // if fflush fails, fclose is skipped here and the unique_ptr closes the file on return. An
    // earlier write error is kept, being nearer the cause.
    if (output && (std::fflush(output.get()) != 0 || std::fclose(output.release()) != 0) && !result.write_error)
        result.write_error = std::strerror(errno);
    // A stop asked for by a callback is already explained by `refused` or write_error, so only
    // other failures are recorded here. A known status means that the answer had begun and the
    // body broke off; without one, nothing was answered.
    if (!outcome.ok() && !refused && !result.write_error) {
        auto message = outcome.failure.kind == http::FailureKind::TooLarge
            ? fmt::format("response body larger than {} bytes", cap)
            : outcome.failure.message;
        if (result.status)
            result.read_error = message;
        else
            result.transport_error = message;
    }
    return result;
}

// A scratch name beside the final file: concurrent downloads of one link
// never write the same file, and the final name appears complete or not at all.
static fs::path partial_path(const fs::path& final_path)
{
    // For clip.mp4 this gives .clip.ID.part.mp4 with a random ID. Staying in the same folder lets
    // the later rename work within one file system, and the real extension stays last.
    auto extension = final_path.extension().string();
    return final_path.parent_path() / fmt::format(".{}.{}.part{}", final_path.stem().string(), random_uuid_simple(), extension);
}

// The partial file may never have been created, so a failed removal is not worth reporting.
static void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The error_code form does not throw; a check that fails reads as absent, which leads to a fresh
// download.
static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The extension of a link, or the default; only short plain extensions name a file.
static std::string link_extension(const std::string& link, const char* fallback)
{
    return safe_extension(media_cache_extension(link, fallback)).value_or(fallback);
}

// Equal links give equal hexadecimal names, which lets a later call find or replace the earlier
// file.
static std::string hash_text(const std::string& link) { return fmt::format("{:x}", media_cache_hash(link)); }

static Result<Json> download_remote_video_local(AppHandle& app, const CommandArgs& args)
{
    auto video_url = TRY(args.text("videoUrl"));
    auto link = extract_share_url(video_url);
    // The link is looked for inside the given text, but when there is none the local lookup gets
    // the text as it was passed.
    if (!link.starts_with("http://") && !link.starts_with("https://")) {
        auto local = resolve_local_media_path(app, video_url);
        if (!local)
            return Error("Invalid remote video URL: " + video_url);
        auto url = path_to_file_url(*local);
        return Json { { "success", true }, { "filePath", url }, { "videoUrl", url }, { "sourceVideoUrl", video_url }, { "alreadyLocal", true } };
    }
    auto extension = link_extension(link, "mp4");
    auto folder = TRY(ensure_media_storage_dir(app, "generated-videos"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create generated video dir: " + error.message());
    auto path = folder / fmt::format("remote-video-{}.{}", hash_text(link), extension);
    auto url = path_to_file_url(path);
    // A download gets this name only through the rename at the end, after the checks below, so an
    // existing file is reused without probing it again.
    if (path_exists(path)) {
        log::info(log_target, "[Generated Video Download] Using cached local video: url={}, output={}", link, path.string());
        return Json { { "success", true }, { "filePath", url }, { "videoUrl", url }, { "sourceVideoUrl", link }, { "alreadyCached", true } };
    }
    log::info(log_target, "[Generated Video Download] Starting download: url={}, output={}", link, path.string());
    http::Request request;
    request.url = link;
    request.connect_timeout = 30s;
    request.total_timeout = 120s;
    request.headers.emplace_back("User-Agent", "vorlaneai/1.0 video-downloader");
    auto partial = partial_path(path);
    // Error pages and JSON error bodies can arrive with status 200, so they are refused by type
    // before a file exists.
    auto download = stream_download(std::move(request), partial, video_cap, [](const std::string& type) {
        return type.find("text/html") == std::string::npos && type.find("application/json") == std::string::npos;
    });
    auto fail = [&](std::string message) -> Result<Json> {
        remove_quietly(partial);
        return Error(std::move(message));
    };
    // This check has to come first: without an answer the status is empty, and the next check
    // dereferences it.
    if (download.transport_error)
        return fail(fmt::format("Failed to download generated video from {}: {}", link, *download.transport_error));
    if (*download.status < 200 || *download.status > 299)
        return fail(fmt::format("Generated video download failed with status {} for {} (content-type: {})", http::status_line(*download.status),
            link, download.content_type));
    // A type refused by the callback leaves no error text and zero bytes. Without this second test
    // it would be reported as a body that is too small.
    if (download.content_type.find("text/html") != std::string::npos || download.content_type.find("application/json") != std::string::npos)
        return fail(fmt::format("Generated video URL returned non-video content ({})", download.content_type));
    if (download.write_error)
        return fail("Failed to save generated video: " + *download.write_error);
    if (download.read_error)
        return fail("Failed to read generated video response: " + *download.read_error);
    if (download.bytes < minimum_body)
        return fail(fmt::format("Generated video response is too small to be a valid video ({} bytes)", download.bytes));
    log::info(log_target, "[Generated Video Download] Downloaded {} bytes, content-type={}, writing to {}", download.bytes, download.content_type,
        path.string());
    // The probe reads the partial file before the rename, so a download that fails it never gets
    // the name that the cached branch looks for. The message names the final path, not the partial
    // one.
    if (auto checked = verify_export_duration(app.state->ffprobe_path, partial, "Generated cloud video"); checked.is_error())
        return fail(fmt::format("Generated file is not a playable video: {} (ffprobe: {}, file: {})", checked.error().message,
            app.state->ffprobe_path.string(), path.string()));
    // Once this succeeds, later calls for the same link take the cached branch.
    fs::rename(partial, path, error);
    if (error)
        return fail("Failed to save generated video: " + error.message());
    log::info(log_target, "[Generated Video Download] Saved playable video: {}", path.string());
    return Json { { "success", true }, { "filePath", url }, { "videoUrl", url }, { "sourceVideoUrl", link }, { "fileSize", download.bytes } };
}

// Differs from the video command in three ways: the local lookup comes before the http test, there
// is no cached branch, so a remote link is downloaded again on each call, and the result is not
// probed for a duration.
static Result<Json> download_remote_audio_local(AppHandle& app, const CommandArgs& args)
{
    auto audio_url = TRY(args.text("audioUrl"));
    auto given_extension = TRY(args.optional_text("extension"));
    auto trimmed = trim(audio_url);
    if (trimmed.empty())
        return Error("远端音频地址为空");
    if (auto local = resolve_local_media_path(app, trimmed)) {
        auto url = path_to_file_url(*local);
        return Json { { "success", true }, { "filePath", url }, { "audioUrl", url }, { "sourceAudioUrl", trimmed }, { "alreadyLocal", true } };
    }
    if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
        return Error("不是可下载的远端音频地址：" + trimmed);
    auto link = extract_share_url(trimmed);
    std::optional<std::string> extension;
    // The caller's extension wins over the link's. Leading dots are dropped: in "..mp3" the first
    // other character is at index 2, so two characters go; for dots alone the search gives npos,
    // which min turns into the full size. If safe_extension gives nothing for the rest, the link
    // decides, with wav as the default.
    if (given_extension) {
        auto text = trim(*given_extension);
        text.erase(0, std::min(text.find_first_not_of('.'), text.size()));
        extension = safe_extension(text);
    }
    if (!extension)
        extension = link_extension(link, "wav");
    auto folder = ensure_media_storage_dir(app, "generated-voice-clone");
    if (folder.is_error())
        return Error("Failed to create generated-voice-clone dir: " + folder.error().message);
    std::error_code error;
    fs::create_directories(folder.value(), error);
    if (error)
        return Error("Failed to create generated-voice-clone dir: " + error.message());
    auto path = folder.value() / fmt::format("voice-clone-{}.{}", hash_text(link), *extension);
    auto partial = partial_path(path);
    auto download = stream_download(audio_download_request(link), partial, audio_cap);
    auto fail = [&](std::string message) -> Result<Json> {
        remove_quietly(partial);
        return Error(std::move(message));
    };
    // As for videos, the status is read only once a missing answer has been ruled out.
    if (download.transport_error)
        return fail("Failed to download voice clone audio: " + *download.transport_error);
    if (*download.status < 200 || *download.status > 299)
        return fail(fmt::format("下载克隆音频失败：HTTP {} ({})", http::status_line(*download.status), link));
    if (download.write_error)
        return fail("Failed to save voice clone audio: " + *download.write_error);
    if (download.read_error)
        return fail("Failed to read voice clone audio: " + *download.read_error);
    if (download.bytes < minimum_body)
        return fail(fmt::format("下载到的音频内容过小（{} bytes），可能已过期或下载失败", download.bytes));
    // The rename replaces the file an earlier call saved for the same link, and until then that
    // older file stays usable.
    fs::rename(partial, path, error);
    if (error)
        return fail("Failed to save voice clone audio: " + error.message());
    log::info(log_target, "[Voice Clone Download] Saved audio: {} ({} bytes)", path.string(), download.bytes);
    auto url = path_to_file_url(path);
    return Json { { "success", true }, { "filePath", url }, { "audioUrl", url }, { "sourceAudioUrl", link }, { "fileSize", download.bytes } };
}

// Async, because a transfer may take up to 120 seconds for a video or 300 for audio and would
// otherwise hold up the calling thread.
static constexpr CommandEntry commands[] = {
    // download_remote_video_local {videoUrl} -> {success, filePath, videoUrl, sourceVideoUrl, alreadyLocal | alreadyCached | fileSize}
    { "download_remote_video_local", CommandKind::Async, download_remote_video_local },
    // download_remote_audio_local {audioUrl, extension?} -> {success, filePath, audioUrl, sourceAudioUrl, alreadyLocal | fileSize}
    { "download_remote_audio_local", CommandKind::Async, download_remote_audio_local },
};

std::span<const CommandEntry> download_commands() { return commands; }

}
