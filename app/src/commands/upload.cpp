/*
 * Uploads media to object storage through a presigned URL, with a direct upload to the
 * application's server as the way out when that fails. Each upload command first stages its input
 * as a local file: a given path, decoded base64 or a download. upload_media_file_task then plans
 * the upload, repeats the PUT if needed and either checks the stored object or falls back. A
 * staged copy is owned by the coroutine that started the upload, so it stays on disk until the
 * upload has ended and is then removed.
 */
#include "upload.h"

#include "media.h"
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/scratch_use.h>
#include <commands/user/media_resolve.h>
#include <base/http_client.h>
#include <base/log.h>
#include <base/runtime.h>
#include <base/task.h>
#include <base/strings.h>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <state/app_state.h>
#include <thread>

namespace vorlane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

static constexpr std::string_view log_target = "vorlaneai::commands::upload";
// 512 MB in bytes. It bounds both the file to upload and the download of remote media.
static constexpr uint64_t largest_upload = 536870912;
// 20 MB in bytes. Audio up to and including this size gets a shorter timeout and fewer attempts.
static constexpr uint64_t small_audio_limit = 20971520;

std::string join_api_url(std::string_view base_text, std::string_view path_text)
{
    auto base = trim(base_text);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string_view path = path_text;
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (ends_with_ignore_case(base, "/api") && starts_with_ignore_case(path, "api/"))
        path.remove_prefix(4);
    return base + "/" + std::string(path);
}

// Requests to the maker's server act for the signed-in user; object storage
// never sees the token (its presigned URLs carry their own signature).
static void add_authorization(const AppHandle& app, http::Request& request)
{
    // Without a token the request still goes out, only with no Authorization header, and the
    // server decides.
    if (auto token = app.state->current_token(); token && !token->empty())
        request.headers.emplace_back("Authorization", "Bearer " + *token);
}

static std::string file_name_text(const fs::path& path)
{
    auto name = path.filename().string();
    // A name that is not valid UTF-8 becomes empty, since it could not be put into the JSON
    // request; plan_upload then picks a default.
    return is_valid_utf8(name) ? name : std::string();
}

// Sends a request whose body matters only as a short excerpt (statuses of
// storage peers): at most `keep` bytes are kept and the transfer stops there.
struct ExcerptReply {
    // Stays 0 when no response arrived.
    long status = 0;
    std::string excerpt;
};

// Returns any HTTP status as a success; callers must check it themselves. Only a failed transfer
// is an error.
static Result<ExcerptReply> send_for_excerpt(http::Request request, size_t keep)
{
    // Shared pointers keep these values alive for as long as the handlers inside the request
    // exist, wherever the request is moved.
    auto excerpt = std::make_shared<std::string>();
    auto status = std::make_shared<long>(0);
    auto enough = std::make_shared<bool>(false);
    request.on_response = [status](long code, const std::map<std::string, std::string>&) {
        *status = code;
        return true;
    };
    request.on_body = [excerpt, keep, enough](const char* data, size_t size) {
        // Appends only what still fits: with `keep` 4096 and 4000 bytes held, a block of 500 adds
        // 96. The inner min keeps the unsigned subtraction from wrapping around.
        excerpt->append(data, std::min(size, keep - std::min(keep, excerpt->size())));
        // Returning false stops the transfer, which then comes back as Aborted. The flag tells
        // this deliberate stop from a real one.
        if (excerpt->size() >= keep) {
            *enough = true;
            return false;
        }
        return true;
    };
    auto outcome = http::perform(request);
    if (!outcome.ok() && !(outcome.failure.kind == http::FailureKind::Aborted && *enough))
        return Error(outcome.failure.message);
    return ExcerptReply { *status, *excerpt };
}

