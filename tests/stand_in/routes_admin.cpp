/*
 * Three JSON handlers work on the server's user store. Login checks a name and password, then
 * demands the designer or admin role, and replies with the name and role but no token. The user
 * list and the role change do not look at who signed in: each first passes through key_accepted,
 * which compares a header with the key in the server options.
 */
#include "maker_server.h"

// /api/admin/*: administrator sign-in, the user list and role changes. The
// list and the role change want the administrator key in `x-api-key`.

namespace vorlane::stand_in {

namespace {

Json refusal(const std::string& message) { return Json { { "success", false }, { "message", message } }; }

// When this returns false the 401 is already written, so the caller must return at once and leave
// the response alone. The test for an empty configured key matters because httplib gives an empty
// string for an absent header, and the two would otherwise match.
bool key_accepted(MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    if (request.get_header_value("x-api-key") == server.options().admin_api_key && !server.options().admin_api_key.empty())
        return true;
    reply_json(response, 401, refusal("Invalid API key"));
    return false;
}

}

void add_admin_routes(MakerServer& server)
{
    server.route("POST", "/api/admin/login", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, refusal("请求格式错误"));
        auto user = server.users().find_by_name(text_member(*body, "username"));
        // An unknown name and a wrong password share one reply. The null test must come first, as
        // the password check dereferences the user.
        if (!user || !server.users().check_password(*user, text_member(*body, "password")))
            return reply_json(response, 401, refusal("用户名或密码错误"));
        if (user->role != "admin" && user->role != "designer")
            return reply_json(response, 403, refusal("没有管理权限"));
        reply_json(response, 200,
            Json { { "success", true }, { "message", "登录成功" }, { "admin", Json { { "username", user->username }, { "role", user->role } } } });
    });

    server.route("GET", "/api/admin/users", [&server](const httplib::Request& request, httplib::Response& response) {
        if (!key_accepted(server, request, response))
            return;
        Json users = Json::array();
        for (auto& user : server.users().all())
            users.push_back(user.to_json());
        reply_json(response, 200, Json { { "success", true }, { "users", users } });
    });

    server.route("POST", "/api/admin/set-user-role", [&server](const httplib::Request& request, httplib::Response& response) {
        if (!key_accepted(server, request, response))
            return;
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, refusal("请求格式错误"));
        auto role = text_member(*body, "role");
        // The match is exact, so "Admin" gets a 400 before the store is touched.
        if (role != "user" && role != "designer" && role != "admin")
            return reply_json(response, 400, refusal("无效的角色"));
        auto user = server.users().find_by_email(text_member(*body, "email"));
        if (!user)
            return reply_json(response, 404, refusal("用户不存在"));
        if (auto changed = server.users().set_role(user->id, role); changed.is_error())
            return reply_json(response, 500, refusal(changed.error().message));
        reply_json(response, 200, Json { { "success", true }, { "message", "角色已更新" } });
    });
}

}
