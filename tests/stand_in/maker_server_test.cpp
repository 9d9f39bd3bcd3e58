#include <gtest/gtest.h>
#include <httplib.h>
#include <platform/process.h>
#include <stand_in/maker_server.h>
#include <support/test_env.h>
#include <unistd.h>

using namespace vorlane;
using vorlane::testing::make_temp_dir;
using vorlane::testing::run_invoke;

namespace {

// The standalone program on a free port; the port is its first output line.
struct StandaloneStandIn {
    explicit StandaloneStandIn(const std::filesystem::path& data)
    {
        platform::ProcessOptions options;
        options.program = VORLANE_STAND_IN_PATH;
        options.arguments = { "--port", "0", "--data", data.string() };
        options.standard_error = platform::OutputMode::Inherit;
        auto spawned = platform::Subprocess::spawn(options);
        if (spawned.is_error())
            throw std::runtime_error(spawned.error().message);
        process.emplace(spawned.release_value());
        int fd = process->take_stdout_fd();
        std::string line;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fd);
        port = std::stoi(line);
    }
    ~StandaloneStandIn()
    {
        if (process)
            process->kill_tree();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::optional<platform::Subprocess> process;
    int port = 0;
};

Json post_json(httplib::Client& client, const std::string& path, const Json& body, httplib::Headers headers = {})
{
    auto reply = client.Post(path.c_str(), headers, body.dump(), "application/json");
    if (!reply)
        return nullptr;
    return Json::parse(reply->body, nullptr, false);
}

}

TEST(StandIn, StandaloneSessionsSurviveARestartAndTheToolSignsIn)
{
    auto data = make_temp_dir("stand-in-data");
    std::string token;
    {
        StandaloneStandIn stand_in(data);
        httplib::Client client("127.0.0.1", stand_in.port);
        auto created = post_json(client, "/__stand_in/users", { { "username", "alice" }, { "email", "alice@example.com" }, { "password", "pw" } });
        ASSERT_EQ(created["success"], true) << created.dump();

        vorlane::testing::ScopedHome home;
        auto run = run_invoke({ "login_user", R"({"username":"alice","password":"pw"})" }, {}, { { "API_BASE_URL", stand_in.base_url() } });
        ASSERT_EQ(run.exit_code, 0) << run.err;
        auto reply = Json::parse(run.out);
        std::vector<std::string> keys;
        for (auto& [key, value] : reply.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "success", "message", "user", "token" }));
        EXPECT_EQ(reply["success"], true);
        EXPECT_EQ(reply["user"]["username"], "alice");
        EXPECT_EQ(reply["user"]["email"], "alice@example.com");
        EXPECT_EQ(reply["user"]["role"], "user");
        EXPECT_TRUE(reply["user"]["created_at"].is_number_integer());
        token = reply["token"].get<std::string>();

        // The log of the other process, read through the control endpoint.
        auto log = Json::parse(client.Get("/__stand_in/requests")->body);
        ASSERT_EQ(log.size(), 1u) << log.dump();
        EXPECT_EQ(log[0]["path"], "/api/auth/login");
        EXPECT_EQ(log[0]["body"], R"({"password":"pw","username":"alice"})");
    }
    StandaloneStandIn restarted(data);
    httplib::Client client("127.0.0.1", restarted.port);
    auto models = client.Get("/api/models/all", httplib::Headers { { "Authorization", "Bearer " + token } });
    ASSERT_TRUE(models);
    EXPECT_EQ(models->status, 200) << models->body;
    auto login = post_json(client, "/api/auth/login", { { "password", "pw" }, { "username", "alice" } });
    EXPECT_EQ(login["success"], true) << login.dump();
    auto stale = client.Get("/api/models/all", httplib::Headers { { "Authorization", "Bearer not-a-token" } });
    EXPECT_EQ(stale->status, 401);
}

TEST(StandIn, FaultsThroughTheControlEndpointAndPreflight)
{
    auto data = make_temp_dir("stand-in-data");
    StandaloneStandIn stand_in(data);
    httplib::Client client("127.0.0.1", stand_in.port);
    auto set = post_json(client, "/__stand_in/faults", { { "path", "/api/voices/*" }, { "status", 503 }, { "body", "down" }, { "times", 1 } });
    ASSERT_EQ(set["success"], true);
    auto first = client.Get("/api/voices/system");
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->body, "down");
    auto second = client.Get("/api/voices/system");
    EXPECT_EQ(second->status, 200);

    post_json(client, "/__stand_in/faults", { { "path", "/api/auth/login" }, { "close", true } });
    EXPECT_FALSE(client.Post("/api/auth/login", "{}", "application/json"));
    client.Delete("/__stand_in/faults");
    EXPECT_TRUE(client.Post("/api/auth/login", "{}", "application/json"));

    auto preflight = client.Options("/api/models/all",
        httplib::Headers { { "Origin", "http://127.0.0.1:5173" }, { "Access-Control-Request-Method", "GET" },
            { "Access-Control-Request-Headers", "authorization" } });
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization");
    auto catalogue = client.Get("/api/models/all", httplib::Headers { { "Origin", "http://127.0.0.1:5173" } });
    EXPECT_EQ(catalogue->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
    auto models = Json::parse(catalogue->body);
    for (auto key : { "llm", "tts", "avatar", "asr" })
        EXPECT_TRUE(models[key].is_array()) << key;

    auto unknown = client.Get("/api/nothing/here");
    EXPECT_EQ(unknown->status, 404);
    client.Delete("/__stand_in/requests");
    EXPECT_EQ(Json::parse(client.Get("/__stand_in/requests")->body).size(), 0u);
}

TEST(StandIn, AFixedPortIsHeldByOneStandInAtATime)
{
    stand_in::MakerServer first;
    ASSERT_TRUE(first.start());
    stand_in::MakerServer second;
    EXPECT_FALSE(second.start(first.port()));
    first.stop();
    EXPECT_TRUE(second.start(first.port()));
}
