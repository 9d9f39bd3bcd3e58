/*
 * Runs the account commands by name against a loopback server and compares the request that went
 * out, the record or failure text that came back, and the account left in AppState. The fixture
 * starts the server, points the state's base URL at it and creates the user alice, so its tests
 * start with one known user and nobody signed in. Faults installed on the server replace its
 * normal answers, which is how refusals, broken bodies, dropped connections and timeouts are
 * produced. The CurrentAccount tests at the end need no server: they feed stored session texts to
 * the state and check who is signed in afterwards.
 */
#include <arpa/inet.h>
#include <base/log.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <commands/account_session.h>
#include <commands/auth.h>
#include <commands/local_config.h>
#include <gtest/gtest.h>
#include <stand_in/maker_server.h>
#include <state/app_state.h>
#include <support/command_call.h>
#include <support/test_env.h>

using namespace vorlane;
using vorlane::stand_in::Fault;
using vorlane::stand_in::MakerServer;
using vorlane::testing::failure_text;

namespace {

// A port nobody listens on: bound once, then released.
int closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The empty initialiser leaves the port at 0, which asks the kernel to pick a free one. The
    // number is known only after bind, so getsockname has to read it back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // getsockname reads this as the buffer size and then overwrites it, so it must be set before
    // the call.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order. Port 8080 is held as the bytes 1F 90, which a
    // little-endian machine would read as 36895 without the conversion.
    return ntohs(address.sin_port);
}

// gtest builds a new fixture object for each test, so faults, recorded requests and the signed-in
// account do not carry over from one test to the next.
class AccountCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start or that lacks alice.
        ASSERT_TRUE(server.start());
        state.api_base_url = server.base_url();
        // The handle only points at the state, so the state must outlive every call made through
        // it. As neighbouring members of the fixture they live equally long.
        app.state = &state;
        ASSERT_TRUE(server.users().create("alice", "alice@example.com", "pw").has_value());
    }

    // Looks the command up by name in the auth_commands() table, so a test also covers the
    // registered name and the argument names. A failed command comes back as an error in the
    // Result, which failure_text turns into the string to compare.
    Result<Json> call(std::string_view name, const Json& args) { return vorlane::testing::call_module_command(auth_commands(), app, name, args); }

    // Only builds the canned answer. It takes effect when the caller hands it to server.add_fault,
    // and until then further fields such as cut_after can still be set on it.
    Fault reply(const std::string& path, int status, std::string body, std::string type = "application/json")
    {
        Fault fault;
        fault.path = path;
        fault.status = status;
        fault.body = std::move(body);
        fault.content_type = std::move(type);
        return fault;
    }

    MakerServer server;
    AppState state;
    AppHandle app;
};

struct SignInCommand {
    const char* name;
    const char* path;
    Json args;
};

// Tests pick rows by position: 0 is login, 1 register, 2 the guest account, 3 binding. Add new
// rows at the end, or the indexes in the case tables below will point at the wrong command.
const SignInCommand sign_in_commands[] = {
    { "login_user", "/api/auth/login", { { "username", "alice" }, { "password", "pw" } } },
    { "register_user", "/api/auth/register", { { "username", "bob" }, { "email", "bob@example.com" }, { "password", "pw" } } },
    { "ensure_anonymous_account", "/api/auth/anonymous", { { "deviceId", "device-0001" } } },
    { "bind_guest_account", "/api/auth/bind", { { "token", "t" }, { "username", "bob" }, { "email", "bob@example.com" }, { "password", "pw" } } },
};

// capture_log is a plain function with no object to write to, so the lines go to a namespace-level
// vector. Each view is copied into an owned string, because the logger's buffer need not outlive
// the call.
std::vector<std::string> captured_log;
void capture_log(std::string_view line) { captured_log.emplace_back(line); }

}

