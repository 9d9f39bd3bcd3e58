#include <gtest/gtest.h>
#include <httplib.h>
#include <stand_in/maker_server.h>

using namespace vorlane;

namespace {

struct CloneServer {
    CloneServer()
    {
        EXPECT_TRUE(server.start());
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        client->set_read_timeout(30);
        // The device id is fixed, but each fixture asks its own server, so the tests share no
        // guest account through it.
        auto guest = client->Post("/api/auth/anonymous", Json { { "device_id", "clone-routes-test" } }.dump(), "application/json");
        EXPECT_TRUE(guest && guest->status == 200);
        headers = { { "Authorization", "Bearer " + Json::parse(guest->body)["token"].get<std::string>() } };
    }

    // Deletes the earlier settings before it posts the new ones, so a scenario names just what it
    // needs. ASSERT_TRUE leaves only this function: after a failure here the calling test still
    // runs on.
    void set(const Json& settings)
    {
        client->Delete("/__stand_in/voice-clone");
        auto reply = client->Post("/__stand_in/voice-clone", settings.dump(), "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
    }

    // Gives status 0 and a null body when no reply came at all. A body that is not JSON becomes a
    // discarded value instead of an exception, so the caller can still check the status.
    std::pair<int, Json> post(const std::string& path, const Json& body)
    {
        auto reply = client->Post(path, headers, body.dump(), "application/json");
        if (!reply)
            return { 0, nullptr };
        return { reply->status, Json::parse(reply->body, nullptr, false) };
    }

    // Starts a job and polls it until it stops answering RUNNING; the replies in order.
    std::vector<std::pair<int, Json>> run_job()
    {
        auto [status, started] = post("/api/client/voice/clone-dialect/start",
            { { "configId", "cfg-yue" }, { "refText", "你好" }, { "targetText", "大家好" }, { "audioBase64", "UklGRiQAAABXQVZF" }, { "styleId", "warm" } });
        EXPECT_EQ(status, 200) << started.dump();
        // The server can be set to name the id either way, as the first scenario does with
        // taskIdKey; the status request below sends it as taskId in both cases.
        auto id = started.contains("taskId") ? started["taskId"] : started["task_id"];
        std::vector<std::pair<int, Json>> replies { { status, started } };
        // Eight polls at most, so a job that never ends cannot hang the test. A reply other than
        // 200 does not stop the loop, which is how retryable failures get polled past.
        for (int round = 0; round < 8; ++round) {
            auto reply = post("/api/client/voice/clone-dialect/status", { { "taskId", id }, { "configId", "cfg-yue" }, { "batchId", started["batchId"] } });
            replies.push_back(reply);
            if (reply.first == 200 && reply.second.value("status", "") != "RUNNING")
                break;
        }
        return replies;
    }

    // Declared before the client, so it is destroyed after it.
    stand_in::MakerServer server;
    std::unique_ptr<httplib::Client> client;
    httplib::Headers headers;
};

}

TEST(VoiceCloneRoutes, JobsEndInEachOfTheirForms)
{
    CloneServer clone;
    auto listed = clone.client->Get("/api/client/voice/clone-dialect/configs", clone.headers);
    ASSERT_TRUE(listed && listed->status == 200);
    EXPECT_EQ(Json::parse(listed->body)["configs"][0]["id"], "cfg-yue");
    EXPECT_EQ(clone.client->Get("/api/client/voice/clone-dialect/configs")->status, 401);

    // One round means that the first poll, replies[1], still says RUNNING and a later one carries
    // the result; replies[0] is the reply to the start.
    clone.set({ { "rounds", 1 }, { "taskIdKey", "task_id" }, { "postProcess", { { "trimSec", 2 } } } });
    auto replies = clone.run_job();
    EXPECT_TRUE(replies[0].second.contains("task_id"));
    EXPECT_EQ(replies[1].second["status"], "RUNNING");
    EXPECT_EQ(replies.back().second["postProcess"]["trimSec"], 2);
    // The audio URL is absolute. Cutting off the base URL leaves the path, which is what a client
    // already bound to the host takes.
    auto audio = clone.client->Get(replies.back().second["audioUrl"].get<std::string>().substr(clone.server.base_url().size()));
    ASSERT_TRUE(audio && audio->status == 200);
    EXPECT_EQ(audio->body.substr(0, 4), "RIFF");

    clone.set({ { "rounds", 0 }, { "result", "segmentUrls" }, { "retryable", 2 }, { "merge", { { "headTrimMs", 40 } } } });
    replies = clone.run_job();
    // The start, two retryable failures and the final answer make four. The assertion also guards
    // the fixed indexes below.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[1].first, 500);
    EXPECT_EQ(replies[1].second["retryable"], true);
    EXPECT_EQ(replies[3].second["segmentUrls"].size(), 3u);
    EXPECT_EQ(replies[3].second["merge"]["headTrimMs"], 40);

    clone.set({ { "rounds", 0 }, { "endStatus", "cancelled" }, { "message", "任务已取消" } });
    replies = clone.run_job();
    EXPECT_EQ(replies.back().second["status"], "cancelled");
    EXPECT_EQ(replies.back().second["message"], "任务已取消");
}

TEST(VoiceCloneRoutes, EnrollmentReadsTheMultipartForm)
{
    CloneServer clone;
    // Each item is name, content, file name and content type; plain fields leave the last two
    // empty. The audio is 64 letters and no real recording, yet the enrollment is expected to
    // succeed.
    httplib::MultipartFormDataItems form {
        { "name", "我的声音", "", "" }, { "referenceText", "你好", "", "" }, { "aliyunVoiceId", "", "", "" },
        { "targetModel", "qwen3-tts-vc-2026-01-22", "", "" }, { "audio", std::string(64, 'a'), "a.wav", "audio/wav" },
        { "taskId", "voice-enrollment:1", "", "" },
    };
    auto reply = clone.client->Post("/api/client/call/voice-enrollment", clone.headers, form);
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "");
    auto body = Json::parse(reply->body);
    EXPECT_TRUE(body["data"]["voiceId"].get<std::string>().starts_with("qwen-tts-vc-"));

    clone.set({ { "enrollment", "error" }, { "message", "参考音频需 6-20 秒" } });
    reply = clone.client->Post("/api/client/call/voice-enrollment", clone.headers, form);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(Json::parse(reply->body)["message"], "参考音频需 6-20 秒");
    // Index 4 is the audio item, so this position must follow any change to the order of the form
    // above.
    form.erase(form.begin() + 4);
    // Back to ok, so that the refusal comes from the missing audio and not from the scripted
    // error.
    clone.set({ { "enrollment", "ok" } });
    reply = clone.client->Post("/api/client/call/voice-enrollment", clone.headers, form);
    EXPECT_EQ(Json::parse(reply->body)["message"], "缺少参考音频");
}
