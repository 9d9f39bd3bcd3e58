#pragma once

// What the account, relay and administration commands share: request
// addresses, the HTTP settings of the account server's client, the status and
// preview texts of failures, and the reply records with their strict reader.

#include <base/http_client.h>
#include <base/json.h>
#include <base/result.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::account {

// `<base>` without trailing slashes, "/api" appended unless it already ends so
// (case-sensitive), then "/" and `path`.
std::string account_api_url(std::string_view base, std::string_view path);

// The settings of one account-server call. A fresh request (and curl handle)
// is made for every call; nothing is pooled.
struct ClientSettings {
    bool use_proxy = false;
    std::chrono::milliseconds connect_timeout { 5000 };
    std::chrono::milliseconds total_timeout { 15000 };
};

inline constexpr ClientSettings account_client_settings {};

// A request with the account client's settings: no proxy, 5 s to connect,
// 15 s in all, only `Accept: */*` besides what the body needs.
http::Request account_http_request(std::string method, std::string url, const ClientSettings& settings = account_client_settings);
// Adds a compact JSON body and its content type.
void set_json_body(http::Request& request, const Json& body);

// How a transfer ended: a reply, a transport failure before any reply, or a
// failure while the reply body was read.
struct Exchange {
    std::optional<http::Response> response;
    bool failed_in_body = false;
    std::string description; // the HTTP client's description of the fault
};
Exchange exchange(const http::Request& request);

// "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);
// The first `count` code points of `body` (invalid bytes as U+FFFD).
std::string preview(std::string_view body, size_t count);
// The body as text, invalid UTF-8 replaced.
std::string body_text(const http::Response& response);
bool is_success(long status);
// Trims Unicode white space at both ends (not only ASCII blanks).
std::string trim_space(std::string_view text);

// Parses a reply body and remembers which keys an object carried twice, so the
// record readers can refuse a repeated known member.
class ReplyDocument {
public:
    static Result<ReplyDocument> parse(std::string_view text);
    const Json& root() const { return m_root; }
    // True when the object at `path` ("" for the root, "user" for a member)
    // held `key` more than once.
    bool repeated(std::string_view path, std::string_view key) const;

private:
    Json m_root;
    std::vector<std::string> m_repeated; // "path\x1fkey"
};

// Strict reading of one object of a record.
class RecordReader {
public:
    RecordReader(const ReplyDocument& document, const Json& object, std::string path, std::string record_name);

    Result<void> check_object() const;
    Result<bool> required_flag(std::string_view key) const;
    Result<std::string> required_text(std::string_view key) const;
    Result<int64_t> required_i64(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // Absent gives none; null or another type is refused.
    Result<std::optional<std::string>> defaulted_text(std::string_view key) const;
    // The member when present and not null.
    Result<const Json*> optional_member(std::string_view key) const;
    const ReplyDocument& document() const { return m_document; }
    std::string child_path(std::string_view key) const;

private:
    Result<const Json*> member(std::string_view key, bool optional) const;

    const ReplyDocument& m_document;
    const Json& m_object;
    std::string m_path;
    std::string m_record_name;
};

struct UserLibraryRemote {
    std::optional<std::string> id;
    std::string username;
    std::string email;
    int64_t created_at = 0;
    std::string role = "user";

    Json to_json() const;
};

struct LoginResponse {
    bool success = false;
    std::string message;
    std::optional<UserLibraryRemote> user;
    std::optional<std::string> token;

    Json to_json() const;
};

struct BasicResponse {
    bool success = false;
    std::string message;

    Json to_json() const;
};

Result<LoginResponse> read_login_response(std::string_view body);
Result<BasicResponse> read_basic_response(std::string_view body);

}
