#include "admin.h"

#include "account_client.h"

#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <state/app_state.h>

namespace vorlane {

using namespace account;

std::string format_local_timestamp(int64_t seconds)
{
    // Beyond about 2^35 years either way time_t arithmetic itself overflows;
    // the supported years are a far smaller range anyway.
    constexpr int64_t limit = 262145LL * 366 * 86400;
    if (seconds > limit || seconds < -limit)
        return "-";
    std::time_t instant = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!localtime_r(&instant, &local))
        return "-";
    int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
    if (year < -262143 || year > 262142)
        return "-";
    std::string year_text;
    if (year >= 0 && year <= 9999)
        year_text = fmt::format("{:04}", year);
    else if (year > 9999)
        year_text = fmt::format("+{}", year);
    else
        year_text = fmt::format("-{:04}", -year);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year_text, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec);
}

namespace {

struct AdminProfile {
    std::string username;
    std::string role;
};

struct AdminLoginResponse {
    bool success = false;
    std::string message;
    std::optional<AdminProfile> admin;

    Json to_json() const
    {
        Json out = Json::object();
        out["success"] = success;
        out["message"] = message;
        if (admin) {
            Json profile = Json::object();
            profile["username"] = admin->username;
            profile["role"] = admin->role;
            out["admin"] = profile;
        } else {
            out["admin"] = nullptr;
        }
        return out;
    }
};

Result<AdminLoginResponse> read_admin_login(std::string_view body)
{
    auto document = TRY(ReplyDocument::parse(body));
    RecordReader reader(document, document.root(), "", "AdminLoginResponse");
    TRY(reader.check_object());
    AdminLoginResponse response;
    response.success = TRY(reader.required_flag("success"));
    response.message = TRY(reader.required_text("message"));
    if (auto admin = TRY(reader.optional_member("admin"))) {
        RecordReader profile(document, *admin, reader.child_path("admin"), "AdminProfile");
        TRY(profile.check_object());
        AdminProfile record;
        record.username = TRY(profile.required_text("username"));
        record.role = TRY(profile.required_text("role"));
        response.admin = std::move(record);
    }
    return response;
}

// The administration client has the account client's settings, time-outs
// included: a silent server must not hold a command for ever.
http::Request admin_request(std::string method, std::string url) { return account_http_request(std::move(method), std::move(url)); }

// Adds the administrator key. The key goes only to a server that an
// administrator of this process has signed in to.
Result<void> add_admin_api_key(http::Request& request, const AppState& state)
{
    if (!state.admin_api_key || state.admin_api_key->empty())
        return Error("Admin API key is not configured");
    if (!state.admin_role())
        return Error("Administrator login required: call admin_login first");
    request.headers.emplace_back("x-api-key", *state.admin_api_key);
    return {};
}

Result<std::string> fetch_body(const http::Request& request)
{
    auto outcome = exchange(request);
    if (!outcome.response)
        return Error(outcome.description);
    return body_text(*outcome.response);
}

Result<long> fetch_status_and_body(const http::Request& request, std::string& body)
{
    auto outcome = exchange(request);
    if (!outcome.response)
        return Error(outcome.description);
    body = body_text(*outcome.response);
    return outcome.response->status;
}

// admin_login {username, password} -> AdminLoginResponse
Result<Json> admin_login(AppHandle& app, const CommandArgs& args)
{
    auto username = TRY(args.text("username"));
    auto password = TRY(args.text("password"));
    auto request = admin_request("POST", app.state->api_base_url + "/api/admin/login");
    Json body = Json::object();
    body["password"] = password;
    body["username"] = username;
    set_json_body(request, body);
    std::string text;
    auto status = TRY(fetch_status_and_body(request, text));
    auto reply = read_admin_login(text);
    if (reply.is_error())
        return Error("error decoding response body: " + reply.error().message);
    auto& record = reply.value();
    // Only an accepted (2xx) login that names the administrator sets the role.
    if (record.success && record.admin && is_success(status))
        app.state->set_admin_role_for(record.admin->username, record.admin->role);
    return record.to_json();
}

Json user_overview(const Json& user)
{
    auto text = [&](const char* key, const char* fallback) -> std::string {
        if (user.is_object()) {
            auto found = user.find(key);
            if (found != user.end() && found->is_string())
                return found->get<std::string>();
        }
        return fallback;
    };
    int64_t created_at = 0;
    if (user.is_object()) {
        auto found = user.find("created_at");
        if (found != user.end()) {
            if (found->is_number_unsigned()) {
                auto number = found->get<uint64_t>();
                if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                    created_at = static_cast<int64_t>(number);
            } else if (found->is_number_integer()) {
                created_at = found->get<int64_t>();
            }
        }
    }
    Json out = Json::object();
    out["username"] = text("username", "");
    out["email"] = text("email", "");
    out["created_at"] = created_at;
    out["created_at_text"] = format_local_timestamp(created_at);
    out["role"] = text("role", "user");
    return out;
}

// admin_list_users {} -> AdminListUsersResponse
Result<Json> admin_list_users(AppHandle& app, const CommandArgs&)
{
    auto request = admin_request("GET", app.state->api_base_url + "/api/admin/users");
    TRY(add_admin_api_key(request, *app.state));
    auto text = TRY(fetch_body(request));
    Json reply;
    try {
        reply = Json::parse(text);
    } catch (const Json::exception& error) {
        std::string message = error.what();
        if (auto close = message.find("] "); message.starts_with("[json.exception.") && close != std::string::npos)
            message = message.substr(close + 2);
        return Error("error decoding response body: " + message);
    }
    if (!reply.is_object() || !reply.contains("success") || !reply["success"].is_boolean() || !reply["success"].get<bool>())
        return Error("获取用户列表失败");
    if (!reply.contains("users") || !reply["users"].is_array())
        return Error("Invalid response format");
    Json users = Json::array();
    for (auto& user : reply["users"])
        users.push_back(user_overview(user));
    Json out = Json::object();
    out["success"] = true;
    out["users"] = std::move(users);
    return out;
}

// admin_set_user_role {email, role} -> BasicResponse
Result<Json> admin_set_user_role(AppHandle& app, const CommandArgs& args)
{
    auto email = TRY(args.text("email"));
    auto role = TRY(args.text("role"));
    auto request = admin_request("POST", app.state->api_base_url + "/api/admin/set-user-role");
    TRY(add_admin_api_key(request, *app.state));
    Json body = Json::object();
    body["email"] = email;
    body["role"] = role;
    set_json_body(request, body);
    auto text = TRY(fetch_body(request));
    auto reply = read_basic_response(text);
    if (reply.is_error())
        return Error("error decoding response body: " + reply.error().message);
    return reply.value().to_json();
}

// admin_check_permission {requiredRole} -> true or false
Result<Json> admin_check_permission(AppHandle& app, const CommandArgs& args)
{
    auto required = TRY(args.text("requiredRole"));
    // No remembered role counts as the empty role: asking for no role is then
    // answered yes, which grants nothing the caller did not already have.
    auto role = app.state->admin_role().value_or("");
    return Json(role == "admin" || role == required);
}

// admin_get_permission_info {} -> {can_admin_..., can_manage_..., is_admin, role}
Result<Json> admin_get_permission_info(AppHandle& app, const CommandArgs&)
{
    auto role = app.state->admin_role().value_or("");
    Json out = Json::object();
    out["can_admin_official_cover_templates"] = role == "admin";
    out["can_manage_official_cover_templates"] = role == "admin" || role == "designer";
    out["is_admin"] = role == "admin";
    out["role"] = role;
    return out;
}

constexpr CommandEntry commands[] = {
    // admin_login {username, password} -> AdminLoginResponse
    { "admin_login", CommandKind::Async, admin_login },
    // admin_list_users {} -> {success, users: [AdminUserOverview]}
    { "admin_list_users", CommandKind::Async, admin_list_users },
    // admin_set_user_role {email, role} -> BasicResponse
    { "admin_set_user_role", CommandKind::Async, admin_set_user_role },
    // admin_check_permission {requiredRole} -> flag
    { "admin_check_permission", CommandKind::Async, admin_check_permission },
    // admin_get_permission_info {} -> permission information
    { "admin_get_permission_info", CommandKind::Async, admin_get_permission_info },
};

}

std::span<const CommandEntry> admin_commands() { return commands; }

}
