#pragma once

#include <base/result.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// HTTP(S) over libcurl: one blocking request per call, safe from any thread.
// Run it on the async runtime, never on the UI thread.
namespace vorlane::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds connect_timeout { 10000 };
    std::chrono::milliseconds total_timeout { 30000 }; // 0 for none
    // Aborts a transfer that stays below 1 byte/s for this long (0 for never).
    std::chrono::milliseconds stall_timeout { 0 };
    // Never use a proxy, neither a configured one nor one from the environment.
    bool no_proxy = false;
    bool follow_redirects = true;
    long max_redirects = 10;
    // Offers compressed transfer encodings (adds an Accept-Encoding header).
    bool accept_compressed = true;
    // Fails the transfer once the body passes this many bytes (0 for no cap).
    uint64_t max_body_bytes = 0;
    // "bytes=" range without the prefix, e.g. "100-".
    std::optional<std::string> range;
    // Called once with the final response's status and headers, before the
    // first body byte (or at the end when there is no body); return false to
    // stop the transfer (the outcome then fails as Aborted with the status).
    std::function<bool(long status, const std::map<std::string, std::string>& headers)> on_response;
    // When set, body bytes stream here instead of into Response::body; return
    // false to abort the transfer.
    std::function<bool(const char* data, size_t size)> on_body;
    // Called with (received, total-or-0) while the body arrives.
    std::function<void(uint64_t received, uint64_t total)> on_progress;
    // Streams the request body from here (e.g. a file) instead of `body`: fill
    // the buffer and return the byte count, 0 at the end. The length is sent
    // as Content-Length.
    std::function<size_t(char* buffer, size_t size)> body_reader;
    uint64_t body_reader_size = 0;
};

struct Response {
    long status = 0;
    // Header names lower-cased; the last value of a repeated header wins.
    std::map<std::string, std::string> headers;
    std::string body;
    std::string effective_url;

    std::optional<std::string> header(const std::string& lower_name) const;
};

enum class FailureKind {
    None,
    Connect,
    Timeout,
    TooLarge,
    Aborted,
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string message; // curl's description
    // The status of a reply whose headers arrived before the transfer failed
    // (0 when the failure came before any reply).
    long status = 0;
    bool body_started = false; // some body bytes arrived before the failure
};

// A response of any status, or the transport failure.
struct Outcome {
    std::optional<Response> response;
    Failure failure;
    bool ok() const { return response.has_value(); }
};

Outcome perform(const Request& request);

// perform() with the failure folded into an error text.
Result<Response> send(const Request& request);

std::string url_encode(std::string_view text);

// `reference` read against `base` as a browser reads a link: an absolute URL
// stays as it is, a relative one ("scripts-1.zip", "../p/a.zip") is joined to
// the base's folder. The error says why either is not a URL.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// "599 <unknown status code>"-style status line: code and canonical reason.
std::string status_line(long status);
std::string_view canonical_reason(long status);

}
