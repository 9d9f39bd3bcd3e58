#include "avatar_storage.h"

#include <base/http_client.h>
#include <base/log.h>
#include <base/strings.h>
#include <commands/assets.h>
#include <commands/pip_materials.h>
#include <commands/upload.h>
#include <commands/user/command_utils.h>
#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <state/app_state.h>
#include <unistd.h>

namespace vorlane {

using namespace library;
namespace fs = std::filesystem;

static constexpr std::string_view log_target = "vorlaneai::commands::avatar_storage";

static std::string api_base(const AppHandle& app)
{
    std::string base = app.state ? app.state->api_base_url : std::string();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// ---- outside steps ---------------------------------------------------------------

struct ToolOutcome {
    int exit_code = -1;
    std::string error_output;
};

// Runs AppState's ffmpeg with the arguments and waits for it, its output captured.
static Result<ToolOutcome> run_ffmpeg(const AppHandle& app, std::vector<std::string> arguments)
{
    auto command = hidden_command(app.state && !app.state->ffmpeg_path.empty() ? app.state->ffmpeg_path : fs::path("ffmpeg"));
    command.arguments = std::move(arguments);
    auto ran = TRY(run_child_to_end(std::move(command)));
    return ToolOutcome { static_cast<int>(ran.status), std::move(ran.stderr_bytes) };
}

static std::string first_url(const Json& reply)
{
    for (auto key : { "ossUrl", "signedUrl", "url" }) {
        if (auto text = json_get_string(reply, key); !text.empty())
            return text;
    }
    return {};
}

static std::string object_key_of(const Json& reply)
{
    auto key = json_get_string(reply, "ossObjectKey");
    return key.empty() ? json_get_string(reply, "objectKey") : key;
}

static Result<Json> reload_avatar(const AppHandle& app, const std::string& id, std::string_view missing)
{
    auto avatars = TRY(list_custom_avatars(app));
    for (auto& avatar : avatars) {
        if (avatar.value("id", "") == id)
            return avatar;
    }
    return Error(std::string(missing));
}

// ---- save ------------------------------------------------------------------------

// One save, gathered before its upload (when it brings a new video) and
// written after it.
struct AvatarSave {
    std::string id, name, file_name, mime_type;
    int64_t file_size = 0;
    double duration = 0;
    int64_t width = 0, height = 0;
    std::string video_path, oss_url, oss_key, oss_status, poster_path;
    int64_t created_at = 0, now = 0;
    bool upload = false; // the new video still goes to object storage
    // The new video and poster, and the files they replace once the row is written.
    StagedFiles files;
};

static Result<AvatarSave> prepare_avatar_save(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.json("input"));
    auto name = json_get_string(input, "name");
    if (name.empty())
        return Error(std::string("请填写形象名称"));
    auto database = TRY(open_local_database(app));
    auto id = json_get_string(input, "id");
    auto video_base64 = json_get_string(input, "videoBase64");
    auto file_name = json_get_string(input, "fileName");
    auto mime_type = json_get_string(input, "mimeType");
    // Whole numbers only (anything else counts as 0); one too large for the column refuses the call.
    int64_t file_size = TRY(integer_member(args, "input", input, "fileSize")).value_or(0);
    double duration = json_get_f64_or(input, "durationSeconds", 0);
    int64_t width = TRY(integer_member(args, "input", input, "width")).value_or(0);
    int64_t height = TRY(integer_member(args, "input", input, "height")).value_or(0);

    if (id.empty()) {
        auto match = database.query("SELECT id FROM custom_avatars WHERE name = ?1 AND originalFileName = ?2 AND fileSize = ?3 "
                                    "ORDER BY updatedAt DESC LIMIT 1",
            { name, file_name, file_size });
        if (match.is_error())
            return Error("Failed to find duplicate custom avatar: " + match.error().message);
        if (!match.value().empty())
            id = sqlite::as_text(match.value().front().front()).value_or("");
        if (id.empty())
            id = "avatar-" + uuid_v4_hex();
    }
    auto now = now_millis();

    std::string video_path, oss_url, oss_key, oss_status, poster_path;
    int64_t created_at = now;
    auto existing = database.query("SELECT videoPath, ossUrl, ossObjectKey, ossUploadStatus, posterPath, createdAt FROM custom_avatars WHERE id = ?1", { id });
    if (existing.is_error())
        return Error("Failed to load existing custom avatar: " + existing.error().message);
    if (!existing.value().empty()) {
        auto& row = existing.value().front();
        video_path = sqlite::as_text(row[0]).value_or("");
        oss_url = sqlite::as_text(row[1]).value_or("");
        oss_key = sqlite::as_text(row[2]).value_or("");
        oss_status = sqlite::as_text(row[3]).value_or("");
        poster_path = sqlite::as_text(row[4]).value_or("");
        created_at = sqlite::as_int(row[5]).value_or(now);
    }

    // A new video and poster are written under names of their own; the row
    // is committed before the files it named until now are removed.
    StagedFiles files;
    if (!video_base64.empty()) {
        // The id names the poster file.
        if (!is_safe_path_component(id))
            return Error(std::string("形象 id 无效"));
        auto video = TRY(save_base64_media_file(app, video_base64, "my-avatars", id, "mp4"));
        files.add_new(video);
        std::error_code error;
        if (auto size = fs::file_size(video, error); !error)
            file_size = static_cast<int64_t>(size);
        auto new_video = path_to_file_url(video);
        if (!video_path.empty() && video_path != new_video) {
            if (auto old = owned_asset_file(app, video_path, "my-avatars"))
                files.add_replaced(*old);
        }
        video_path = new_video;

        auto posters = TRY(ensure_media_storage_dir(app, "my-avatars-posters"));
        fs::create_directories(posters, error);
        if (error)
            return Error("Failed to create poster dir: " + error.message());
        auto poster = posters / (id + "-" + uuid_v4_hex() + ".png");
        auto ran = run_ffmpeg(app, { "-y", "-i", video.string(), "-ss", "00:00:00.1", "-vframes", "1", "-q:v", "2", poster.string() });
        if (ran.is_error())
            return Error("Failed to run ffmpeg for poster: " + ran.error().message);
        if (ran.value().exit_code == 0 && fs::exists(poster, error)) {
            // The poster is "<id>.png" while that name is free; a poster that
            // replaces one keeps its own name until the row is committed.
            auto plain = posters / (id + ".png");
            if (::link(poster.c_str(), plain.c_str()) == 0) {
                fs::remove(poster, error);
                poster = plain;
            }
            files.add_new(poster);
            auto new_poster = path_to_file_url(poster);
            if (!poster_path.empty() && poster_path != new_poster) {
                if (auto old = owned_asset_file(app, poster_path, "my-avatars-posters"))
                    files.add_replaced(*old);
            }
            poster_path = new_poster;
            log::info(log_target, "[vorlaneai] poster generated: {}", poster_path);
        } else {
            fs::remove(poster, error);
            log::info(log_target, "[vorlaneai] poster generation failed, fallback to video: {}", to_valid_utf8(ran.value().error_output));
        }

    }
    if (video_path.empty())
        return Error(std::string("请选择视频文件"));
    return AvatarSave { id, name, file_name, mime_type, file_size, duration, width, height, video_path, oss_url, oss_key, oss_status,
        poster_path, created_at, now, !video_base64.empty(), std::move(files) };
}

static Result<Json> write_avatar_save(AppHandle& app, AvatarSave save, std::optional<Result<Json>> uploaded)
{
    if (uploaded) {
        if (uploaded->is_error())
            return Error("Avatar video OSS upload failed: " + uploaded->error().message);
        save.oss_url = first_url(uploaded->value());
        save.oss_key = object_key_of(uploaded->value());
        // A reply without a readable URL leaves the avatar to be uploaded again.
        save.oss_status = save.oss_url.empty() ? "pending" : "uploaded";
    }
    auto database = TRY(open_local_database(app));
    auto& [id, name, file_name, mime_type, file_size, duration, width, height, video_path, oss_url, oss_key, oss_status, poster_path,
        created_at, now, upload, files] = save;
    auto saved = database.execute(
        "INSERT INTO custom_avatars (id, name, videoPath, videoUrl, ossUrl, ossObjectKey, ossUploadStatus, originalFileName, mimeType, "
        "fileSize, durationSeconds, width, height, posterPath, category, status, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10, ?11, ?12, ?13, '我的形象', 'ready', ?14, ?15) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
        "videoPath = excluded.videoPath, videoUrl = excluded.videoUrl, ossUrl = excluded.ossUrl, ossObjectKey = excluded.ossObjectKey, "
        "ossUploadStatus = excluded.ossUploadStatus, originalFileName = excluded.originalFileName, mimeType = excluded.mimeType, "
        "fileSize = excluded.fileSize, durationSeconds = excluded.durationSeconds, width = excluded.width, height = excluded.height, "
        "posterPath = excluded.posterPath, category = excluded.category, status = excluded.status, updatedAt = excluded.updatedAt",
        { id, name, video_path, oss_url, oss_key, oss_status.empty() ? std::string("pending") : oss_status, file_name, mime_type, file_size,
            duration, width, height, poster_path, created_at, now });
    if (saved.is_error())
        return Error("Failed to save custom avatar: " + saved.error().message);
    files.commit();
    // Other avatars with the same name, file name and size stay: a save only
    // ever writes its own row.
    return reload_avatar(app, id, "Custom avatar saved but could not be reloaded");
}

// The upload of a new video waits without holding a worker (its retry pauses included).
static Task<Result<Json>> save_custom_avatar_local(AppHandle app, CommandArgs args)
{
    auto prepared = prepare_avatar_save(app, args);
    if (prepared.is_error())
        co_return prepared.release_error();
    auto save = prepared.release_value();
    std::optional<Result<Json>> uploaded;
    if (save.upload) {
        // Awaited as a named task: no temporaries live across the suspension.
        auto upload = upload_media_file_task(app, save.video_path, save.file_name.empty() ? "avatar.mp4" : save.file_name, "video");
        auto outcome = co_await upload;
        uploaded = std::move(outcome);
    }
    co_return write_avatar_save(app, std::move(save), std::move(uploaded));
}

// ---- ensure ----------------------------------------------------------------------

// Asks the maker's server to sign the key; replies {signedUrl, key} or the error text.
static Result<std::pair<std::string, std::string>> sign_object_key(const AppHandle& app, const std::string& key)
{
    http::Request request;
    request.method = "POST";
    request.url = api_base(app) + "/api/client/oss/sign-url";
    request.headers = { { "Content-Type", "application/json" } };
    // The server decides who may read the object: it hears who is asking.
    if (auto token = app.state ? app.state->current_token() : std::nullopt)
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = Json { { "objectKey", key }, { "expires", 3600 } }.dump();
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(30);
    auto sent = http::send(request);
    if (sent.is_error())
        return Error("OSS sign-url request failed: " + sent.error().message);
    auto& response = sent.value();
    auto reply = Json::parse(response.body, nullptr, false);
    if (reply.is_discarded())
        return Error("Parse OSS sign-url response failed: invalid JSON " + to_valid_utf8(response.body));
    if (response.status < 200 || response.status >= 300 || !json_get_bool(reply, "success"))
        return Error("OSS sign-url failed: HTTP " + http::status_line(response.status) + " " + json_get_string(reply, "message"));
    return std::pair { json_get_string(reply, "signedUrl"), object_key_of(reply) };
}

static bool is_readable(const std::string& url)
{
    if (url.empty() || !(url.starts_with("http://") || url.starts_with("https://")))
        return false;
    http::Request request;
    request.url = url;
    request.headers = { { "Range", "bytes=0-0" } };
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(30);
    request.on_body = [](const char*, size_t) { return true; };
    auto outcome = http::perform(request);
    if (!outcome.ok()) {
        log::info(log_target, "[OSS] verify remote media failed: {}", outcome.failure.message);
        return false;
    }
    return outcome.response->status >= 200 && outcome.response->status < 300;
}

// Where a refresh stands before any upload: answered already (the stored key
// signed into a readable URL), or the avatar's local video still to upload.
struct AvatarRefresh {
    std::optional<Json> answered;
    std::string id;
    std::string reference;
    std::string upload_name;
};

static Result<AvatarRefresh> refresh_before_upload(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto force = TRY(args.optional_flag("forceRefresh")).value_or(false);
    auto raw_id = id.starts_with("custom_") ? id.substr(7) : id;
    auto database = TRY(open_local_database(app));
    auto rows = database.query("SELECT name, videoPath, ossUrl, ossObjectKey, originalFileName FROM custom_avatars WHERE id = ?1", { raw_id });
    if (rows.is_error())
        return Error("Failed to load custom avatar OSS info: " + rows.error().message);
    if (rows.value().empty())
        return Error(std::string("我的形象不存在"));
    auto& row = rows.value().front();
    auto name = sqlite::as_text(row[0]).value_or("");
    auto video_path = sqlite::as_text(row[1]).value_or("");
    auto stored_url = trim_unicode(sqlite::as_text(row[2]).value_or(""));
    auto stored_key = trim_unicode(sqlite::as_text(row[3]).value_or(""));
    auto original_name = sqlite::as_text(row[4]).value_or("");
    auto candidate = !stored_key.empty() ? stored_key : stored_url;

    if (force) {
        log::info(log_target, "[OSS] Custom avatar OSS refresh forced before generation: id={}", raw_id);
    } else if (candidate.empty()) {
        log::info(log_target, "[OSS] Custom avatar has no objectKey, will upload: id={}", raw_id);
    } else {
        auto signed_key = sign_object_key(app, candidate);
        if (signed_key.is_error()) {
            log::info(log_target, "[OSS] Custom avatar sign-url failed; will re-upload: id={} error={}", raw_id, signed_key.error().message);
        } else if (auto& [signed_url, key] = signed_key.value(); is_readable(signed_url)) {
            log::info(log_target, "[OSS] Custom avatar signed from objectKey: id={} key={}", raw_id, key);
            auto updated = database.execute("UPDATE custom_avatars SET ossUrl = ?1, ossObjectKey = ?2, ossUploadStatus = 'signed', updatedAt = ?3 WHERE id = ?4",
                { signed_url, key, now_millis(), raw_id });
            if (updated.is_error())
                return Error("Failed to update custom avatar signed URL: " + updated.error().message);
            return AvatarRefresh { TRY(reload_avatar(app, raw_id, "Custom avatar signed but could not be reloaded")), raw_id, {}, {} };
        } else {
            log::info(log_target, "[OSS] Custom avatar signed URL is not readable; will re-upload: id={}", raw_id);
        }
    }

    auto local = resolve_local_media_path(app, video_path);
    if (!local)
        return Error("我的形象本地视频不存在，无法重新上传 OSS: " + video_path);
    return AvatarRefresh { std::nullopt, raw_id, path_to_file_url(*local), trim_unicode(original_name).empty() ? name + ".mp4" : original_name };
}

static Result<Json> record_uploaded_avatar(AppHandle& app, const std::string& raw_id, Result<Json> uploaded)
{
    if (uploaded.is_error())
        return Error("Refresh custom avatar OSS upload failed: " + uploaded.error().message);
    auto url = first_url(uploaded.value());
    if (url.empty())
        return Error(std::string("刷新我的形象 OSS 地址失败：上传结果没有返回 URL"));
    auto database = TRY(open_local_database(app));
    auto updated = database.execute("UPDATE custom_avatars SET ossUrl = ?1, ossObjectKey = ?2, ossUploadStatus = 'uploaded', updatedAt = ?3 WHERE id = ?4",
        { url, object_key_of(uploaded.value()), now_millis(), raw_id });
    if (updated.is_error())
        return Error("Failed to update custom avatar OSS info: " + updated.error().message);
    return reload_avatar(app, raw_id, "Custom avatar refreshed but could not be reloaded");
}

// The upload in the middle waits without holding a worker (its retry pauses included).
static Task<Result<Json>> ensure_custom_avatar_oss_local(AppHandle app, CommandArgs args)
{
    auto refresh = refresh_before_upload(app, args);
    if (refresh.is_error())
        co_return refresh.release_error();
    auto step = refresh.release_value();
    if (step.answered)
        co_return std::move(*step.answered);
    auto upload = upload_media_file_task(app, step.reference, step.upload_name, "video");
    auto uploaded = co_await upload;
    co_return record_uploaded_avatar(app, step.id, std::move(uploaded));
}

static const CommandEntry commands[] = {
    // {input: {name, id?, videoBase64?, fileName, mimeType, fileSize, durationSeconds, width, height}} -> CustomAvatarRecord
    { "save_custom_avatar_local", CommandKind::Async, blocking_body<save_custom_avatar_local>, save_custom_avatar_local },
    // {id, forceRefresh?} -> CustomAvatarRecord with a readable ossUrl
    { "ensure_custom_avatar_oss_local", CommandKind::Async, blocking_body<ensure_custom_avatar_oss_local>, ensure_custom_avatar_oss_local },
};

std::span<const CommandEntry> avatar_storage_commands() { return commands; }

}