// Makes one attempt. The file is opened anew on each call, so a repeated attempt starts at its
// first byte.
Result<void> put_file_to_presigned_url(const fs::path& path, const std::string& presigned_url,
    const std::string& upload_name, uint64_t size, std::chrono::seconds timeout)
{
    auto started = std::chrono::steady_clock::now();
    // The body reader borrows the raw handle, so `file` has to live until the request has ended.
    // It does, because send_for_excerpt returns only after the transfer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return Error(fmt::format("Open OSS upload file failed: {}", std::strerror(errno)));
    http::Request request;
    request.method = "PUT";
    request.url = presigned_url;
    request.connect_timeout = 30s;
    request.total_timeout = timeout;
    // The length announced for the body. It was read when the upload was planned, so the file must
    // not change in between.
    request.body_reader_size = size;
    request.body_reader = [handle = file.get()](char* buffer, size_t capacity) {
        return std::fread(buffer, 1, capacity, handle);
    };
    auto reply = send_for_excerpt(std::move(request), 4096);
    if (reply.is_error())
        return Error("OSS PUT request failed: " + reply.error().message);
    // The storage's answer passes through log::redact before it enters the message, because error
    // bodies can repeat parts of the signed request.
    if (reply.value().status < 200 || reply.value().status > 299)
        return Error(fmt::format("OSS PUT HTTP {}: {}", http::status_line(reply.value().status),
            log::redact(utf8_prefix(reply.value().excerpt, 500))));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log::warn(log_target, "[OSS] file PUT succeeded: file={}, size={} bytes, elapsed={:.2f}s", upload_name, size, elapsed);
    return {};
}

// The type is taken from the media type, and only for images from the name's extension as well.
// Unknown image extensions count as PNG, and whatever is neither video nor image as MP3 audio.
static std::string fallback_content_type(const std::string& media_type, const std::string& upload_name)
{
    if (media_type == "video")
        return "video/mp4";
    if (media_type == "image") {
        auto extension = to_lower_ascii(fs::path(upload_name).extension().string());
        if (extension == ".jpg" || extension == ".jpeg")
            return "image/jpeg";
        if (extension == ".webp")
            return "image/webp";
        if (extension == ".gif")
            return "image/gif";
        return "image/png";
    }
    return "audio/mpeg";
}

// A form-data file name: quotes, backslashes and line breaks would end the
// header early, so they are escaped the way browsers do.
static std::string form_quoted(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Builds the whole form in memory, so the file has to fit there; plan_upload has already limited
// its size. The server's JSON reply is handed back nearly as it came, and a `success` of false
// inside it is left for the caller to notice.
Result<Json> upload_media_via_server(const AppHandle& app, const fs::path& path, const std::string& upload_name,
    const std::string& media_type)
{
    std::ifstream input(path, std::ios::binary);
    std::string bytes;
    if (input)
        bytes.assign(std::istreambuf_iterator<char>(input), {});
    // A file that could not be opened leaves the stream failed without reaching its end, which is
    // what this tells apart.
    if (!input && !input.eof())
        return Error(fmt::format("读取待上传媒体失败: {}", std::strerror(errno)));
    log::warn(log_target, "[OSS] FALLBACK: 回退到服务器直传 {} ({} bytes)", upload_name, bytes.size());

    // The random part keeps the boundary from turning up inside the media bytes, where it would
    // cut the part short.
    auto boundary = "----vorlane" + random_uuid_simple();
    std::string body;
    // The form's line breaks must be CRLF, and an empty line separates a part's headers from its
    // content. Each part opens with "--" and the boundary; the last line adds another "--" to
    // close the form.
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"media\"; filename=\"" + form_quoted(upload_name) + "\"\r\n";
    body += "Content-Type: " + fallback_content_type(media_type, upload_name) + "\r\n\r\n";
    body += bytes;
    bytes.clear();
    body += "\r\n--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"mediaType\"\r\n\r\n";
    body += media_type;
    body += "\r\n--" + boundary + "--\r\n";

    auto endpoint = join_api_url(app.state->api_base_url, "/api/client/media/upload");
    http::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.connect_timeout = 15s;
    // Two minutes for audio and thirty for other media, whose files can be much larger.
    request.total_timeout = media_type == "audio" ? 120s : 1800s;
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    add_authorization(app, request);
    request.body = std::move(body);
    auto sent = http::send(request);
    if (sent.is_error())
        return Error("上传媒体到服务器失败: " + sent.error().message);
    auto& response = sent.value();
    // Parsing without exceptions: invalid JSON gives a discarded value, which is tested below.
    auto parsed = Json::parse(response.body, nullptr, false);
    auto status = http::status_line(response.status);
    bool ok_status = response.status >= 200 && response.status <= 299;
    // Tested before the status, because a gateway often answers with an HTML page. Its excerpt and
    // the endpoint say more than the bare status would, and 502 gets a hint of its own.
    if (parsed.is_discarded()) {
        auto excerpt = log::redact(utf8_prefix(response.body, 200));
        if (response.status == 502)
            return Error(fmt::format("媒体上传服务暂不可用 (HTTP {})：服务器网关返回了非 JSON 内容，请检查预签名/直传配置、服务器上传接口以及网关的请求大小与超时限制。endpoint={}, response={}",
                status, endpoint, excerpt));
        return Error(fmt::format("媒体上传接口返回了非 JSON 内容 (HTTP {}): endpoint={}, response={}", status, endpoint, excerpt));
    }
    if (!ok_status) {
        std::string message;
        if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string())
            message = trim(parsed["message"].get<std::string>());
        return Error(fmt::format("媒体上传接口失败 (HTTP {}): {}", status, message));
    }
    // Tells the caller which way the upload went; finish_presigned_upload writes "oss" in the same
    // member.
    if (parsed.is_object())
        parsed["uploadMethod"] = "server";
    return parsed;
}

