#include <commands/auth.h>
#include <gtest/gtest.h>
#include <stand_in/maker_server.h>
#include <state/app_state.h>
#include <support/command_call.h>

using namespace vorlane;
using vorlane::stand_in::Fault;
using vorlane::stand_in::MakerServer;
using vorlane::testing::failure_text;

namespace {

class RelayCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        state.api_base_url = server.base_url();
        app.state = &state;
    }

    Result<Json> call(std::string_view name, const Json& args) { return vorlane::testing::call_module_command(auth_commands(), app, name, args); }

    void answer(const std::string& path, int status, std::string body)
    {
        // Dropping the earlier faults first leaves one prepared reply at a time, so a table row is
        // not answered with the previous row's body. The request log is left alone.
        server.clear_faults();
        Fault fault;
        fault.path = path;
        fault.status = status;
        fault.body = std::move(body);
        server.add_fault(fault);
    }

    MakerServer server;
    AppState state;
    AppHandle app;
};

}

TEST_F(RelayCommands, PathsAreNormalisedAndChecked)
{
    struct Case {
        const char* command;
        const char* path;
        const char* sent; // null when refused
    } cases[] = {
        { "client_api_get_json", " /voices/system", "/api/voices/system" },
        { "client_api_get_json", "//voices/system", "/api/voices/system" },
        { "client_api_get_json", "avatars/system ", "/api/avatars/system" },
        { "client_api_get_json", "Voices/System", nullptr },
        { "client_api_get_json", "voices/system/", nullptr },
        { "client_api_get_json", "voices/system/../../admin/users", nullptr },
        { "client_api_post_json", "/client/video/generate-digital-human/start", "/api/client/video/generate-digital-human/start" },
        { "client_api_post_json", "client/video/generate-digital-human/status/extra", nullptr },
    };
    for (auto& c : cases) {
        server.clear_requests();
        auto result = call(c.command, { { "path", c.path }, { "body", Json::object({ { "task_id", "t" } }) } });
        auto requests = server.requests();
        if (!c.sent) {
            // The refused rows have no outer blanks or leading slashes, so the path as written is
            // also the normalised form that the message quotes.
            std::string normalised = c.path;
            EXPECT_EQ(failure_text(result), "Unsupported client API path: " + normalised) << c.path;
            EXPECT_TRUE(requests.empty()) << c.path;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().message;
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.sent);
        EXPECT_FALSE(requests[0].header("Authorization"));
    }
    // The base URL may already end in /api.
    state.api_base_url = server.base_url() + "/api//";
    server.clear_requests();
    ASSERT_TRUE(call("client_api_get_json", { { "path", "voices/system" } }).has_value());
    // Plain joining would have asked for /api///api/voices/system; the base loses its trailing
    // slashes and its own /api before the path is added.
    EXPECT_EQ(server.requests()[0].path, "/api/voices/system");
}

TEST_F(RelayCommands, RepliesAndFailureTexts)
{
    auto get_url = server.base_url() + "/api/voices/system";
    auto post_path = std::string("/api/client/video/generate-digital-human");
    auto post_url = server.base_url() + post_path;
    auto get = [&] { return call("client_api_get_json", { { "path", "voices/system" } }); };
    auto post = [&](Json body = Json::object()) { return call("client_api_post_json", { { "path", "client/video/generate-digital-human" }, { "body", body } }); };

    // Values of any shape pass; object keys come out in ascending order.
    answer("/api/voices/system", 200, R"({"z":1,"a":{"y":2,"b":3}})");
    EXPECT_EQ(get().value().dump(), R"({"a":{"b":3,"y":2},"z":1})");
    for (auto body : { "[1,2]", "42", "\"text\"" }) {
        answer(post_path, 200, body);
        EXPECT_EQ(post().value().dump(), body);
    }

    // The message quotes the first 300 characters of the body, leading blanks included: here two
    // spaces and 298 of the 400 x.
    std::string long_body = "  " + std::string(400, 'x');
    std::string html = "<html>" + std::string(600, 'h') + "</html>";
    // An empty GET reply fails as JSON, while a POST reports an empty reply before it looks at the
    // status: the 502 row with only blanks is "empty", not "failed". The 500 row has a body and so
    // gets the status message.
    struct Case {
        bool is_post;
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        { false, 200, "", "Invalid JSON response from " + get_url + ": " },
        { false, 404, long_body, "Direct API request failed: 404 Not Found " + get_url + ": " + long_body.substr(0, 300) },
        { false, 599, "", "Direct API request failed: 599 <unknown status code> " + get_url + ": " },
        { true, 200, "", "API POST request returned empty response: 200 OK " + post_url },
        { true, 502, " \n", "API POST request returned empty response: 502 Bad Gateway " + post_url },
        { true, 500, "boom", "API POST request failed: 500 Internal Server Error " + post_url + ": boom" },
        { true, 200, html, "Invalid JSON response from " + post_url + " (HTTP 200 OK): " },
    };
    for (auto& c : cases) {
        answer(c.is_post ? post_path : "/api/voices/system", c.status, c.body);
        auto text = failure_text(c.is_post ? post() : get());
        // Only the start is compared, because the JSON parser's own text follows in some rows.
        EXPECT_TRUE(text.starts_with(c.expected)) << text;
        if (c.body == html) {
            // The quoted part stops after 500 characters: the 6 of the opening tag and 494 of the
            // 600 h, so the closing tag is cut off.
            EXPECT_TRUE(text.ends_with(" (" + html.substr(0, 500) + ")")) << text;
        }
        if (c.status == 404) {
            EXPECT_EQ(text, c.expected);
        }
    }

    // The body goes out compact with sorted keys; null is a body too.
    server.clear_faults();
    server.clear_requests();
    ASSERT_TRUE(call("client_api_post_json", { { "path", "client/video/generate-digital-human/status" }, { "body", Json::parse(R"({"task_id":"t","a":[{"z":1,"b":2}]})") } })
                    .has_value());
    // answer() clears faults but not requests, so the first POST is still in the log and two
    // requests are expected below.
    answer(post_path, 200, "{}");
    ASSERT_TRUE(post(nullptr).has_value());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"a":[{"b":2,"z":1}],"task_id":"t"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].body, "null");

    state.api_base_url = "";
    // These texts name the bare path, where the failures above quote the full URL.
    EXPECT_TRUE(failure_text(get()).starts_with("Direct API request failed for /api/voices/system: ")) << failure_text(get());
    EXPECT_TRUE(failure_text(post()).starts_with("API POST request failed for /api/client/video/generate-digital-human: "));
}
