#include <commands/admin.h>
#include <commands/auth.h>
#include <gtest/gtest.h>
#include <stand_in/maker_server.h>
#include <state/app_state.h>
#include <support/command_call.h>
#include <support/test_env.h>
#include <time.h>

using namespace vorlane;
using vorlane::stand_in::Fault;
using vorlane::stand_in::MakerServer;
using vorlane::testing::failure_text;

namespace {

class AdminCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        stand_in::Options options;
        options.admin_api_key = "secret-key";
        server = std::make_unique<MakerServer>(options);
        ASSERT_TRUE(server->start());
        state.api_base_url = server->base_url();
        state.admin_api_key = "secret-key";
        app.state = &state;
        ASSERT_TRUE(server->users().create("root", "root@example.com", "rootpw", "admin").has_value());
        ASSERT_TRUE(server->users().create("dana", "dana@example.com", "danapw", "designer").has_value());
        ASSERT_TRUE(server->users().create("bob", "bob@example.com", "bobpw").has_value());
    }

    Result<Json> call(std::string_view name, const Json& args = Json::object())
    {
        for (auto& entry : auth_commands()) {
            if (entry.name == name)
                return vorlane::testing::call_module_command(auth_commands(), app, name, args);
        }
        return vorlane::testing::call_module_command(admin_commands(), app, name, args);
    }

    void answer(const std::string& path, int status, std::string body)
    {
        server->clear_faults();
        Fault fault;
        fault.path = path;
        fault.status = status;
        fault.body = std::move(body);
        server->add_fault(fault);
    }

    bool allowed(const char* role) { return call("admin_check_permission", { { "requiredRole", role } }).value().get<bool>(); }

    std::unique_ptr<MakerServer> server;
    AppState state;
    AppHandle app;
};

}

TEST_F(AdminCommands, KeyIsSentOnlyAfterAnAdministratorLogin)
{
    // No key at all: nothing leaves the machine, the login still does.
    state.admin_api_key.reset();
    EXPECT_EQ(failure_text(call("admin_list_users")), "Admin API key is not configured");
    EXPECT_EQ(failure_text(call("admin_set_user_role", { { "email", "bob@example.com" }, { "role", "admin" } })), "Admin API key is not configured");
    EXPECT_TRUE(server->requests().empty());

    state.admin_api_key = "secret-key";
    EXPECT_EQ(failure_text(call("admin_list_users")), "Administrator login required: call admin_login first");
    EXPECT_EQ(failure_text(call("admin_set_user_role", { { "email", "bob@example.com" }, { "role", "admin" } })),
        "Administrator login required: call admin_login first");
    EXPECT_TRUE(server->requests().empty());

    auto login = call("admin_login", { { "username", "root" }, { "password", "rootpw" } });
    ASSERT_TRUE(login.has_value()) << login.error().message;
    EXPECT_EQ(login.value().dump(), R"({"success":true,"message":"登录成功","admin":{"username":"root","role":"admin"}})");
    auto sent = server->requests_to("/api/admin/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"password":"rootpw","username":"root"})");
    EXPECT_FALSE(sent[0].header("x-api-key"));

    auto users = call("admin_list_users");
    ASSERT_TRUE(users.has_value()) << users.error().message;
    EXPECT_EQ(server->requests_to("/api/admin/users")[0].header("x-api-key"), "secret-key");
    ASSERT_EQ(users.value()["users"].size(), 3u);
    auto& first = users.value()["users"][0];
    std::vector<std::string> keys;
    for (auto& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "username", "email", "created_at", "created_at_text", "role" }));
    EXPECT_EQ(first["username"], "root");

    auto changed = call("admin_set_user_role", { { "email", "bob@example.com" }, { "role", "designer" } });
    EXPECT_EQ(changed.value().dump(), R"({"success":true,"message":"角色已更新"})");
    auto role_change = server->requests_to("/api/admin/set-user-role");
    EXPECT_EQ(role_change[0].body, R"({"email":"bob@example.com","role":"designer"})");
    EXPECT_EQ(role_change[0].header("x-api-key"), "secret-key");
    EXPECT_EQ(server->users().find_by_email("bob@example.com")->role, "designer");

    // The server's refusal is a reply, not a failure.
    auto refused = call("admin_set_user_role", { { "email", "nobody@example.com" }, { "role", "admin" } });
    EXPECT_EQ(refused.value().dump(), R"({"success":false,"message":"用户不存在"})");
}