// Missing members and those that are not strings are passed over, so a null "signedUrl" gives way
// to "url". An empty string counts as found.
static std::optional<std::string> first_string(const Json& object, std::initializer_list<const char*> keys)
{
    for (auto key : keys) {
        auto found = object.find(key);
        if (found != object.end() && found->is_string())
            return found->get<std::string>();
    }
    return std::nullopt;
}

// What the upload needs once the presign route has answered: the file and,
// unless the route failed and the server upload is the way, where to PUT it.
struct PresignedTarget {
    // Where the bytes are PUT; the signature in it is the only permission the request carries.
    std::string presigned_url;
    // Where the file can be read afterwards, used for the check and for the reply.
    std::string file_url;
    // Empty when the presign reply had none; the upload does not depend on it.
    std::string object_key;
};

struct UploadPlan {
    fs::path path;
    std::string upload_name;
    // Never zero in a finished plan, since empty files are refused.
    uint64_t size = 0;
    bool audio = false;
    std::optional<PresignedTarget> target; // none: go to the server upload
};

// Steps up to the presign reply: the file's checks, the upload name and the
// presign request. Failures here end the upload; a refused presign plans the fallback.
static Result<UploadPlan> plan_upload(const AppHandle& app, const std::string& reference, const std::string& file_name,
    const std::string& media_type)
{
    // The file is checked in full before the first request, so a missing, empty or oversized file
    // costs no network traffic.
    auto resolved = resolve_local_media_path(app, reference);
    if (!resolved)
        return Error("未找到待上传的本地文件: " + reference);
    auto path = *resolved;
    std::error_code error;
    // Follows symbolic links, so a link to a regular file is accepted.
    auto status = fs::status(path, error);
    if (error)
        return Error("读取待上传媒体信息失败: " + error.message());
    // A folder has no length of its own; it is refused like an unreadable file.
    if (!fs::is_regular_file(status))
        return Error("读取待上传媒体信息失败: " + std::make_error_code(std::errc::is_a_directory).message());
    uint64_t size = fs::file_size(path, error);
    if (error)
        return Error("读取待上传媒体信息失败: " + error.message());
    if (size == 0)
        return Error("待上传媒体文件为空");
    bool audio = media_type == "audio";
    // A file of exactly 536870912 bytes still passes. The message shows whole megabytes: 629145600
    // bytes appear as 600MB.
    if (size > largest_upload)
        return Error(fmt::format("{}过大（{}MB），请压缩到 {}MB 以内后重试", audio ? "音频" : "视频",
            std::llround(static_cast<double>(size) / 1048576.0), largest_upload / 1048576));
    log::warn(log_target, "[upload_client_media_local] OSS upload preparing: mediaType={}, file={}, size={} bytes ({:.2f} MB)",
        media_type, file_name, size, static_cast<double>(size) / 1048576.0);

    std::string upload_name = file_name;
    // A blank name is replaced by the file's own, and that by "media.bin" if it is unusable. A
    // name that is not blank is kept as given, spaces around it included.
    if (trim(file_name).empty()) {
        upload_name = file_name_text(path);
        if (upload_name.empty())
            upload_name = "media.bin";
    }

    // Until the presign route answers in full, the plan is the server upload.
    UploadPlan plan { path, upload_name, size, audio, std::nullopt };
    // Returns a copy of the plan whose target is still empty, which is the sign for the server
    // upload. It may only be used before the target is set.
    auto fallback = [&] { return plan; };

    http::Request presign;
    presign.method = "POST";
    presign.url = join_api_url(app.state->api_base_url, "/api/client/oss/presign");
    presign.total_timeout = 30s;
    presign.connect_timeout = 30s;
    presign.headers.emplace_back("Content-Type", "application/json");
    add_authorization(app, presign);
    presign.body = Json { { "fileName", upload_name }, { "mediaType", media_type } }.dump();
    auto presigned = http::send(presign);
    // A presign route that cannot be reached, answers with another status or sends an unusable
    // reply leads to the server upload, not to an error.
    if (presigned.is_error()) {
        log::warn(log_target, "[upload_client_media_local] 获取 OSS 预签名失败，回退直传服务器: {}", presigned.error().message);
        return fallback();
    }
    auto& presign_response = presigned.value();
    if (presign_response.status < 200 || presign_response.status > 299) {
        log::warn(log_target, "[OSS] 预签名接口返回 HTTP {}，回退直传服务器: {}", http::status_line(presign_response.status),
            presign_response.body);
        return fallback();
    }
    Json reply;
    // This overload of parse throws on invalid JSON; the exception is turned into the fallback
    // here.
    try {
        reply = Json::parse(presign_response.body);
    } catch (const Json::parse_error& parse_error) {
        log::warn(log_target, "[OSS] 解析预签名响应失败，回退直传服务器: {}", parse_error.what());
        return fallback();
    }
    log::warn(log_target, "[OSS] 预签名接口返回: {}", reply.dump());
    if (!reply.is_object() || !reply.contains("success") || !reply["success"].is_boolean() || !reply["success"].get<bool>()) {
        log::warn(log_target, "[upload_client_media_local] OSS 预签名接口返回失败，回退直传服务器");
        return fallback();
    }
    // From here on the route has reported success, so a missing URL ends the upload with an error
    // instead of planning the fallback.
    auto presigned_url = first_string(reply, { "presignedUrl" });
    if (!presigned_url)
        return Error("预签名 URL 为空");
    // The signed link goes first, since the plain one may not be readable without a signature.
    auto file_url = first_string(reply, { "signedUrl", "url", "fileUrl" });
    if (!file_url)
        return Error("OSS 文件 URL 为空");
    auto object_key = first_string(reply, { "objectKey" }).value_or("");
    plan.target = PresignedTarget { *presigned_url, *file_url, object_key };
    return plan;
}

