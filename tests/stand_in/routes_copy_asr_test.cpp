#include <gtest/gtest.h>
#include <httplib.h>
#include <stand_in/maker_server.h>

using namespace vorlane;

namespace {

struct Relay {
    // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor
    // cannot do. After a failed start the construction therefore goes on and the later checks fail
    // as well.
    Relay()
    {
        EXPECT_TRUE(server.start());
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        client->set_read_timeout(20);
        // An uploaded audio object, where the presign route would put it.
        auto stored = client->Put("/__oss/uploads/audio.wav", std::string(2048, 'a'), "audio/wav");
        EXPECT_TRUE(stored && stored->status == 200);
        // The upload went to the bare path, while this address carries a query, so the relay has
        // to find the object with the query attached.
        audio = server.base_url() + "/__oss/uploads/audio.wav?token=stand-in-read";
    }

    // A failed ASSERT leaves this method but not the calling test, which carries on with the
    // settings it had.
    void set(const Json& settings)
    {
        auto reply = client->Post("/__stand_in/copy-asr", settings.dump(), "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
    }

    // Gives status 0 and null when no HTTP reply arrives. A body that is not JSON becomes a
    // discarded value instead of an exception, so the caller's own checks report the failure.
    std::pair<int, Json> call(const std::string& path, Json body)
    {
        auto reply = client->Post(path, body.dump(), "application/json");
        if (!reply)
            return { 0, nullptr };
        return { reply->status, Json::parse(reply->body, nullptr, false) };
    }

    // Declared first, so it is destroyed last, after the client that talks to it.
    stand_in::MakerServer server;
    std::unique_ptr<httplib::Client> client;
    std::string audio;
};

}

TEST(CopyAsrRelay, AnswersEveryReplyShapeAfterReadingTheUploadedAudio)
{
    Relay relay;
        const Json vendor_request { { "videoUrl", relay.audio }, { "durationSeconds", 3 }, { "taskId", "asr:1:abc" } };

    // Settings name places with dots, the checks with JSON pointers: "data.text" is looked up as
    // /data/text. In the last row "deep" is not a key of the reply but stands for the nesting
    // /data/payload/detail.
    struct Case {
        Json settings;
        std::string text_path; // JSON pointer of the text
        std::string segments_path;
    } cases[] = {
        { Json::object(), "/text", "/segments" },
        { { { "textPath", "data.text" }, { "segmentsKey", "utterances" }, { "segmentsUnder", "data" } }, "/data/text", "/data/utterances" },
        { { { "textPath", "result.text" }, { "segmentsKey", "sentences" }, { "segmentsUnder", "result" } }, "/result/text", "/result/sentences" },
        { { { "textPath", "raw.text" }, { "segmentsKey", "timestamps" }, { "segmentsUnder", "raw" } }, "/raw/text", "/raw/timestamps" },
        { { { "textPath", "data.result.text" }, { "segmentsKey", "words" }, { "segmentsUnder", "deep" } }, "/data/result/text",
            "/data/payload/detail/words" },
    };
    for (auto& c : cases) {
        relay.client->Delete("/__stand_in/copy-asr");
        relay.set(c.settings);
        auto [status, body] = relay.call("/api/client/vendor/call/asr", vendor_request);
        // Fatal, as the lookups below need a real reply: on a missing path the pointer lookup
        // yields null and get<std::string>() throws.
        ASSERT_EQ(status, 200) << c.settings.dump();
        EXPECT_EQ(body["success"], true);
        EXPECT_EQ(body["taskId"], "asr:1:abc");
        auto text = body[Json::json_pointer(c.text_path)].get<std::string>();
        EXPECT_TRUE(text.starts_with("大家好")) << body.dump();
        auto& segments = body[Json::json_pointer(c.segments_path)];
        ASSERT_TRUE(segments.is_array()) << body.dump();
        EXPECT_EQ(segments.size(), 6u);
        // Index 1 shows that the times advance from one segment to the next, which a check at
        // index 0 could not.
        EXPECT_EQ(segments[1]["start"], 1.0);
        EXPECT_EQ(segments[1]["end"], 2.0);
    }

    // A timed list the test gives is answered as it stands, in the chosen place.
    relay.client->Delete("/__stand_in/copy-asr");
    // A single entry with uneven times cannot be mistaken for the six generated segments.
    const Json given = Json::array({ { { "start", 0.2 }, { "end", 1.6 }, { "text", "大家好。" } } });
    relay.set({ { "text", "大家好。" }, { "segments", given }, { "segmentsKey", "utterances" }, { "segmentsUnder", "data" } });
    auto [given_status, given_body] = relay.call("/api/client/vendor/call/asr", vendor_request);
    EXPECT_EQ(given_status, 200);
    EXPECT_EQ(given_body["data"]["utterances"], given) << given_body.dump();
    relay.client->Delete("/__stand_in/copy-asr");
    auto [default_status, default_body] = relay.call("/api/client/vendor/call/asr", vendor_request);
    EXPECT_EQ(default_status, 200);
    EXPECT_EQ(default_body["segments"].size(), 6u) << default_body.dump();

    relay.set({ { "reply", "success-without-text" } });
    auto [empty_status, empty] = relay.call("/api/client/vendor/call/asr", vendor_request);
    EXPECT_EQ(empty_status, 200);
    // Comparing the whole body also catches a stray text or segments field, and data has to be
    // present though empty.
    EXPECT_EQ(empty, (Json { { "success", true }, { "taskId", "asr:1:abc" }, { "data", Json::object() } }));

    relay.set({ { "reply", "unauthorized" } });
    auto [unauthorized_status, unauthorized] = relay.call("/api/client/vendor/call/asr", vendor_request);
    EXPECT_EQ(unauthorized_status, 401);
    // The body must be a literal {}; an empty body would parse to a discarded value and fail here.
    EXPECT_EQ(unauthorized, Json::object());

    relay.set({ { "reply", "error" }, { "status", 403 }, { "message", "账户余额不足" }, { "errorCode", "Arrearage" } });
    auto [error_status, error] = relay.call("/api/client/vendor/call/asr", vendor_request);
    EXPECT_EQ(error_status, 403);
    EXPECT_EQ(error, (Json { { "success", false }, { "message", "账户余额不足" }, { "errorCode", "Arrearage" } }));
}

TEST(CopyAsrRelay, RefusesMissingAddressesConfigurationsAndUnreadableAudio)
{
    Relay relay;
        // The base address ends in the reserved .example, so the 200 below does not depend on
        // reaching that host.
        const Json config { { "provider", "dashscope" }, { "apiKey", "sk-user" }, { "baseUrl", "https://dashscope.example" },
        { "model", "paraformer-v2" }, { "language", "zh" } };

    auto [own_status, own] = relay.call("/api/client/call/asr", { { "taskId", "t" }, { "config", config }, { "videoUrl", relay.audio } });
    EXPECT_EQ(own_status, 200);
    EXPECT_EQ(own["success"], true);

    // Each row breaks one thing: no address, an empty key beside good audio, a local object that
    // was not uploaded, and a foreign host. The last two share status 502 and differ in the
    // message.
    struct Case {
        std::string path;
        Json body;
        int status;
        std::string message;
    } cases[] = {
        { "/api/client/vendor/call/asr", { { "taskId", "t" } }, 400, "缺少 videoUrl" },
        { "/api/client/call/asr", { { "videoUrl", relay.audio }, { "config", { { "apiKey", "" }, { "baseUrl", "x" } } } }, 400, "语音识别配置不完整" },
        { "/api/client/vendor/call/asr", { { "videoUrl", relay.server.base_url() + "/__oss/uploads/missing.wav" } }, 502, "音频地址不可访问" },
        { "/api/client/vendor/call/asr", { { "videoUrl", "https://oss.example/audio.wav" } }, 502, "音频地址不可访问（只接受本机地址）" },
    };
    for (auto& c : cases) {
        auto [status, body] = relay.call(c.path, c.body);
        EXPECT_EQ(status, c.status) << c.body.dump();
        EXPECT_EQ(body["message"], c.message) << c.body.dump();
    }

    // An unknown token is refused as the server refuses a stale session.
    auto refused = relay.client->Post("/api/client/vendor/call/asr", { { "Authorization", "Bearer stale" } },
        Json { { "videoUrl", relay.audio } }.dump(), "application/json");
    // Fatal because the next lines dereference the reply.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(Json::parse(refused->body)["message"], "授权校验失败，请重新登录");
    // Three rows of the table plus the stale token make four. Refused requests are counted too,
    // while the two sent to /api/client/call/asr are not.
    EXPECT_EQ(relay.server.requests_to("/api/client/vendor/call/asr").size(), 4u);
}
