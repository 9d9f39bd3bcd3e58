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

TEST(StandIn, RecognitionAndLanguageModelAnswersComeFromTheTestsQueues)
{
    stand_in::MakerServer server;
    ASSERT_TRUE(server.start());
    httplib::Client client("127.0.0.1", server.port());
    auto guest = post_json(client, "/api/auth/anonymous", { { "device_id", "stand-in-test-device" } });
    ASSERT_TRUE(guest["token"].is_string()) << guest.dump();
    httplib::Headers signed_in { { "Authorization", "Bearer " + guest["token"].get<std::string>() } };
    auto call = [&](const std::string& path, const Json& body, httplib::Headers headers) {
        auto reply = client.Post(path.c_str(), headers, body.dump(), "application/json");
        return reply ? std::to_string(reply->status) + " " + reply->body : std::string("no reply");
    };
    Json audio = { { "audioBase64", "SUQzBAAA" }, { "durationSeconds", 4 }, { "taskId", "asr-process:1" } };
    Json config = { { "provider", "dashscope" }, { "apiKey", "sk-1" }, { "baseUrl", "https://asr.example" }, { "model", "paraformer-v2" }, { "language", "zh" } };
    Json custom_audio = audio;
    custom_audio["config"] = config;

    post_json(client, "/__stand_in/asr", Json::array({
        { { "text", "大家好" }, { "segments", { { { "start", 0.5 }, { "end", 1.25 }, { "text", "大家好" } } } }, { "units", "ms" } },
        { { "segments", { { { "start", 0.5 }, { "end", 1.25 }, { "text", "好" } } } }, { "shape", "data.result" } },
        { { "text", "只有文字" } },
        { { "status", 401 }, { "code", "InvalidApiKey" }, { "message", "Invalid API-key provided." } },
    }));
    struct Case {
        const char* path;
        Json body;
        bool signed_in;
        std::string reply;
    } recognition[] = {
        { "/api/client/asr/process", audio, false, R"(401 {"success":false,"message":"未登录或登录已过期"})" },
        { "/api/client/asr/process", { { "audioBase64", "" }, { "durationSeconds", 4 } }, true, R"(400 {"success":false,"message":"缺少音频数据"})" },
        { "/api/client/asr/process", { { "audioBase64", "SUQz" } }, true, R"(400 {"success":false,"message":"缺少音频时长"})" },
        { "/api/client/call/asr", audio, true, R"(400 {"success":false,"message":"缺少语音识别配置"})" },
        { "/api/client/asr/process", audio, true, R"(200 {"success":true,"text":"大家好","segments":[{"start":500,"end":1250,"text":"大家好"}]})" },
        { "/api/client/call/asr", custom_audio, true, R"(200 {"success":true,"data":{"result":{"sentences":[{"start":0.5,"end":1.25,"text":"好"}]}}})" },
        { "/api/client/asr/process", audio, true, R"(200 {"success":true,"text":"只有文字"})" },
        { "/api/client/call/asr", custom_audio, true, R"(401 {"success":false,"message":"Invalid API-key provided.","code":"InvalidApiKey"})" },
        { "/api/client/asr/process", audio, true, R"(503 {"success":false,"message":"stand-in: no recognition answer queued"})" },
    };
    for (auto& c : recognition)
        EXPECT_EQ(call(c.path, c.body, c.signed_in ? signed_in : httplib::Headers {}), c.reply) << c.path << " " << c.body.dump();

    Json prompt = { { "prompt", "判断" }, { "maxTokens", 4096 }, { "taskId", "llm:1" } };
    Json custom_prompt = prompt;
    custom_prompt["config"] = config;
    post_json(client, "/__stand_in/llm", Json::array({
        { { "result", "[]" } }, { { "mode", "502" } }, { { "mode", "empty" }, { "status", 504 } }, { { "mode", "non-json" } },
        { { "status", 500 }, { "message", "upstream" } },
    }));
    struct LlmCase {
        const char* path;
        Json body;
        std::string reply;
    } language_model[] = {
        { "/api/client/vendor/call/llm", { { "prompt", "" }, { "maxTokens", 1 } }, R"(400 {"success":false,"message":"缺少 prompt 或 maxTokens"})" },
        { "/api/client/call/llm", prompt, R"(400 {"success":false,"message":"缺少 LLM 配置"})" },
        { "/api/client/vendor/call/llm", prompt, R"(200 {"success":true,"result":"[]"})" },
        { "/api/client/call/llm", custom_prompt, R"(502 {"success":false,"message":"502 Bad Gateway"})" },
        { "/api/client/vendor/call/llm", prompt, "504 " },
        { "/api/client/vendor/call/llm", prompt, "200 <html><body>stand-in gateway page</body></html>" },
        { "/api/client/vendor/call/llm", prompt, R"(500 {"success":false,"message":"upstream"})" },
        { "/api/client/vendor/call/llm", prompt, R"(503 {"success":false,"message":"stand-in: no language-model answer queued"})" },
    };
    for (auto& c : language_model)
        EXPECT_EQ(call(c.path, c.body, signed_in), c.reply) << c.path << " " << c.body.dump();

    // Every request is logged, the refused ones included; a cleared queue answers 503 again.
    EXPECT_EQ(server.requests_to("/api/client/asr/process").size(), 6u);
    post_json(client, "/__stand_in/llm", { { "result", "x" } });
    client.Delete("/__stand_in/llm");
    EXPECT_TRUE(call("/api/client/vendor/call/llm", prompt, signed_in).starts_with("503 "));
}