// The read-back check and the reply once the PUT succeeded.
static Result<Json> finish_presigned_upload(const UploadPlan& plan, const std::string& media_type, double elapsed)
{
    // The plan must have a target here. The task calls this function only after a PUT to that
    // target has succeeded.
    auto& target = *plan.target;
    auto& upload_name = plan.upload_name;
    auto size = plan.size;
    auto audio = plan.audio;
    log::warn(log_target, "[OSS] PUT success: file={}, size={} bytes, elapsed={:.2f}s, url={}", upload_name, size, elapsed, target.file_url);

    // Audio is replied without the read-back, which saves a request; for other media an object
    // that cannot be read fails the upload.
    if (audio) {
        log::warn(log_target, "[OSS] audio upload verify skipped: {}", target.file_url);
    } else {
        http::Request verify;
        verify.url = target.file_url;
        verify.connect_timeout = 15s;
        verify.total_timeout = 60s;
        // Asks for the first byte only. A server that honours the range answers 206 and one that
        // ignores it 200; both pass, and the excerpt limit stops a full transfer after 4096 bytes.
        verify.headers.emplace_back("Range", "bytes=0-0");
        auto checked = send_for_excerpt(std::move(verify), 4096);
        if (checked.is_error())
            return Error("OSS upload finished but verify request failed: " + checked.error().message);
        if (checked.value().status < 200 || checked.value().status > 299)
            return Error(fmt::format("OSS upload finished but object is not readable: HTTP {} {}",
                http::status_line(checked.value().status), log::redact(utf8_prefix(checked.value().excerpt, 200))));
        log::warn(log_target, "[OSS] upload verified: {}", target.file_url);
    }

    // One URL fills four members and one object key two, so they never differ within a reply.
    return Json {
        { "success", true },
        { "uploadMethod", "oss" },
        { "fileName", upload_name },
        { "url", target.file_url },
        { "fileUrl", target.file_url },
        { "signedUrl", target.file_url },
        { "ossUrl", target.file_url },
        { "objectKey", target.object_key },
        { "ossObjectKey", target.object_key },
        { "mediaType", media_type },
    };
}

