#include "auth.h"

#include "account_client.h"
#include "account_session.h"

#include <array>
#include <commands/command.h>
#include <fmt/format.h>
#include <state/app_state.h>

namespace vorlane {

using namespace account;

namespace {

// The texts of one sign-in command; "{}" are filled in the order of the
// comments.
struct SignInTexts {
    // (description); null for the HTTP client's description alone
    const char* transport;
    // (status, address, preview)
    const char* status;
    // (address)
    const char* empty;
    // (address, fault, preview) or, without the address, (fault, preview)
    const char* unreadable;
    bool unreadable_names_address;
};

constexpr SignInTexts login_texts { nullptr, "Login request failed: {} {}: {}", "Login endpoint returned an empty response: {}",
    "Invalid login response from {}: {}: {}", true };
constexpr SignInTexts register_texts { nullptr, "Register request failed: {} {}: {}", "Register endpoint returned an empty response: {}",
    "Invalid register response from {}: {}: {}", true };
constexpr SignInTexts guest_texts { "游客账户初始化失败（网络不可用）: {}", "游客账户初始化失败: {} {}: {}", "游客账户接口返回空响应: {}",
    "游客账户响应解析失败: {}: {}", false };
constexpr SignInTexts bind_texts { nullptr, "绑定请求失败: {} {}: {}", "绑定接口返回空响应: {}", "绑定响应解析失败: {}: {}", false };

constexpr size_t sign_in_preview = 300;

Result<LoginResponse> sign_in_call(AppHandle& app, std::string_view path, const Json& body, const std::optional<std::string>& bearer,
    const SignInTexts& texts)
{
    auto url = app.state->api_base_url + std::string(path);
    auto request = account_http_request("POST", url);
    if (bearer)
        request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    set_json_body(request, body);
    auto outcome = exchange(request);
    if (!outcome.response && !outcome.failed_in_body) {
        if (texts.transport)
            return Error(fmt::format(fmt::runtime(texts.transport), outcome.description));
        return Error(outcome.description);
    }
    if (!outcome.response)
        return Error(fmt::format("Failed to read response from {}: {}", url, outcome.description));
    auto text = body_text(*outcome.response);
    auto status = outcome.response->status;
    auto trimmed = trim_space(text);
    if (!is_success(status))
        return Error(fmt::format(fmt::runtime(texts.status), status_text(status), url, preview(trimmed, sign_in_preview)));
    if (trimmed.empty())
        return Error(fmt::format(fmt::runtime(texts.empty), url));
    auto reply = read_login_response(text);
    if (reply.is_error()) {
        if (texts.unreadable_names_address)
            return Error(fmt::format(fmt::runtime(texts.unreadable), url, reply.error().message, preview(text, sign_in_preview)));
        return Error(fmt::format(fmt::runtime(texts.unreadable), reply.error().message, preview(text, sign_in_preview)));
    }
    return reply.release_value();
}

Json invite_code_value(const std::optional<std::string>& invite_code)
{
    return invite_code ? Json(*invite_code) : Json(nullptr);
}

// login_user {username, password} -> LoginResponse
Result<Json> login_user(AppHandle& app, const CommandArgs& args)
{
    auto username = TRY(args.text("username"));
    auto password = TRY(args.text("password"));
    Json body = Json::object();
    body["password"] = password;
    body["username"] = username;
    auto reply = TRY(sign_in_call(app, "/api/auth/login", body, std::nullopt, login_texts));
    remember_signed_in_account(*app.state, reply);
    return reply.to_json();
}

// register_user {username, email, password, inviteCode?} -> LoginResponse
Result<Json> register_user(AppHandle& app, const CommandArgs& args)
{
    auto username = TRY(args.text("username"));
    auto email = TRY(args.text("email"));
    auto password = TRY(args.text("password"));
    auto invite_code = TRY(args.optional_text("inviteCode"));
    Json body = Json::object();
    body["email"] = email;
    body["invite_code"] = invite_code_value(invite_code);
    body["password"] = password;
    body["username"] = username;
    auto reply = TRY(sign_in_call(app, "/api/auth/register", body, std::nullopt, register_texts));
    remember_signed_in_account(*app.state, reply);
    return reply.to_json();
}

// ensure_anonymous_account {deviceId} -> LoginResponse (fails when refused)
Result<Json> ensure_anonymous_account(AppHandle& app, const CommandArgs& args)
{
    auto device_id = trim_space(TRY(args.text("deviceId")));
    if (device_id.size() < 8 || device_id.size() > 64)
        return Error("设备标识无效，无法创建游客账户");
    Json body = Json::object();
    body["device_id"] = device_id;
    auto reply = TRY(sign_in_call(app, "/api/auth/anonymous", body, std::nullopt, guest_texts));
    if (!reply.success) {
        auto message = trim_space(reply.message);
        return Error(message.empty() ? std::string("游客账户初始化失败") : message);
    }
    remember_signed_in_account(*app.state, reply);
    return reply.to_json();
}

// bind_guest_account {token, username, email, password, inviteCode?} -> LoginResponse
Result<Json> bind_guest_account(AppHandle& app, const CommandArgs& args)
{
    auto token = trim_space(TRY(args.text("token")));
    auto username = TRY(args.text("username"));
    auto email = TRY(args.text("email"));
    auto password = TRY(args.text("password"));
    auto invite_code = TRY(args.optional_text("inviteCode"));
    if (token.empty())
        return Error("登录状态已失效，请重新登录");
    Json body = Json::object();
    body["email"] = email;
    body["invite_code"] = invite_code_value(invite_code);
    body["password"] = password;
    body["username"] = username;
    auto reply = TRY(sign_in_call(app, "/api/auth/bind", body, token, bind_texts));
    remember_signed_in_account(*app.state, reply);
    return reply.to_json();
}

// change_password {email, oldPassword, newPassword} -> BasicResponse
Result<Json> change_password(AppHandle& app, const CommandArgs& args)
{
    auto email = TRY(args.text("email"));
    auto old_password = TRY(args.text("oldPassword"));
    auto new_password = TRY(args.text("newPassword"));
    Json body = Json::object();
    body["email"] = email;
    body["new_password"] = new_password;
    body["old_password"] = old_password;
    auto request = account_http_request("POST", app.state->api_base_url + "/api/auth/change-password");
    set_json_body(request, body);
    auto outcome = exchange(request);
    if (!outcome.response)
        return Error(outcome.description);
    auto reply = read_basic_response(body_text(*outcome.response));
    if (reply.is_error())
        return Error("error decoding response body: " + reply.error().message);
    return reply.value().to_json();
}

// test_mongodb {} -> "API Middle Layer is reachable."
Result<Json> test_mongodb(AppHandle& app, const CommandArgs&)
{
    auto request = account_http_request("GET", app.state->api_base_url + "/api/auth/login");
    request.on_body = [](const char*, size_t) { return true; };
    auto outcome = exchange(request);
    if (!outcome.response && !outcome.failed_in_body)
        return Error("API Middle Layer unreachable: " + outcome.description);
    return Json("API Middle Layer is reachable.");
}

// ---- relays ----

constexpr std::array<std::string_view, 2> get_paths { "voices/system", "avatars/system" };
constexpr std::array<std::string_view, 3> post_paths { "client/video/generate-digital-human", "client/video/generate-digital-human/start",
    "client/video/generate-digital-human/status" };

template<size_t N>
Result<std::string> allowed_path(const CommandArgs& args, const std::array<std::string_view, N>& allowed)
{
    auto path = trim_space(TRY(args.text("path")));
    size_t slashes = 0;
    while (slashes < path.size() && path[slashes] == '/')
        ++slashes;
    path.erase(0, slashes);
    for (auto entry : allowed) {
        if (entry == path)
            return path;
    }
    return Error("Unsupported client API path: " + path);
}

// The JSON writer's form of a value: object keys in ascending order.
Json sorted(const nlohmann::json& value) { return Json::parse(value.dump()); }

std::string parse_fault(const nlohmann::json::exception& error)
{
    std::string message = error.what();
    if (message.starts_with("[json.exception.")) {
        auto close = message.find("] ");
        if (close != std::string::npos)
            message = message.substr(close + 2);
    }
    return message;
}

// client_api_get_json {path} -> the server's JSON value
Result<Json> client_api_get_json(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(allowed_path(args, get_paths));
    auto url = account_api_url(app.state->api_base_url, path);
    auto request = account_http_request("GET", url, ClientSettings { false, std::chrono::milliseconds(0), std::chrono::seconds(20) });
    auto outcome = exchange(request);
    if (!outcome.response && !outcome.failed_in_body)
        return Error(fmt::format("Direct API request failed for {}: {}", url, outcome.description));
    if (!outcome.response)
        return Error(fmt::format("Failed to read direct API response from {}: {}", url, outcome.description));
    auto text = body_text(*outcome.response);
    auto status = outcome.response->status;
    if (!is_success(status))
        return Error(fmt::format("Direct API request failed: {} {}: {}", status_text(status), url, preview(text, 300)));
    try {
        return sorted(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& error) {
        return Error(fmt::format("Invalid JSON response from {}: {}", url, parse_fault(error)));
    }
}

// client_api_post_json {path, body} -> the server's JSON value
Result<Json> client_api_post_json(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(allowed_path(args, post_paths));
    auto body = TRY(args.json("body"));
    auto url = account_api_url(app.state->api_base_url, path);
    auto request = account_http_request("POST", url, ClientSettings { true, std::chrono::milliseconds(0), std::chrono::seconds(1800) });
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = nlohmann::json::parse(body.dump()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto outcome = exchange(request);
    if (!outcome.response && !outcome.failed_in_body)
        return Error(fmt::format("API POST request failed for {}: {}", url, outcome.description));
    if (!outcome.response)
        return Error(fmt::format("Failed to read API POST response from {}: {}", url, outcome.description));
    auto text = body_text(*outcome.response);
    auto status = outcome.response->status;
    auto shown = preview(text, 500);
    if (trim_space(text).empty())
        return Error(fmt::format("API POST request returned empty response: {} {}", status_text(status), url));
    if (!is_success(status))
        return Error(fmt::format("API POST request failed: {} {}: {}", status_text(status), url, shown));
    try {
        return sorted(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& error) {
        return Error(fmt::format("Invalid JSON response from {} (HTTP {}): {} ({})", url, status_text(status), parse_fault(error), shown));
    }
}

constexpr CommandEntry commands[] = {
    // test_mongodb {} -> "API Middle Layer is reachable."
    { "test_mongodb", CommandKind::Async, test_mongodb },
    // register_user {username, email, password, inviteCode?} -> LoginResponse
    { "register_user", CommandKind::Async, register_user },
    // login_user {username, password} -> LoginResponse
    { "login_user", CommandKind::Async, login_user },
    // ensure_anonymous_account {deviceId} -> LoginResponse
    { "ensure_anonymous_account", CommandKind::Async, ensure_anonymous_account },
    // bind_guest_account {token, username, email, password, inviteCode?} -> LoginResponse
    { "bind_guest_account", CommandKind::Async, bind_guest_account },
    // change_password {email, oldPassword, newPassword} -> BasicResponse
    { "change_password", CommandKind::Async, change_password },
    // client_api_get_json {path} -> the server's JSON reply
    { "client_api_get_json", CommandKind::Async, client_api_get_json },
    // client_api_post_json {path, body} -> the server's JSON reply
    { "client_api_post_json", CommandKind::Async, client_api_post_json },
};

}

std::span<const CommandEntry> auth_commands() { return commands; }

}
