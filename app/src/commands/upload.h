#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/task.h>
#include <chrono>
#include <commands/command.h>
#include <filesystem>
#include <span>
#include <string>

namespace vorlane {

// Object-storage upload through the maker's presign route, with the server
// upload as the fallback, and the upload commands built on it.
std::span<const CommandEntry> upload_commands();

// The API base and a path joined with exactly one "/" ("api" never doubled).
std::string join_api_url(std::string_view base, std::string_view path);

// Uploads one local media file (any reference the media resolver accepts) and
// replies the MediaUploadResult, or the server's own reply after a fallback.
// The PUT attempts run on the blocking pool and the pauses between them hold
// no thread; await it from a coroutine body.
Task<Result<Json>> upload_media_file_task(AppHandle app, std::string reference, std::string file_name, std::string media_type);
// The same, waited for on the calling thread.
Result<Json> upload_media_file(const AppHandle& app, const std::string& reference, const std::string& file_name,
    const std::string& media_type);

// One PUT attempt of the file to a presigned URL; the request may take at most `timeout`.
Result<void> put_file_to_presigned_url(const std::filesystem::path& path, const std::string& presigned_url,
    const std::string& upload_name, uint64_t size, std::chrono::seconds timeout);

// The multipart upload to the maker's server.
Result<Json> upload_media_via_server(const AppHandle& app, const std::filesystem::path& path,
    const std::string& upload_name, const std::string& media_type);

}