// Takes its arguments by value because a coroutine can outlive the caller's statement; its frame
// then owns them across each suspension.
Task<Result<Json>> upload_media_file_task(AppHandle app, std::string reference, std::string file_name, std::string media_type)
{
    auto planned = plan_upload(app, reference, file_name, media_type);
    if (planned.is_error())
        co_return planned.release_error();
    auto plan = planned.release_value();
    if (!plan.target)
        co_return upload_media_via_server(app, plan.path, plan.upload_name, media_type);

    auto started = std::chrono::steady_clock::now();
    // Decides attempts and timeout together. Small audio gets two attempts of 90 seconds and other
    // files three of 600, so small audio reaches the fallback after about 182 seconds at the
    // latest, its pause of 2 seconds included.
    bool small_audio = plan.audio && plan.size <= small_audio_limit;
    int attempts = small_audio ? 2 : 3;
    auto timeout = small_audio ? 90s : 600s;
    for (int attempt = 1;; ++attempt) {
        // The PUT blocks its thread, so it runs on the blocking pool. The lambda refers to `plan`
        // and `timeout`, which stay in the coroutine's frame while it waits for the result.
        auto attempt_put = on_blocking_pool(
            [&] { return put_file_to_presigned_url(plan.path, plan.target->presigned_url, plan.upload_name, plan.size, timeout); });
        auto put = co_await attempt_put;
        if (!put.is_error())
            break;
        log::warn(log_target, "[upload_client_media_local] OSS file PUT failed (attempt {}/{}), file={}: {}", attempt, attempts,
            plan.upload_name, put.error().message);
        // Tested before the pause, so the last failure goes to the server upload at once. That
        // upload is the final step, and its error becomes the error of the whole task.
        if (attempt >= attempts) {
            log::warn(log_target, "[upload_client_media_local] OSS file PUT failed, falling back to the server upload: {}",
                put.error().message);
            co_return upload_media_via_server(app, plan.path, plan.upload_name, media_type);
        }
        // The pause lets go of the worker thread; the runtime's timer resumes the upload.
        auto pause = sleep_for(std::chrono::seconds(2 * attempt));
        co_await pause;
    }
    // Counts from the first attempt, so failed attempts and pauses are included.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    co_return finish_presigned_upload(plan, media_type, elapsed);
}