// Which required roles a remembered role satisfies: "admin" every one, any
// other role only itself, and no role the empty one.
TEST_F(AdminCommands, PermissionTable)
{
    struct Case {
        std::optional<std::string> held;
        const char* required;
        bool expected;
    } cases[] = {
        { std::nullopt, "", true },
        { std::nullopt, "admin", false },
        { std::nullopt, "designer", false },
        { std::nullopt, "user", false },
        { "designer", "designer", true },
        { "designer", "", false },
        { "designer", "admin", false },
        { "designer", "Designer", false },
        { "admin", "", true },
        { "admin", "designer", true },
        { "admin", "anything", true },
        { "Admin", "admin", false },
        { "", "", true },
        { "", "designer", false },
    };
    for (auto& c : cases) {
        state.set_admin_role(c.held);
        EXPECT_EQ(allowed(c.required), c.expected) << c.held.value_or("(none)") << " for \"" << c.required << "\"";
    }
}

TEST_F(AdminCommands, RememberedRoleAndPermissions)
{
    auto info = [&] { return call("admin_get_permission_info").value().dump(); };
    EXPECT_FALSE(allowed("admin"));
    EXPECT_FALSE(allowed("designer"));
    EXPECT_TRUE(allowed(""));
    EXPECT_EQ(info(), R"({"can_admin_official_cover_templates":false,"can_manage_official_cover_templates":false,"is_admin":false,"role":""})");

    ASSERT_TRUE(call("admin_login", { { "username", "dana" }, { "password", "danapw" } }).has_value());
    EXPECT_TRUE(allowed("designer"));
    EXPECT_FALSE(allowed("admin"));
    EXPECT_FALSE(allowed("Designer"));
    EXPECT_FALSE(allowed(""));
    EXPECT_EQ(info(), R"({"can_admin_official_cover_templates":false,"can_manage_official_cover_templates":true,"is_admin":false,"role":"designer"})");

    // Refused or incomplete logins pass through and keep the role.
    struct Case {
        int status;
        const char* body;
        const char* written; // null when the command fails
    } cases[] = {
        { 200, R"({"success":false,"message":"no"})", R"({"success":false,"message":"no","admin":null})" },
        { 200, R"({"success":true,"message":"ok","admin":null})", R"({"success":true,"message":"ok","admin":null})" },
        { 401, R"({"success":true,"message":"ok","admin":{"username":"x","role":"admin"}})",
            R"({"success":true,"message":"ok","admin":{"username":"x","role":"admin"}})" },
        { 200, R"({"success":true,"admin":{"username":"x","role":"admin"}})", nullptr },
        { 200, R"({"success":true,"message":"ok","admin":{"username":"x"}})", nullptr },
        { 502, "<html>bad gateway</html>", nullptr },
    };
    for (auto& c : cases) {
        answer("/api/admin/login", c.status, c.body);
        auto reply = call("admin_login", { { "username", "x" }, { "password", "y" } });
        if (c.written)
            EXPECT_EQ(reply.value().dump(), c.written) << c.body;
        else
            EXPECT_TRUE(failure_text(reply).starts_with("error decoding response body: ")) << c.body << ": " << failure_text(reply);
        EXPECT_EQ(state.admin_role(), "designer") << c.body;
    }
    server->clear_faults();

    ASSERT_TRUE(call("admin_login", { { "username", "root" }, { "password", "rootpw" } }).has_value());
    EXPECT_TRUE(allowed("admin"));
    EXPECT_TRUE(allowed("designer"));
    EXPECT_TRUE(allowed("anything"));
    EXPECT_TRUE(allowed(""));
    EXPECT_EQ(info(), R"({"can_admin_official_cover_templates":true,"can_manage_official_cover_templates":true,"is_admin":true,"role":"admin"})");

    // The administrator signing in as a user keeps the role; another account
    // signing in drops it.
    ASSERT_TRUE(call("login_user", { { "username", "root" }, { "password", "rootpw" } }).value()["success"].get<bool>());
    EXPECT_EQ(state.admin_role(), "admin");
    ASSERT_TRUE(call("login_user", { { "username", "bob" }, { "password", "bobpw" } }).value()["success"].get<bool>());
    EXPECT_FALSE(state.admin_role());
    EXPECT_FALSE(allowed("designer"));
    EXPECT_EQ(failure_text(call("admin_list_users")), "Administrator login required: call admin_login first");
}

