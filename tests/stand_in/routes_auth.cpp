/*
 * Account requests are turned into calls on the server's user store. Login, registration, guest
 * entry and binding share one path: get a user, open a session for its id, and answer through
 * signed_in. Only binding starts from a bearer token; the password change relies on the email and
 * old password and issues no token. Status 200 does not cover every refusal: malformed bodies get
 * 400 and failed sessions 500, so a caller has to look at both the status and `success`.
 */
#include "maker_server.h"

#include <base/strings.h>

// /api/auth/*: sign-in, registration, guest accounts, binding, password change.
// Refusals answer 200 with `success` false and a message for the page.

namespace vorlane::stand_in {

namespace {

// The four handlers that open a session all reply through this, so a change of shape here reaches
// each of them. The token stands beside `user` at the top level.
Json signed_in(const StoredUser& user, const std::string& token, const std::string& message)
{
    return Json { { "success", true }, { "message", message }, { "user", user.to_json() }, { "token", token } };
}

Json refusal(const std::string& message) { return Json { { "success", false }, { "message", message } }; }

// This returns nothing, so a handler can refuse and leave in one statement with `return
// bad_request(response)`.
void bad_request(httplib::Response& response) { reply_json(response, 400, refusal("请求格式错误")); }

}

void add_auth_routes(MakerServer& server)
{
    server.route("POST", "/api/auth/login", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return bad_request(response);
        auto user = server.users().find_by_name(text_member(*body, "username"));
        if (!user || !server.users().check_password(*user, text_member(*body, "password")))
            return reply_json(response, 200, refusal("用户名或密码错误"));
        // The session is opened only once the password has matched, so a refused login leaves no
        // session behind.
        auto token = server.users().new_session(user->id);
        if (token.is_error())
            return reply_json(response, 500, refusal(token.error().message));
        reply_json(response, 200, signed_in(*user, token.value(), "登录成功"));
    });

    // The reachability test of the client reads only that something answers.
    server.route("GET", "/api/auth/login", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 405, refusal("Method Not Allowed"));
    });

    server.route("POST", "/api/auth/register", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return bad_request(response);
        auto username = text_member(*body, "username");
        auto email = text_member(*body, "email");
        auto password = text_member(*body, "password");
        // Blanks count as empty for the name and email, but a password of spaces counts as filled
        // in. Trimming serves this test only: create receives the strings as they were sent.
        if (trim(username).empty() || trim(email).empty() || password.empty())
            return reply_json(response, 200, refusal("请填写完整注册信息"));
        // The role is fixed to "user", so a `role` member in the body has no effect. What the
        // store refuses comes back as a 200 with its message.
        auto created = server.users().create(username, email, password, "user", text_member(*body, "invite_code"));
        if (created.is_error())
            return reply_json(response, 200, refusal(created.error().message));
        // The session has to come second because it needs the id of the account just created.
        auto token = server.users().new_session(created.value().id);
        if (token.is_error())
            return reply_json(response, 500, refusal(token.error().message));
        reply_json(response, 200, signed_in(created.value(), token.value(), "注册成功"));
    });

    server.route("POST", "/api/auth/anonymous", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return bad_request(response);
        auto device = trim(text_member(*body, "device_id"));
        // The length is in bytes, after trimming, and both ends are included: 8 and 64 pass, 7 and
        // 65 do not. A device id of "  abc1234  " trims to 7 bytes and is refused.
        if (device.size() < 8 || device.size() > 64)
            return reply_json(response, 400, refusal("设备标识无效"));
        auto guest = server.users().guest_for_device(device);
        if (guest.is_error())
            return reply_json(response, 500, refusal(guest.error().message));
        auto token = server.users().new_session(guest.value().id);
        if (token.is_error())
            return reply_json(response, 500, refusal(token.error().message));
        reply_json(response, 200, signed_in(guest.value(), token.value(), "游客登录成功"));
    });

    server.route("POST", "/api/auth/bind", [&server](const httplib::Request& request, httplib::Response& response) {
        // The token is checked before the body, so an unknown token gets 401 even when the JSON is
        // malformed too.
        auto guest = server.users().find_by_token(bearer_token(request));
        if (!guest)
            return reply_json(response, 401, refusal("登录状态已失效，请重新登录"));
        auto body = json_body(request);
        if (!body)
            return bad_request(response);
        auto username = text_member(*body, "username");
        auto email = text_member(*body, "email");
        auto password = text_member(*body, "password");
        if (trim(username).empty() || trim(email).empty() || password.empty())
            return reply_json(response, 200, refusal("请填写完整注册信息"));
        // The account to bind is taken from the token's user; an id in the body is ignored.
        auto bound = server.users().bind(guest->id, username, email, password, text_member(*body, "invite_code"));
        if (bound.is_error())
            return reply_json(response, 200, refusal(bound.error().message));
        // The reply carries a new token for the id that bind returned, not the token the request
        // came with.
        auto token = server.users().new_session(bound.value().id);
        if (token.is_error())
            return reply_json(response, 500, refusal(token.error().message));
        reply_json(response, 200, signed_in(bound.value(), token.value(), "绑定成功"));
    });

    server.route("POST", "/api/auth/change-password", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return bad_request(response);
        auto user = server.users().find_by_email(text_member(*body, "email"));
        // An unknown email and a wrong old password give the same answer. This check runs before
        // the new password is looked at, so a request wrong in both ways hears about the old one.
        if (!user || !server.users().check_password(*user, text_member(*body, "old_password")))
            return reply_json(response, 400, refusal("原密码错误"));
        auto new_password = text_member(*body, "new_password");
        if (new_password.empty())
            return reply_json(response, 400, refusal("新密码不能为空"));
        if (auto changed = server.users().set_password(user->id, new_password); changed.is_error())
            return reply_json(response, 500, refusal(changed.error().message));
        reply_json(response, 200, Json { { "success", true }, { "message", "密码修改成功" } });
    });
}

}