Result<Json> upload_media_file(const AppHandle& app, const std::string& reference, const std::string& file_name,
    const std::string& media_type)
{
    // The copy being uploaded lives in the scratch folder until the upload ends.
    ScratchUse scratch_use(app.state->temp_dir);
    // For callers that are not coroutines: it returns only when the upload is over, so the calling
    // thread is held for that long.
    return run_to_end(upload_media_file_task(app, reference, file_name, media_type));
}

// The temporary file's extension: the name's own when it is a plain short
// one, else the command's default.
static std::string temp_extension(const std::string& name, const char* fallback)
{
    // The extension comes with its dot, which is cut off because the file name patterns below add
    // their own.
    auto extension = fs::path(name).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return safe_extension(extension).value_or(fallback);
}

// Deletes the temporary upload file when the command is done with it.
struct TemporaryFile {
    // Empty until there is something to delete; an empty path makes the destructor do nothing.
    fs::path path;
    ~TemporaryFile()
    {
        // The error code form of remove does not throw on a failed deletion, which matters inside
        // a destructor.
        std::error_code ignored;
        if (!path.empty())
            fs::remove(path, ignored);
    }
};

// Upload copies live in the application's private scratch folder (mode 0700)
// rather than in the shared temp folder, where other users could see them.
static Result<fs::path> upload_scratch_dir(const AppHandle& app)
{
    return platform::ensure_private_scratch_dir(app.state->temp_dir);
}

// A file ready for the upload: its reference, the name to upload it under
// and, for a copy made by the command, the temporary file that is removed
// once the upload is done.
struct StagedUpload {
    std::string reference;
    std::string name;
    std::string media_type;
    // Held by pointer so that moving a StagedUpload hands over the one object. A copied
    // TemporaryFile would delete the file as soon as the first copy went away. Null for the user's
    // own file, which must not be deleted.
    std::unique_ptr<TemporaryFile> temporary;
};

// Only passes the arguments on. The path is checked later, in plan_upload.
static Result<StagedUpload> stage_local_file(AppHandle&, const CommandArgs& args)
{
    auto file_path = TRY(args.text("filePath"));
    auto file_name = TRY(args.text("fileName"));
    auto media_type = TRY(args.text("mediaType"));
    return StagedUpload { file_path, file_name, media_type, nullptr };
}

// Decodes the data into a scratch file so that the same upload path serves it as a local file.
static Result<StagedUpload> stage_base64_media(AppHandle& app, const CommandArgs& args)
{
    auto data = TRY(args.text("base64Data"));
    auto file_name = TRY(args.text("fileName"));
    auto media_type = TRY(args.text("mediaType"));
    std::string name = file_name;
    // Used when the name has no usable extension. A media type other than "image" and "video" is
    // treated as audio.
    const char* default_extension = media_type == "image" ? "png" : media_type == "video" ? "mp4" : "mp3";
    if (trim(file_name).empty())
        name = media_type == "image" ? "template-asset.png" : media_type == "video" ? "media.mp4" : "media.mp3";
    auto extension = temp_extension(name, default_extension);
    std::string payload = data;
    // Removes the head of a data URL, such as "data:image/png;base64,". Data without a comma is
    // taken as plain base64.
    if (auto comma = payload.find(','); comma != std::string::npos)
        payload = payload.substr(comma + 1);
    payload = trim(payload);
    if (payload.empty())
        return Error("Base64 media data is empty");
    auto decoded = base64_decode(payload);
    if (decoded.is_error())
        return Error("Failed to decode base64 media: " + decoded.error().message);
    auto scratch = upload_scratch_dir(app);
    if (scratch.is_error())
        return Error("Failed to write base64 media temp file: " + scratch.error().message);
    auto temporary = std::make_unique<TemporaryFile>();
    // The path is recorded before the file is opened, so a failed write leaves no partial file:
    // returning destroys `temporary`, which deletes it.
    temporary->path = scratch.value() / fmt::format("base64_media_upload_{}.{}", random_uuid_simple(), extension);
    {
        std::ofstream output(temporary->path, std::ios::binary | std::ios::trunc);
        output.write(decoded.value().data(), static_cast<std::streamsize>(decoded.value().size()));
        output.close();
        // Tested after close(), so that an error from writing the last buffered bytes is seen
        // before the upload starts.
        if (!output)
            return Error(fmt::format("Failed to write base64 media temp file: {}", std::strerror(errno)));
    }
    // Copied out first, because `temporary` is moved from in the next statement.
    auto reference = temporary->path.string();
    return StagedUpload { reference, name, media_type, std::move(temporary) };
}

