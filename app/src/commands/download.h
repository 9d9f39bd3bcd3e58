#pragma once

#include <base/http_client.h>
#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vorlane {

// Generated videos and voices brought from their expiring links into the media folders.
std::span<const CommandEntry> download_commands();

// A link to this machine ("http://localhost", "http://127.0.0.1", "http://[::1]", and https).
bool is_loopback_link(std::string_view link);

// The GET of the audio downloads: 30 s connect, 300 s total, its own user
// agent, no proxy for a loopback link.
http::Request audio_download_request(const std::string& link);

// One GET whose body streams into `target` (created with the first body byte,
// only for a 2xx status), stopping past `cap` bytes.
struct StreamedDownload {
    std::optional<long> status;      // none: the transport failed before any answer
    std::string content_type;        // visible-ASCII Content-Type, lower case
    uint64_t bytes = 0;              // body bytes written to `target`
    std::optional<std::string> transport_error; // failure before the answer
    std::optional<std::string> read_error;      // failure while the body arrived
    std::optional<std::string> write_error;     // the target could not be written
};
// `accept_type` may refuse a 2xx answer by its content type before any byte is written.
StreamedDownload stream_download(http::Request request, const std::filesystem::path& target, uint64_t cap,
    std::function<bool(const std::string& content_type)> accept_type = {});

}