TEST_F(AdminCommands, UserListIsReadLeniently)
{
    vorlane::testing::ScopedEnv zone("TZ", std::string("Asia/Shanghai"));
    tzset();
    ASSERT_TRUE(call("admin_login", { { "username", "root" }, { "password", "rootpw" } }).has_value());
    answer("/api/admin/users", 200,
        R"({"success":true,"users":[
            {"username":"a","email":"a@x","created_at":1709647629,"role":"admin","password":"hash","_id":"1"},
            {"username":"b","email":"b@x"},
            {"username":7,"email":null,"created_at":1.5,"role":3},
            {"created_at":"1709647629"},
            {"created_at":18446744073709551615},
            "bare"]})");
    auto users = call("admin_list_users");
    ASSERT_TRUE(users.has_value()) << users.error().message;
    const char* epoch = R"("created_at":0,"created_at_text":"1970-01-01 08:00:00","role":"user"})";
    EXPECT_EQ(users.value().dump(),
        std::string(R"({"success":true,"users":[)")
            + R"({"username":"a","email":"a@x","created_at":1709647629,"created_at_text":"2024-03-05 22:07:09","role":"admin"},)"
            + R"({"username":"b","email":"b@x",)" + epoch + ","
            + R"({"username":"","email":"",)" + epoch + ","
            + R"({"username":"","email":"",)" + epoch + ","
            + R"({"username":"","email":"",)" + epoch + ","
            + R"({"username":"","email":"",)" + epoch + "]}");

    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        { R"({"success":"true","users":[]})", "获取用户列表失败" },
        { R"({"success":1})", "获取用户列表失败" },
        { R"([true])", "获取用户列表失败" },
        { R"({"success":true})", "Invalid response format" },
        { R"({"success":true,"users":{}})", "Invalid response format" },
    };
    for (auto& c : cases) {
        answer("/api/admin/users", 200, c.body);
        EXPECT_EQ(failure_text(call("admin_list_users")), c.expected) << c.body;
    }
    answer("/api/admin/users", 401, R"({"success":true,"users":[]})");
    EXPECT_EQ(call("admin_list_users").value().dump(), R"({"success":true,"users":[]})");
    answer("/api/admin/users", 500, "<html>");
    EXPECT_TRUE(failure_text(call("admin_list_users")).starts_with("error decoding response body: "));
    tzset();
}

TEST_F(AdminCommands, SilentServerTimesOut)
{
    Fault slow;
    slow.path = "/api/admin/login";
    slow.delay_ms = 16000;
    server->add_fault(slow);
    auto started = std::chrono::steady_clock::now();
    auto text = failure_text(call("admin_login", { { "username", "root" }, { "password", "rootpw" } }));
    EXPECT_EQ(text, "error sending request for url (" + server->base_url() + "/api/admin/login): Timeout was reached");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(16));

    // Without a base URL the address is a bare path.
    state.api_base_url = "";
    EXPECT_TRUE(failure_text(call("admin_login", { { "username", "root" }, { "password", "rootpw" } }))
                    .starts_with("error sending request for url (/api/admin/login): "));
}