static Result<StagedUpload> stage_remote_media(AppHandle& app, const CommandArgs& args)
{
    auto url = TRY(args.text("url"));
    auto file_name = TRY(args.text("fileName"));
    auto media_type = TRY(args.text("mediaType"));
    auto link = extract_share_url(url);
    if (!link.starts_with("http://") && !link.starts_with("https://"))
        return Error("Invalid remote media URL: " + url);
    std::string name = file_name;
    const char* default_extension = media_type == "video" ? "mp4" : "mp3";
    if (trim(file_name).empty())
        name = media_type == "video" ? "avatar.mp4" : "audio.mp3";
    bool audio = media_type == "audio";

    // The body streams into the temporary file (created with the first byte),
    // with the upload limit as its cap, so a large download never sits in memory.
    auto scratch = upload_scratch_dir(app);
    if (scratch.is_error())
        return Error("Failed to write remote media temp file: " + scratch.error().message);
    auto temporary = std::make_unique<TemporaryFile>();
    auto target = scratch.value() / fmt::format("remote_media_upload_{}.{}", random_uuid_simple(), temp_extension(name, default_extension));
    // Declared after `temporary` and so destroyed before it: on an early return the file is closed
    // first and deleted second.
    std::unique_ptr<FILE, int (*)(FILE*)> output(nullptr, std::fclose);
    // Remains 0 until response headers arrive, which later tells a failed connection from a broken
    // transfer.
    long status = 0;
    std::string excerpt;
    uint64_t received = 0;
    std::optional<std::string> write_error;
    http::Request request;
    request.url = link;
    request.connect_timeout = 15s;
    request.total_timeout = audio ? 120s : 1800s;
    // One byte above the upload limit, so a file of exactly the permitted size does not run into
    // the cap.
    request.max_body_bytes = largest_upload + 1;
    request.on_response = [&](long code, const std::map<std::string, std::string>&) {
        status = code;
        return true;
    };
    request.on_body = [&](const char* data, size_t size) {
        // The body of an error response is not media. Up to 4096 bytes are kept for the message,
        // then returning false ends the transfer.
        if (status < 200 || status > 299) {
            excerpt.append(data, std::min<size_t>(size, 4096 - std::min<size_t>(4096, excerpt.size())));
            return excerpt.size() < 4096;
        }
        if (!output) {
            output.reset(std::fopen(target.c_str(), "wb"));
            if (!output) {
                write_error = std::strerror(errno);
                return false;
            }
            // Set only once the file exists, so the destructor has nothing to remove when the open
            // failed.
            temporary->path = target;
        }
        if (std::fwrite(data, 1, size, output.get()) != size) {
            // The reason is saved here because the request itself will only report that it was
            // stopped.
            write_error = std::strerror(errno);
            return false;
        }
        received += size;
        return true;
    };
    auto outcome = http::perform(request);
    // A long error page is cut off by the body handler, so a 404 can come back as a failed
    // transfer. This flag leads such a case past the transfer errors to the message with the HTTP
    // status.
    bool bad_status = status != 0 && (status < 200 || status > 299);
    if (!outcome.ok() && !bad_status) {
        // Looked at first: after a failed write the transfer has also failed, but the disk error
        // is the cause.
        if (write_error)
            return Error("Failed to write remote media temp file: " + *write_error);
        if (outcome.failure.kind == http::FailureKind::TooLarge)
            return Error(fmt::format("{}过大（超过 {}MB），请压缩到 {}MB 以内后重试", audio ? "音频" : "视频", largest_upload / 1048576,
                largest_upload / 1048576));
        if (status != 0)
            return Error("Failed to read remote media bytes: " + outcome.failure.message);
        return Error("Failed to download remote media for OSS upload: " + outcome.failure.message);
    }
    if (bad_status)
        return Error(fmt::format("Remote media is not readable: HTTP {} {}", http::status_line(status), log::redact(utf8_prefix(excerpt, 200))));
    // Has to come before the flush below. Without a body the file was never opened, and there is
    // no handle to close.
    if (received == 0)
        return Error("Remote media file is empty");
    // Flushing and closing before the upload makes sure that the whole file can be read by its
    // path. release() gives up ownership so that the handle is not closed twice; if the flush
    // fails, it is not reached and the pointer still closes the file.
    if (std::fflush(output.get()) != 0 || std::fclose(output.release()) != 0)
        return Error(fmt::format("Failed to write remote media temp file: {}", std::strerror(errno)));
    auto reference = temporary->path.string();
    return StagedUpload { reference, name, media_type, std::move(temporary) };
}