TEST_F(AccountCommands, LoginSendsTheRequestAndRemembersTheAccount)
{
    // The filter is opened to trace so that the search for secrets below also sees the detailed
    // lines. Sink and filter are set again before the first ASSERT, which could otherwise leave
    // the test early with the capture still installed.
    log::set_filter("trace");
    log::set_sink_for_testing(capture_log);
    // This local variable hides the fixture's reply() helper for the rest of the test.
    auto reply = call("login_user", { { "username", "alice" }, { "password", "pw" } });
    log::set_sink_for_testing(nullptr);
    log::set_filter("warn");
    ASSERT_TRUE(reply.has_value()) << reply.error().message;

    auto requests = server.requests_to("/api/auth/login");
    // Must be fatal: the next line indexes the first request, and a second one would mean that the
    // login was repeated.
    ASSERT_EQ(requests.size(), 1u);
    auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    // The body is compared byte for byte. Its keys are in alphabetical order, password before
    // username, although the arguments were given the other way round.
    EXPECT_EQ(sent.body, R"({"password":"pw","username":"alice"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "*/*");
    // These headers must be absent, not merely empty. Authorization is missing because a login has
    // no token yet.
    EXPECT_FALSE(sent.header("User-Agent"));
    EXPECT_FALSE(sent.header("Accept-Encoding"));
    EXPECT_FALSE(sent.header("Authorization"));

    auto& record = reply.value();
    // Unlike the sorted request body, the reply has a fixed field order of its own. Collecting the
    // keys in a vector checks names and order together, so an added, dropped or moved field fails
    // here.
    std::vector<std::string> keys;
    for (auto& [key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "success", "message", "user", "token" }));
    EXPECT_EQ(record["user"]["username"], "alice");
    std::vector<std::string> user_keys;
    for (auto& [key, value] : record["user"].items())
        user_keys.push_back(key);
    EXPECT_EQ(user_keys, (std::vector<std::string> { "_id", "username", "email", "created_at", "role" }));

    auto account = state.current_account();
    ASSERT_TRUE(account);
    // The token handed to the caller and the one kept in the state must be the same, since later
    // commands take theirs from the state.
    EXPECT_EQ(account->token, record["token"].get<std::string>());
    EXPECT_EQ(account->username, "alice");
    EXPECT_EQ(account->id, record["user"]["_id"].get<std::string>());
    for (auto& line : captured_log) {
        EXPECT_EQ(line.find(account->token), std::string::npos) << line;
        // The password is searched for with its quotes, the form it has inside a JSON body, so a
        // logged request body would be caught.
        EXPECT_EQ(line.find("\"pw\""), std::string::npos) << line;
    }

    // A refusal at status 200 is a reply, not a failure, and signs nobody in.
    state.set_current_account(std::nullopt);
    // The account from the first login was cleared just above. Without that, the last check of
    // this test would find alice and could not tell whether the refused call had signed anyone in.
    auto refused = call("login_user", { { "username", "alice" }, { "password", "wrong" } });
    ASSERT_TRUE(refused.has_value());
    // User and token stay in the record as null instead of being left out, so a caller finds the
    // same four fields after a refusal as after a success.
    EXPECT_EQ(refused.value().dump(), R"({"success":false,"message":"用户名或密码错误","user":null,"token":null})");
    EXPECT_FALSE(state.current_account());
}

TEST_F(AccountCommands, SignInFailureTexts)
{
    auto base = server.base_url();
    // Each of these characters takes three bytes in UTF-8, so the body has 3000 bytes and the
    // expected preview 300 characters, or 900 bytes. The limit therefore counts characters: a cut
    // at 300 bytes would leave only 100 of them.
    std::string long_body;
    for (int i = 0; i < 1000; ++i)
        long_body += "错";
    std::string long_preview;
    for (int i = 0; i < 300; ++i)
        long_preview += "错";
    // The rows fix an order of checks: first the status, then an empty body, then the JSON syntax,
    // then the required fields. A body of nothing but white space counts as empty. Bodies quoted
    // after an error status are trimmed, so " busy " becomes "busy", while the HTML page that does
    // not parse is quoted with its final newline.
    struct Case {
        // Index into sign_in_commands. The guest command, row 2, differs from login in one rule: a
        // reply with success false is a failure. Its text is the trimmed message, or a fixed
        // sentence when the message is blank.
        size_t command;
        std::optional<Fault> fault;
        std::string expected;
    } cases[] = {
        { 0, reply("/api/auth/login", 401, "  {\"success\":false,\"message\":\"bad\"}\n"),
            "Login request failed: 401 Unauthorized " + base + "/api/auth/login: {\"success\":false,\"message\":\"bad\"}" },
        { 0, reply("/api/auth/login", 500, ""), "Login request failed: 500 Internal Server Error " + base + "/api/auth/login: " },
        { 0, reply("/api/auth/login", 599, "x"), "Login request failed: 599 <unknown status code> " + base + "/api/auth/login: x" },
        { 0, reply("/api/auth/login", 502, long_body), "Login request failed: 502 Bad Gateway " + base + "/api/auth/login: " + long_preview },
        { 0, reply("/api/auth/login", 200, " \r\n\t "), "Login endpoint returned an empty response: " + base + "/api/auth/login" },
        { 0, reply("/api/auth/login", 200, "<html>\n x</html>\n", "text/html"),
            "Invalid login response from " + base
                + "/api/auth/login: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<': <html>\n x</html>\n" },
        { 0, reply("/api/auth/login", 200, R"({"success":true})"),
            "Invalid login response from " + base + "/api/auth/login: missing field `message`: {\"success\":true}" },
        { 1, reply("/api/auth/register", 502, "gw"), "Register request failed: 502 Bad Gateway " + base + "/api/auth/register: gw" },
        { 1, reply("/api/auth/register", 200, ""), "Register endpoint returned an empty response: " + base + "/api/auth/register" },
        { 1, reply("/api/auth/register", 200, R"({"success":true})"),
            "Invalid register response from " + base + "/api/auth/register: missing field `message`: {\"success\":true}" },
        { 2, reply("/api/auth/anonymous", 500, " busy "), "游客账户初始化失败: 500 Internal Server Error " + base + "/api/auth/anonymous: busy" },
        { 2, reply("/api/auth/anonymous", 200, " "), "游客账户接口返回空响应: " + base + "/api/auth/anonymous" },
        { 2, reply("/api/auth/anonymous", 200, R"({"success":true})"), "游客账户响应解析失败: missing field `message`: {\"success\":true}" },
        { 2, reply("/api/auth/anonymous", 200, R"({"success":false,"message":"  "})"), "游客账户初始化失败" },
        { 2, reply("/api/auth/anonymous", 200, R"({"success":false,"message":" 设备 已封禁 "})"), "设备 已封禁" },
        { 3, reply("/api/auth/bind", 401, "no"), "绑定请求失败: 401 Unauthorized " + base + "/api/auth/bind: no" },
        { 3, reply("/api/auth/bind", 200, ""), "绑定接口返回空响应: " + base + "/api/auth/bind" },
        { 3, reply("/api/auth/bind", 200, "[]"), "绑定响应解析失败: invalid type: sequence, expected struct LoginResponse: []" },
    };
    for (auto& c : cases) {
        // Several rows use the same path, so the fault of the previous row has to go before the
        // next one is added.
        server.clear_faults();
        if (c.fault)
            server.add_fault(*c.fault);
        auto& command = sign_in_commands[c.command];
        EXPECT_EQ(failure_text(call(command.name, command.args)), c.expected) << command.name;
    }
    // Holds after all rows together: none of these replies, not even the ones at status 200, may
    // leave an account behind.
    EXPECT_FALSE(state.current_account());
}

TEST_F(AccountCommands, TransportFailures)
{
    // The server accepts the connection and closes it without an answer. The pattern covers all
    // paths under /api/, and clear_faults removes it again before the next part.
    Fault close;
    close.path = "/api/*";
    close.close = true;
    server.add_fault(close);
    auto base = server.base_url();
    EXPECT_EQ(failure_text(call("login_user", sign_in_commands[0].args)),
        "error sending request for url (" + base + "/api/auth/login): Server returned nothing (no headers, no data)");

    // Headers, then the connection drops inside the body.
    server.clear_faults();
    auto cut = reply("/api/auth/login", 200, R"({"success":true,"message":"ok"})");
    // The status has already arrived when the connection drops, so the failure text speaks of
    // reading the response and not of sending the request. Only the start is compared, because the
    // rest is the transport's own wording.
    cut.cut_after = 5;
    server.add_fault(cut);
    auto read_failure = failure_text(call("login_user", sign_in_commands[0].args));
    EXPECT_TRUE(read_failure.starts_with("Failed to read response from " + base + "/api/auth/login: ")) << read_failure;

    // Here nothing accepts the connection at all. The text has the same opening as for the dropped
    // connection, and again only the part before the transport's wording is compared.
    state.api_base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    auto refused = failure_text(call("login_user", sign_in_commands[0].args));
    EXPECT_TRUE(refused.starts_with("error sending request for url (" + state.api_base_url + "/api/auth/login): ")) << refused;
    // The guest command puts its own "network unavailable" text in front of the transport error,
    // where login passes the error on unchanged.
    auto guest = failure_text(call("ensure_anonymous_account", sign_in_commands[2].args));
    EXPECT_TRUE(guest.starts_with("游客账户初始化失败（网络不可用）: error sending request for url (")) << guest;
    EXPECT_TRUE(failure_text(call("test_mongodb", Json::object())).starts_with("API Middle Layer unreachable: ")) << "down";

    // Without a base URL the address is only the path, which cannot be sent.
    state.api_base_url = "";
    // The text is searched for and not expected at the start, because the guest command has its
    // own prefix before it. The other commands are held to the same address rule.
    for (auto& command : sign_in_commands) {
        auto text = failure_text(call(command.name, command.args));
        EXPECT_NE(text.find("error sending request for url (/api/auth/"), std::string::npos) << command.name << ": " << text;
    }
    EXPECT_TRUE(failure_text(call("test_mongodb", Json::object())).starts_with("API Middle Layer unreachable: error sending request for url (/api/auth/login)"));
    EXPECT_TRUE(failure_text(call("change_password", { { "email", "e" }, { "oldPassword", "a" }, { "newPassword", "b" } }))
                    .starts_with("error sending request for url (/api/auth/change-password)"));
}

TEST_F(AccountCommands, SilentServerTimesOutAfterFifteenSeconds)
{
    Fault slow;
    slow.path = "/api/auth/login";
    // One second more than the client's limit of fifteen, so the answer would come just too late.
    slow.delay_ms = 16000;
    server.add_fault(slow);
    auto started = std::chrono::steady_clock::now();
    auto text = failure_text(call("login_user", sign_in_commands[0].args));
    // steady_clock does not jump when the system time is changed, so the measured wait is real
    // elapsed time.
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(text, "error sending request for url (" + server.base_url() + "/api/auth/login): Timeout was reached");
    EXPECT_GE(waited, std::chrono::seconds(14));
    // Below 16 seconds shows that the client gave up by itself and did not wait for the late
    // answer. The lower bound of 14 leaves a second of slack under the limit.
    EXPECT_LT(waited, std::chrono::seconds(16));
}

TEST_F(AccountCommands, EveryCallGivesUpOnASilentServer)
{
    Fault silent;
    silent.path = "/api/*";
    // Longer than the 20 second limit of the slowest call in the table. If a limit is raised above
    // 21 seconds, this delay has to grow with it, or the call will receive an answer.
    silent.delay_ms = 21000;
    server.add_fault(silent);
    auto base = server.base_url();
    // Builds the part of the text that is common to all six calls. The guest, reachability and
    // relay rows add their own prefix, and the relay therefore names its address twice.
    auto timed_out = [&](const std::string& path) { return "error sending request for url (" + base + path + "): Timeout was reached"; };
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    } cases[] = {
        { "register_user", sign_in_commands[1].args, timed_out("/api/auth/register") },
        { "ensure_anonymous_account", sign_in_commands[2].args, "游客账户初始化失败（网络不可用）: " + timed_out("/api/auth/anonymous") },
        { "bind_guest_account", sign_in_commands[3].args, timed_out("/api/auth/bind") },
        { "change_password", { { "email", "e" }, { "oldPassword", "a" }, { "newPassword", "b" } }, timed_out("/api/auth/change-password") },
        { "test_mongodb", Json::object(), "API Middle Layer unreachable: " + timed_out("/api/auth/login") },
        // The catalogue relay waits 20 s.
        { "client_api_get_json", { { "path", "voices/system" } },
            "Direct API request failed for " + base + "/api/voices/system: " + timed_out("/api/voices/system") },
    };
    // Sized in advance so that each thread writes to its own element and the vector never grows
    // while they run.
    std::vector<std::string> texts(std::size(cases));
    std::vector<std::thread> calls;
    // The calls run side by side, so the test lasts about as long as the longest wait and not the
    // sum of six. The index is captured by value because the loop changes it; everything else is
    // captured by reference and lives until the joins.
    for (size_t i = 0; i < std::size(cases); ++i)
        calls.emplace_back([&, i] { texts[i] = failure_text(call(cases[i].command, cases[i].args)); });
    // Every thread is joined before a text is read. The join makes the written strings visible
    // here, and destroying a thread that was not joined would end the program.
    for (auto& thread : calls)
        thread.join();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(texts[i], cases[i].expected) << cases[i].command;
}

TEST_F(AccountCommands, GuestDeviceIdsAndBinding)
{
    // The id is trimmed first and must then have 8 to 64 bytes. "abcdefg" has 7 after trimming and
    // is refused, "abcdefgh" has 8 and is sent without its tab and space. The last row has only 22
    // characters, but at three bytes each that makes 66, so it is refused too.
    struct Case {
        std::string device;
        bool sent;
        std::string body;
    } cases[] = {
        { "  abcdefg  ", false, "" },
        { "\tabcdefgh ", true, R"({"device_id":"abcdefgh"})" },
        { std::string(64, 'a'), true, R"({"device_id":")" + std::string(64, 'a') + "\"}" },
        { std::string(65, 'a'), false, "" },
        { [] { std::string s; for (int i = 0; i < 22; ++i) s += "设"; return s; }(), false, "" },
    };
    for (auto& c : cases) {
        // The server keeps its list of requests across rows, so it is emptied for the count of
        // one, or none, to refer to this row alone.
        server.clear_requests();
        auto result = call("ensure_anonymous_account", { { "deviceId", c.device } });
        auto requests = server.requests_to("/api/auth/anonymous");
        if (!c.sent) {
            EXPECT_EQ(failure_text(result), "设备标识无效，无法创建游客账户") << c.device;
            // A refused id must be stopped before anything is sent, so the text alone is not
            // enough.
            EXPECT_TRUE(requests.empty()) << c.device;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.device << ": " << result.error().message;
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, c.body);
    }

    // The guest reply signs the guest in; binding keeps the account and
    // sends the trimmed token.
    auto guest = call("ensure_anonymous_account", { { "deviceId", "device-guest-1" } });
    ASSERT_TRUE(guest.has_value());
    auto guest_token = guest.value()["token"].get<std::string>();
    EXPECT_EQ(state.current_token(), guest_token);
    EXPECT_TRUE(guest.value()["user"]["email"].get<std::string>().ends_with(stand_in::guest_email_suffix));

    server.clear_requests();
    // Trimming leaves an empty token, which is reported as an expired sign-in.
    EXPECT_EQ(failure_text(call("bind_guest_account", { { "token", " \t " }, { "username", "g" }, { "email", "g@x.io" }, { "password", "p" } })),
        "登录状态已失效，请重新登录");
    // Looks at all paths, not just the bind address: the blank token must cause no traffic
    // whatever.
    EXPECT_TRUE(server.requests().empty());

    // The token comes with spaces and a newline around it, and the header below must carry it
    // without them. The empty invite code is sent as an empty string, while the null in the
    // register test is sent as null.
    auto bound = call("bind_guest_account",
        { { "token", "  " + guest_token + "\n" }, { "username", "gina" }, { "email", "gina@example.com" }, { "password", "pw2" }, { "inviteCode", "" } });
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    auto sent = server.requests_to("/api/auth/bind");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + guest_token);
    EXPECT_EQ(sent[0].body, R"({"email":"gina@example.com","invite_code":"","password":"pw2","username":"gina"})");
    // Binding turns the guest into a named user under the same id; only the name, address and
    // token in the state follow the new reply.
    EXPECT_EQ(bound.value()["user"]["_id"], guest.value()["user"]["_id"]);
    EXPECT_EQ(state.current_account()->username, "gina");
    EXPECT_EQ(state.current_token(), bound.value()["token"].get<std::string>());
}

TEST_F(AccountCommands, RegisterAndChangePassword)
{
    // An explicit null invite code stays in the body as null and is not dropped, as the comparison
    // of the sent text shows.
    auto registered = call("register_user", { { "username", "bob" }, { "email", "bob@example.com" }, { "password", "pw" }, { "inviteCode", nullptr } });
    ASSERT_TRUE(registered.has_value()) << registered.error().message;
    auto sent = server.requests_to("/api/auth/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"email":"bob@example.com","invite_code":null,"password":"pw","username":"bob"})");
    EXPECT_EQ(state.current_account()->email, "bob@example.com");

    auto changed = call("change_password", { { "email", "bob@example.com" }, { "oldPassword", "pw" }, { "newPassword", "new" } });
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_EQ(changed.value().dump(), R"({"success":true,"message":"密码修改成功"})");
    // The camel-case argument names become snake case on the wire, and the keys are sorted, so
    // new_password comes before old_password.
    EXPECT_EQ(server.requests_to("/api/auth/change-password")[0].body, R"({"email":"bob@example.com","new_password":"new","old_password":"pw"})");

    // A refusal at 400 passes through; an HTML page does not read.
    auto refused = call("change_password", { { "email", "bob@example.com" }, { "oldPassword", "pw" }, { "newPassword", "x" } });
    // The password was changed from "pw" to "new" above, so giving "pw" as the old one is now
    // wrong, and the server refuses.
    EXPECT_EQ(refused.value().dump(), R"({"success":false,"message":"原密码错误"})");
    server.add_fault(reply("/api/auth/change-password", 500, "<html>down</html>", "text/html"));
    // The text reports the unreadable body and not the status 500, since this command decodes the
    // reply whatever its status is.
    EXPECT_TRUE(failure_text(call("change_password", { { "email", "e" }, { "oldPassword", "a" }, { "newPassword", "b" } }))
                    .starts_with("error decoding response body: parse error"));

    // The reachability test takes any reply.
    server.add_fault(reply("/api/auth/login", 404, "nope"));
    // A 404 still proves that something answered. Only a transport failure, as in
    // TransportFailures, makes this command fail.
    EXPECT_EQ(call("test_mongodb", Json::object()).value(), "API Middle Layer is reachable.");
    EXPECT_EQ(server.requests_to("/api/auth/login").back().method, "GET");
}

TEST(CurrentAccount, RestoredFromTheStoredSession)
{
    // A session counts only when isLoggedIn is the boolean true and the token is not empty; the
    // string "true" is not enough. A missing user does not prevent the sign-in, it only leaves the
    // name empty.
    struct Case {
        const char* config;
        const char* username; // null when no session
    } cases[] = {
        { R"({"auth":{"isLoggedIn":true,"token":"tok"},"user":{"id":"1","username":"amy","email":"a@x","role":"designer"}})", "amy" },
        { R"({"auth":{"isLoggedIn":true,"token":"tok"}})", "" },
        { R"({"auth":{"isLoggedIn":false,"token":"tok"},"user":{"username":"amy"}})", nullptr },
        { R"({"auth":{"isLoggedIn":true,"token":""},"user":{"username":"amy"}})", nullptr },
        { R"({"auth":{"isLoggedIn":"true","token":"tok"}})", nullptr },
        { R"({"user":{"username":"amy"}})", nullptr },
        { R"("text")", nullptr },
    };
    for (auto& c : cases) {
        auto account = account_from_local_config(Json::parse(c.config));
        // Null and the empty string mean different things in the table: null expects no account,
        // "" expects an account without a name.
        if (!c.username) {
            EXPECT_FALSE(account) << c.config;
            continue;
        }
        ASSERT_TRUE(account) << c.config;
        EXPECT_EQ(account->username, c.username);
        EXPECT_EQ(account->token, "tok");
    }
    auto amy = account_from_local_config(Json::parse(cases[0].config));
    EXPECT_EQ(amy->id, "1");
    EXPECT_EQ(amy->role, "designer");
}

TEST(CurrentAccount, FollowsTheSavedSession)
{
    AppState state;
    // The values are id, username, email, role and token, in this order.
    state.set_current_account(CurrentAccount { "1", "amy", "a@x", "user", "tok" });
    state.set_admin_role_for("amy", "admin");
    follow_saved_session(state, "not json");
    // Text that cannot be parsed says nothing about the session, so the account has to stay.
    EXPECT_EQ(state.current_token(), "tok");
    follow_saved_session(state, R"({"auth":{"isLoggedIn":true,"token":"tok"},"user":{"username":"amy"}})");
    // The saved record has the same token but no id. That the id is still "1" shows that the
    // account was kept and not rebuilt from the record, and the admin role survives with it.
    EXPECT_EQ(state.current_account()->id, "1");
    EXPECT_EQ(state.admin_role(), "admin");
    // The page's sign-out: the session is emptied and saved.
    follow_saved_session(state, R"({"auth":{"isLoggedIn":false,"token":""},"user":{"id":"","username":""}})");
    EXPECT_FALSE(state.current_account());
    // The admin role belongs to the signed-in account, so it has to go together with it.
    EXPECT_FALSE(state.admin_role());
}


TEST(CurrentAccount, RestoredAtStartFromTheProtectedConfiguration)
{
    vorlane::testing::ScopedHome home;
    AppState state;
    AppHandle app;
    app.state = &state;
    // With no stored configuration the call must simply leave the state empty.
    restore_current_account(app); // nothing stored yet
    EXPECT_FALSE(state.current_account());

    auto saved = save_local_config_text(app, R"({"auth":{"isLoggedIn":true,"token":"stored-token"},"user":{"id":"7","username":"amy","email":"a@x","role":"user"}})");
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    restore_current_account(app);
    ASSERT_TRUE(state.current_account());
    EXPECT_EQ(state.current_account()->username, "amy");
    EXPECT_EQ(state.current_token(), "stored-token");

    // A sign-in of this process wins over the stored session.
    state.set_current_account(CurrentAccount { "8", "bob", "b@x", "user", "fresh" });
    // The store still holds "stored-token" for amy while the state holds "fresh" for bob.
    // Restoring only fills an empty state, so bob stays.
    restore_current_account(app);
    EXPECT_EQ(state.current_token(), "fresh");
}

TEST(CurrentAccount, SavingASignedOutRecordSignsOut)
{
    vorlane::testing::ScopedHome home;
    AppState state;
    AppHandle app;
    app.state = &state;
    state.set_current_account(CurrentAccount { "7", "amy", "a@x", "user", "tok" });
    state.set_admin_role_for("amy", "admin");
    // Goes through the registered command and not the function behind it, because the effect on
    // the signed-in account is part of what the page relies on when it saves.
    auto save = [&](const char* config) {
        return vorlane::testing::call_module_command(local_config_commands(), app, "save_local_config", { { "configJson", config } });
    };
    // Saving the session that is already active must not disturb it, so the admin role is still
    // there before the sign-out is tried.
    ASSERT_TRUE(save(R"({"auth":{"isLoggedIn":true,"token":"tok"},"user":{"id":"7","username":"amy"}})").has_value());
    EXPECT_EQ(state.admin_role(), "admin");
    ASSERT_TRUE(save(R"({"auth":{"isLoggedIn":false,"token":""},"user":{"id":"","username":""}})").has_value());
    EXPECT_FALSE(state.current_account());
    EXPECT_FALSE(state.admin_role());
}