TEST(StandIn, BackgroundMusicListsTracksAndServesTheirDownloads)
{
    auto data = make_temp_dir("stand-in-data");
    StandaloneStandIn stand_in(data);
    httplib::Client client("127.0.0.1", stand_in.port);
    auto list = client.Get("/api/bgm");
    ASSERT_TRUE(list);
    auto tracks = Json::parse(list->body)["data"];
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["audioUrl"], "/static/bgm/calm.mp3");
    auto audio = client.Get("/api/bgm/bgm-calm/download");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 200);
    EXPECT_EQ(audio->body.substr(0, 4), "RIFF");
    EXPECT_EQ(audio->body.size(), 44u + 4000u);
    EXPECT_EQ(client.Get("/api/bgm/bgm-broken/download")->status, 404);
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

TEST(StandIn, DigitalHumanTasksRunThenEndAsTheTestAsks)
{
    stand_in::MakerServer server;
    ASSERT_TRUE(server.start());
    httplib::Client client("127.0.0.1", server.port());
    auto guest = post_json(client, "/api/auth/anonymous", { { "device_id", "stand-in-test-device" } });
    httplib::Headers signed_in { { "Authorization", "Bearer " + guest["token"].get<std::string>() } };
    Json clip = { { "audioUrl", server.base_url() + "/a.wav" }, { "avatarVideoUrl", server.base_url() + "/v.mp4" }, { "text", "你好" } };
    auto call = [&](const std::string& path, const Json& body, const httplib::Headers& headers) {
        auto reply = client.Post(path.c_str(), headers, body.dump(), "application/json");
        return reply ? std::pair { reply->status, Json::parse(reply->body.empty() ? "null" : reply->body, nullptr, false) } : std::pair { 0, Json() };
    };
    auto set = [&](const Json& settings) { client.Post("/__stand_in/digital-human", settings.dump(), "application/json"); };
    const std::string start = "/api/client/video/generate-digital-human/start", status = "/api/client/video/generate-digital-human/status";

    EXPECT_EQ(call(start, clip, { { "Authorization", "Bearer stale" } }).first, 401);
    EXPECT_EQ(call(status, { { "taskId", "none" } }, signed_in).second["status"], "FAILED");

    struct Case {
        Json settings;
        std::vector<std::string> outcomes; // per poll: HTTP status and the task status, or the video address found
    } cases[] = {
        { Json::object(), { "200 RUNNING", "200 videoUrl" } },
        { { { "mode", "outputs" }, { "runningPolls", 0 }, { "failingPolls", 2 } }, { "502 ", "502 ", "200 outputs" } },
        { { { "mode", "failed" }, { "runningPolls", 0 } }, { "200 FAILED" } },
    };
    for (auto& c : cases) {
        set(c.settings);
        auto [code, started] = call(start, clip, signed_in);
        ASSERT_EQ(code, 200) << started.dump();
        auto id = started["taskId"].get<std::string>();
        EXPECT_EQ(call(status, { { "taskId", id } }, { { "Authorization", "Bearer stale" } }).first, 401);
        for (auto& expected : c.outcomes) {
            auto [poll_code, reply] = call(status, { { "taskId", id } }, signed_in);
            std::string seen = std::to_string(poll_code) + " ";
            if (reply.contains("videoUrl"))
                seen += "videoUrl";
            else if (reply.contains("data"))
                seen += reply["data"]["outputs"][0]["fileUrl"] == server.base_url() + "/static/media/clip.mp4" ? "outputs" : "bad";
            else if (poll_code == 200)
                seen += reply["status"].get<std::string>();
            EXPECT_EQ(seen, expected) << c.settings.dump();
        }
    }
    set({ { "mode", "start-500" } });
    auto broken = client.Post(start.c_str(), signed_in, clip.dump(), "application/json");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500);
    EXPECT_EQ(broken->body, "");
}