// Stages the command's file, then uploads it; the staged temporary file lives
// in the coroutine until the upload is over.
template<Result<StagedUpload> (*Stage)(AppHandle&, const CommandArgs&)>
static Task<Result<Json>> staged_upload(AppHandle app, CommandArgs args)
{
    // The stage function is a template argument, so each command gets a coroutine of its own with
    // the plain signature the table needs. Staging runs to its end before the first suspension.
    auto staged = Stage(app, args);
    if (staged.is_error())
        co_return staged.release_error();
    // Stays in the coroutine's frame while the upload is awaited. Passing only the strings on and
    // letting this go earlier would delete the file during the upload.
    auto staged_file = staged.release_value();
    auto upload = upload_media_file_task(app, staged_file.reference, staged_file.name, staged_file.media_type);
    auto uploaded = co_await upload;
    co_return uploaded;
}

// Makes background music available as a local file without uploading it. The reply repeats the
// requested URL so that the caller can match the file to it.
static Result<Json> prepare_system_bgm_local(AppHandle& app, const CommandArgs& args)
{
    auto bgm_url = TRY(args.text("bgmUrl"));
    auto path = resolve_media_to_local_file(app, bgm_url, "subtitle-bgm", "mp3");
    if (path.is_error())
        return Error("无法获取背景音乐路径: " + path.error().message);
    return Json { { "success", true }, { "filePath", path_to_file_url(path.value()) }, { "sourceUrl", bgm_url } };
}

// The upload entries carry two forms of one command: a blocking function and the coroutine itself.
// Both must name the same stage function, or the two forms would handle different arguments.
static constexpr CommandEntry commands[] = {
    // prepare_system_bgm_local {bgmUrl} -> {success, filePath (file URL), sourceUrl}
    { "prepare_system_bgm_local", CommandKind::Async, prepare_system_bgm_local },
    // upload_client_media_local {filePath, fileName, mediaType} -> MediaUploadResult | server reply
    { "upload_client_media_local", CommandKind::Async, blocking_body<staged_upload<stage_local_file>>, staged_upload<stage_local_file> },
    // upload_client_media_remote_to_oss {url, fileName, mediaType} -> MediaUploadResult | server reply
    { "upload_client_media_remote_to_oss", CommandKind::Async, blocking_body<staged_upload<stage_remote_media>>,
        staged_upload<stage_remote_media> },
    // upload_client_media_base64_to_oss {base64Data, fileName, mediaType} -> MediaUploadResult | server reply
    { "upload_client_media_base64_to_oss", CommandKind::Async, blocking_body<staged_upload<stage_base64_media>>,
        staged_upload<stage_base64_media> },
};

// The span points into a static table, so it stays valid for the whole run of the program.
std::span<const CommandEntry> upload_commands() { return commands; }

}
