#include "../command_harness.h"
#include "speech_test_support.h"

#include <base/strings.h>
#include <commands/security.h>
#include <commands/tts/speech_toolbox.h>
#include <commands/tts/vendor_speech.h>
#include <gtest/gtest.h>
#include <stand_in/maker_server.h>

using namespace vorlane;
using namespace vorlane::testing;
using namespace vorlane::tts;
using vorlane::stand_in::Fault;
using vorlane::stand_in::MakerServer;

namespace {

// Gives three chunks only with the budget of 80 that SetUp configures.
const std::string& long_script = three_chunk_script;

// GoogleTest builds a new fixture for each test, so no home, server or token is carried over from
// one test to the next.
struct VendorTest : ::testing::Test {
    CommandHarness harness;
    MakerServer server;
    std::string token;

    // The order matters: the server needs to run before its address is known, and the user must
    // exist before a session can be made. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The command compares the caller's serverUrl with this address and refuses any other
        // server, so without it no speech call would get through.
        harness.state.api_base_url = server.base_url();
        auto user = server.users().create("speaker", "speaker@example.invalid", "pw-123456");
        token = server.users().new_session(user.value().id).value();
        // No apiKey is given, which sends "aliyun" through the relay unless a test configures a
        // key.
        configure(Json { { "config", { { "provider", "aliyun" }, { "chunkMaxChars", 80 } } } });
    }
    void configure(const Json& settings)
    {
        httplib::Client client("127.0.0.1", server.port());
        auto reply = client.Post("/__stand_in/vendor-tts", settings.dump(), "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
    }
    Json arguments(const std::string& text, Json extra = Json::object())
    {
        // The blanks around the token are deliberate: the tests expect the Authorization header to
        // carry it trimmed.
        Json args = { { "text", text }, { "serverUrl", server.base_url() + "/api" }, { "authToken", " " + token + " " } };
        // A key in `extra` replaces the default of the same name, which is how a test swaps in
        // another serverUrl.
        args.update(extra);
        return args;
    }
    Result<Json> speak(const std::string& text, Json extra = Json::object())
    {
        return harness.call("generate_vendor_cloud_tts", arguments(text, std::move(extra)));
    }
    // Makes the server give a fixed answer on one path while the others work as usual. Faults are
    // added to those already there, so callers clear them before planting the next.
    void answer(const std::string& path, int status, std::string body, int times = -1)
    {
        Fault fault;
        fault.path = path;
        fault.status = status;
        fault.body = std::move(body);
        fault.times = times;
        server.add_fault(fault);
    }
    // Names only, without folders. A folder that does not exist yet gives an empty list.
    std::vector<std::string> audio_files() const
    {
        std::vector<std::string> names;
        for (auto& file : files_in(harness.home.data_dir() / "generated-audio"))
            names.push_back(file.filename().string());
        return names;
    }
    const std::string relay_path = "/api/client/vendor/call/soundTts";
    const std::string config_path = "/api/client/vendor/config/tts";
};

}

TEST(VendorSpeech, Urls)
{
    // A base that already ends in "/api" does not get a second one, as the next line shows with
    // the same result for a bare host. Any other path is kept: "/x" becomes "/x/api/client/...".
    EXPECT_EQ(vendor_tts_config_url("http://h/api"), "http://h/api/client/vendor/config/tts");
    EXPECT_EQ(vendor_tts_config_url("http://h"), "http://h/api/client/vendor/config/tts");
    EXPECT_EQ(vendor_tts_relay_url("http://h/api", "soundTts"), "http://h/api/client/vendor/call/soundTts");
    EXPECT_EQ(vendor_tts_relay_url("http://h/x", "soundClone"), "http://h/x/api/client/vendor/call/soundClone");
    // Secret names are recognised in camel case, snake case and with a capital, and inside nested
    // objects and arrays. The structure and harmless values such as "voice" stay readable.
    EXPECT_EQ(masked_for_log(Json::parse(R"({"apiKey": "k", "api_key": "k", "token": "t", "accessToken": "t", "nested": {"clientSecret": "s",
        "Password": "p", "authorization": "a"}, "voice": "v", "list": [{"refresh_token": "r"}]})")),
        Json::parse(R"({"apiKey": "***", "api_key": "***", "token": "***", "accessToken": "***", "nested": {"clientSecret": "***",
        "Password": "***", "authorization": "***"}, "voice": "v", "list": [{"refresh_token": "***"}]})"));
}

TEST_F(VendorTest, RelayPathGivesOneWavOnTheWholeTimeLine)
{
    Json voice = { { "voice", "longxiaochun" }, { "speed", 1.1 } };
    // The blank promptText is kept on purpose: both the reply and the relayed body must return the
    // caller's param unchanged.
    Json param = { { "promptText", "  " }, { "chunkMaxChars", 80 } };
    // The list marker and the trailing line breaks have to be gone before the text is split; the
    // first relayed body below begins with the sentence itself.
    auto reply = speak("1. " + long_script + "\n\n", { { "voiceConfig", voice }, { "param", param } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& r = reply.value();
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["format"], "wav");
    EXPECT_EQ(r["chunked"], true);
    EXPECT_EQ(r["chunkCount"], 3);
    EXPECT_EQ(r["chunkMaxChars"], 80);
    EXPECT_EQ(r["filePath"], r["fileUrl"]);
    EXPECT_EQ(r["modelConfig"], (Json { { "provider", "aliyun" }, { "voiceConfig", voice }, { "param", param } }));

    auto output = local_path(r["filePath"]);
    // Whatever the relay delivered, the finished file is 16-bit PCM, 48000 Hz, mono.
    auto stream = probe(output, "stream=codec_name,sample_rate,channels");
    EXPECT_NE(stream.find("codec_name=pcm_s16le"), std::string::npos) << stream;
    EXPECT_NE(stream.find("sample_rate=48000"), std::string::npos);
    EXPECT_NE(stream.find("channels=1"), std::string::npos);

    // Chunk starts add up the measured durations; the words of each chunk sit on the whole file's time line.
    auto& chunks = r["audioChunks"];
    ASSERT_EQ(chunks.size(), 3u);
    // `start` adds up the durations reported so far, so chunk 3 must begin at the duration of
    // chunk 1 plus that of chunk 2. Index and part number count from 1: the first file ends in
    // "-part-001.wav".
    double start = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i]["index"], i + 1);
        EXPECT_NEAR(chunks[i]["start"].get<double>(), start, 1e-9);
        auto part = local_path(chunks[i]["filePath"]);
        EXPECT_TRUE(part.filename().string().ends_with(fmt::format("-part-{:03}.wav", i + 1)));
        EXPECT_EQ(chunks[i]["audioUrl"], chunks[i]["filePath"]);
        EXPECT_EQ(chunks[i]["fileSize"], fs::file_size(part));
        start += chunks[i]["duration"].get<double>();
    }
    EXPECT_NEAR(r["duration"].get<double>(), start, 0.05);
    auto& segments = r["subtitleSegments"];
    ASSERT_GE(segments.size(), 6u);
    // The sentence looked for opens the second chunk, so its own timing begins near zero. Only if
    // the chunk's start was added does it land here.
    auto second_start = chunks[1]["start"].get<double>();
    bool found_second = false;
    for (auto& segment : segments) {
        if (segment["text"] == "一个好的开场要在最短的时间里抓住观众的注意力，") {
            EXPECT_NEAR(segment["start"].get<double>(), second_start, 0.001);
            found_second = true;
        }
    }
    // Without this flag a missing segment would go unnoticed, as the loop would simply compare
    // nothing.
    EXPECT_TRUE(found_second) << segments.dump();
    EXPECT_NEAR(segments.back()["end"].get<double>(), r["duration"].get<double>(), 0.05);
    // The parts stay, their raw sources do not.
    EXPECT_EQ(audio_files().size(), 4u);
    for (auto& name : audio_files())
        EXPECT_FALSE(name.ends_with(".source")) << name;

    auto configs = server.requests_to(config_path);
    // The configuration is fetched once for the whole script, not once for each of the three
    // chunks.
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].method, "GET");
    EXPECT_EQ(configs[0].header("Authorization"), "Bearer " + token);
    auto relays = server.requests_to(relay_path);
    ASSERT_EQ(relays.size(), 3u);
    EXPECT_EQ(relays[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(relays[0].header("Content-Type"), "application/json");
    // The comparison is exact, so an extra field fails as well. Word timings are requested
    // although the caller did not ask for them.
    EXPECT_EQ(Json::parse(relays[0].body),
        (Json { { "text", "今天我们来聊一聊短视频的剪辑节奏，先从开场的三秒钟说起，这三秒决定了观众会不会留下来继续往下看。" }, { "voiceConfig", voice }, { "param", param }, { "type", "SoundTts" },
            { "wordTimestampEnabled", true } }));
    auto logs = CommandHarness::all_logs();
    // The token has just travelled in four requests and still must not show up in the log.
    EXPECT_EQ(logs.find(token), std::string::npos);
    EXPECT_NE(logs.find("proxyFallback=true"), std::string::npos);
    EXPECT_NE(logs.find("[Vendor Cloud TTS Sanitized Text] before_len="), std::string::npos);
}

TEST_F(VendorTest, EveryAudioFormOfTheRelay)
{
    // `forms` names the reply field that carries the audio, `format` its encoding and `words` the
    // place of the word timings.
    struct Case {
        const char* forms;
        const char* format;
        const char* words;
    } cases[] = {
        { "base64", "wav", "subtitleSegments" },
        { "data.base64", "mp3", "data.segments" },
        { "url", "mp3", "result.timestamps" },
        { "data.url", "wav", "none" },
    };
    for (auto& c : cases) {
        configure(Json { { "relayAudio", c.forms }, { "audioFormat", c.format }, { "wordsPath", c.words } });
        auto reply = speak("你好，世界。");
        ASSERT_FALSE(reply.is_error()) << c.forms << ": " << reply.error().message;
        // MP3 and WAV sources, inline or fetched by link, all end at the same 48000 Hz.
        EXPECT_NE(probe(local_path(reply.value()["filePath"]), "stream=sample_rate").find("sample_rate=48000"), std::string::npos);
        // Without timings the field is left out entirely instead of being sent empty.
        EXPECT_EQ(reply.value().contains("subtitleSegments"), std::string(c.words) != "none") << c.forms;
    }
    // Audio in the byte array wins: the link beside it is never fetched.
    server.clear_requests();
    configure(Json { { "relayAudio", "buffer,url" }, { "audioFormat", "mp3" } });
    ASSERT_FALSE(speak("你好。").is_error());
    // The request log was cleared above because the link cases fetched from this very path.
    for (auto& request : server.requests())
        EXPECT_FALSE(request.path.starts_with("/__vendor_audio/")) << request.path;
    // A byte array that is not audio is passed over for the base64 beside it.
    configure(Json { { "relayAudio", "base64" } });
    server.clear_faults();
    // Playable audio has to be made before the fault is planted, since from then on the relay path
    // gives only the fixed answer.
    auto wav = base64_encode(read_file(local_path(speak("好。").value()["filePath"])));
    // Three bytes that match no audio signature stand in the buffer, with the real WAV beside
    // them. Success means the search went on past the first candidate.
    answer(relay_path, 200, Json { { "success", true }, { "buffer", { { "data", { 1, 2, 3 } } } }, { "base64", wav } }.dump());
    EXPECT_FALSE(speak("好。").is_error());
}

TEST_F(VendorTest, OneChunkShortPartsAndCloning)
{
    configure(Json { { "wordsPath", "none" } });
    auto reply = speak("好。");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& r = reply.value();
    EXPECT_EQ(r["chunked"], false);
    EXPECT_EQ(r["chunkCount"], 1);
    ASSERT_EQ(r["audioChunks"].size(), 1u);
    // With a single chunk there is nothing to join, so the part and the result are one file and
    // the folder holds just that.
    EXPECT_EQ(r["audioChunks"][0]["filePath"], r["filePath"]);
    EXPECT_FALSE(r.contains("subtitleSegments"));
    EXPECT_EQ(audio_files().size(), 1u);
    // A part shorter than a second keeps its measured length.
    EXPECT_LT(r["audioChunks"][0]["duration"].get<double>(), 1.0);
    // The merge command reports at least 1.0 second; here the true length counts, since chunk
    // starts are summed from these durations.
    EXPECT_GT(r["audioChunks"][0]["duration"].get<double>(), 0.1);
    EXPECT_EQ(r["duration"], r["audioChunks"][0]["duration"]);

    // A blank prompt audio is plain speech; a link makes a cloning call.
    server.clear_requests();
    ASSERT_FALSE(speak("好。", { { "param", { { "promptAudio", "  " } } } }).is_error());
    auto plain = server.requests_to(relay_path);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(Json::parse(plain[0].body).contains("promptAudio"));
    // The link has a leading blank and is still recognised. It is passed on as written, blank
    // included.
    Json param = { { "promptAudio", " https://cdn.example.invalid/ref.wav" }, { "promptText", "参考文本" } };
    // voiceConfig carries a promptAudio too, but the one in param decides.
    ASSERT_FALSE(speak("好。", { { "param", param }, { "voiceConfig", { { "promptAudio", "ignored" } } } }).is_error());
    auto cloned = server.requests_to("/api/client/vendor/call/soundClone");
    ASSERT_EQ(cloned.size(), 1u);
    auto body = Json::parse(cloned[0].body);
    EXPECT_EQ(body["type"], "SoundClone");
    EXPECT_EQ(body["promptAudio"], " https://cdn.example.invalid/ref.wav");
    EXPECT_EQ(body["promptText"], "参考文本");
    EXPECT_EQ(body["param"], param);
}

TEST_F(VendorTest, DirectPathWithWordTimings)
{
    // A key together with the provider "DashScope" selects the direct path. The base URL ends in a
    // slash, and the request path below must not contain a double one.
    configure(Json { { "configShape", "data.config" },
        { "config", { { "provider", "DashScope" }, { "apiKey", "sk-direct-secret" }, { "baseUrl", server.base_url() + "/dashscope/" }, { "chunkMaxChars", 80 },
                        { "postProcess", { { "preset", "standard" } } } } } });
    auto reply = speak(long_script, { { "wordTimestampEnabled", true }, { "voiceConfig", { { "voice", "longwan" } } } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& r = reply.value();
    // The reply keeps the provider's spelling from the configuration.
    EXPECT_EQ(r["modelConfig"]["provider"], "DashScope");
    EXPECT_EQ(r["chunkCount"], 3);
    // No text may go through the relay once the direct path is taken.
    EXPECT_TRUE(server.requests_to(relay_path).empty());
    auto calls = server.requests_to("/dashscope/api/v1/services/audio/tts/SpeechSynthesizer");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer sk-direct-secret");
    EXPECT_EQ(calls[0].header("X-DashScope-SSE"), "enable");
    EXPECT_EQ(Json::parse(calls[0].body)["input"]["voice"], "longwan");
    ASSERT_TRUE(r.contains("subtitleSegments"));
    auto& segments = r["subtitleSegments"];
    EXPECT_EQ(segments[0]["tone"], "normal");
    // Every chunk's own timings begin anew, so without the shift the start would jump back at the
    // second and third chunk.
    for (size_t i = 1; i < segments.size(); ++i)
        EXPECT_GE(segments[i]["start"].get<double>(), segments[i - 1]["start"].get<double>());
    EXPECT_NE(probe(local_path(r["filePath"]), "stream=sample_rate").find("sample_rate=48000"), std::string::npos);

    // The key stays in memory: not in the reply, not in the log, not in a file.
    EXPECT_EQ(r.dump().find("sk-direct-secret"), std::string::npos);
    auto logs = CommandHarness::all_logs();
    EXPECT_EQ(logs.find("sk-direct-secret"), std::string::npos);
    // The log tells only the key's length: "sk-direct-secret" has 16 characters.
    EXPECT_NE(logs.find("apiKey 长度=16"), std::string::npos);
    // The configuration is still logged, so the searches above prove that the key was masked and
    // not that the log was silent.
    EXPECT_NE(logs.find(R"("chunkMaxChars":80)"), std::string::npos);
    EXPECT_NE(logs.find("proxyFallback=false"), std::string::npos);
    EXPECT_NE(logs.find("[Audio PostProcess] applying preset Standard"), std::string::npos);
    // The raw bytes of each file are searched, which would also reveal the key in a file's
    // metadata.
    for (auto& name : audio_files())
        EXPECT_EQ(read_file(harness.home.data_dir() / "generated-audio" / name).find("sk-direct-secret"), std::string::npos);

    // "aliyun" without a key falls back to the relay; another provider always uses it.
    configure(Json { { "configShape", "top" }, { "config", { { "provider", "minimax" }, { "apiKey", "sk-other" } } } });
    server.clear_requests();
    reply = speak("好。");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["modelConfig"]["provider"], "minimax");
    // The key "sk-other" changes nothing for "minimax": its one call goes to the relay.
    EXPECT_EQ(server.requests_to(relay_path).size(), 1u);
}

TEST_F(VendorTest, ServerUrls)
{
    // These calls go to the harness directly, so that the URL and the token are present only where
    // a case names them.
    EXPECT_EQ(harness.call("generate_vendor_cloud_tts", { { "text", "  " }, { "serverUrl", server.base_url() } }).error().message,
        "Please enter text to synthesize");
    EXPECT_EQ(harness.call("generate_vendor_cloud_tts", { { "text", "好" }, { "serverUrl", " " } }).error().message,
        "Server URL is not configured for vendor cloud TTS");
    EXPECT_EQ(harness.call("generate_vendor_cloud_tts", { { "text", "好" } }).error().message, "Server URL is not configured for vendor cloud TTS");
    // The token goes to the application's own server only.
    EXPECT_EQ(harness.call("generate_vendor_cloud_tts", { { "text", "好" }, { "serverUrl", "http://127.0.0.1:1/api" }, { "authToken", token } }).error().message,
        "Server URL is not the application's API server for vendor cloud TTS");
    // All the refusals above come before any network traffic, so neither the text nor the token
    // has left the application.
    EXPECT_TRUE(server.requests().empty());

    // The page may spell the server otherwise than the back end was told.
    auto localhost = "http://localhost:" + std::to_string(server.port());
    // Each spelling names the same server: with or without "/api", with extra slashes, or by
    // "localhost" instead of 127.0.0.1. All must be accepted and lead to the same two paths.
    for (auto url : { server.base_url() + "/api", server.base_url() + "/api//", server.base_url(), localhost + "/api", localhost + "/api/" }) {
        server.clear_requests();
        auto reply = speak("好。", { { "serverUrl", url } });
        ASSERT_FALSE(reply.is_error()) << url << ": " << reply.error().message;
        EXPECT_EQ(server.requests_to(config_path).size(), 1u) << url;
        EXPECT_EQ(server.requests_to(relay_path).size(), 1u) << url;
    }
    // Sanitising to nothing fails after the configuration request.
    server.clear_requests();
    EXPECT_EQ(speak("Hi").error().message, "Please enter text to synthesize");
    // The configuration was requested, so the text passed the first blank check and was found
    // empty only after cleaning.
    EXPECT_EQ(server.requests_to(config_path).size(), 1u);
}

TEST_F(VendorTest, FailureTexts)
{
    // Nothing is expected to listen on port 1, so the download fails while connecting and the
    // message has no HTTP status.
    auto unreachable = "http://127.0.0.1:1/none.mp3";
    // `failure` is the expected start of the message. A "message" that is null hides the "error"
    // beside it, while a missing one lets "error" through. An unusable "fileUrl" is likewise not
    // replaced by the link in "data". The last row begins with "ID3" and so passes as audio; it
    // fails only in ffmpeg, which is why its message lacks the chunk prefix.
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string failure;
    } cases[] = {
        { config_path, 503, "maintenance", "Server 返回错误状态: 503 Service Unavailable - maintenance" },
        { config_path, 200, "not json", "解析配置响应失败: " },
        { config_path, 200, R"({"success": false})", "获取配置失败: 未知错误" },
        { config_path, 200, R"({"success": "true", "message": "维护中"})", "获取配置失败: 维护中" },
        { relay_path, 502, "bad gateway", "Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy failed (HTTP 502 Bad Gateway): bad gateway" },
        { relay_path, 200, "<html>", "Vendor TTS proxy chunk 1/1 failed: Failed to parse vendor TTS proxy response: " },
        { relay_path, 200, R"({"success": false, "message": null, "error": "quota"})", "Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned failure" },
        { relay_path, 200, R"({"success": false, "error": "quota"})", "Vendor TTS proxy chunk 1/1 failed: quota" },
        { relay_path, 200, R"({"success": false, "message": "余额不足"})", "Vendor TTS proxy chunk 1/1 failed: 余额不足" },
        { relay_path, 200, R"({"success": false})", "Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned failure" },
        { relay_path, 200, R"({"success": true, "audioBase64": "@@@@"})", "Vendor TTS proxy chunk 1/1 failed: Failed to decode vendor TTS proxy base64 audio: " },
        { relay_path, 200, R"({"success": true, "fileUrl": "/static/a.mp3", "data": {"url": "https://cdn.example.invalid/a.mp3"}})",
            R"(Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned no usable audio payload: {"success": true, "fileUrl": "/static/a.mp3", )" },
        { relay_path, 200, R"({"success": true, "base64": "iVBORw0KGgo="})", "Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned no usable audio payload: " },
        { relay_path, 200, R"({"success": true, "url": ")" + server.base_url() + R"(/__vendor_audio/999.mp3"})",
            "Vendor TTS proxy chunk 1/1 failed: Failed to download vendor TTS proxy audio (HTTP 404 Not Found)" },
        { relay_path, 200, R"({"success": true, "url": ")" + std::string(unreachable) + R"("})",
            "Vendor TTS proxy chunk 1/1 failed: Failed to download vendor TTS proxy audio: " },
        { relay_path, 200, R"({"success": true, "url": ")" + server.base_url() + R"(/api/bgm"})",
            "Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned no usable audio payload: " },
        { relay_path, 200, R"({"success": true, "audioBase64": ")" + base64_encode("ID3" + std::string(64, '\x01')) + R"("})",
            "TTS WAV conversion failed with " + harness.state.ffmpeg_path.string() },
    };
    // Clearing first matters, because an earlier row's answer would otherwise remain on the same
    // path.
    for (auto& c : cases) {
        server.clear_faults();
        answer(c.path, c.status, c.body);
        auto failed = speak("好。");
        ASSERT_TRUE(failed.is_error()) << c.body;
        EXPECT_EQ(failed.error().message.substr(0, c.failure.size()), c.failure) << failed.error().message;
    }

    // The first 300 characters of the reply name what came back.
    server.clear_faults();
    // The note alone has 400 characters, so the quoted reply is certain to be cut.
    answer(relay_path, 200, Json { { "success", true }, { "note", std::string(400, 'x') } }.dump());
    auto message = speak("好。").error().message;
    // The quoted reply begins at the first ": {"; adding 2 skips the colon and the blank, so
    // counting starts at the brace.
    EXPECT_EQ(character_count(message.substr(message.find(": {") + 2)), 300u);

    server.clear_faults();
    Fault drop;
    drop.path = config_path;
    // The connection is closed without an answer, so there is no status to report and the
    // transport's own error follows the prefix.
    drop.close = true;
    server.add_fault(drop);
    EXPECT_EQ(speak("好。").error().message.rfind("获取配置失败: ", 0), 0u);
    server.clear_faults();
    // The same fault now hits the relay. The configuration fault was cleared before, or the call
    // would end there again.
    drop.path = relay_path;
    server.add_fault(drop);
    EXPECT_EQ(speak("好。").error().message.rfind("Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy request failed: ", 0), 0u);
    server.clear_faults();

    // Without a known token the server refuses its configuration.
    auto refused = harness.call("generate_vendor_cloud_tts", { { "text", "好" }, { "serverUrl", server.base_url() + "/api" } });
    // The server's body is quoted as it came, after its status.
    EXPECT_EQ(refused.error().message, R"(Server 返回错误状态: 401 Unauthorized - {"success":false,"message":"未登录或登录已过期"})");

    // The direct path prefixes its own failures with the chunk.
    configure(Json { { "config", { { "provider", "aliyun" }, { "apiKey", "sk-key" }, { "baseUrl", server.base_url() + "/dashscope" } } } });
    // The fault sits on the vendor's path and not on the relay's, so the error shows which way the
    // call went.
    answer("/dashscope/api/v1/services/audio/tts/SpeechSynthesizer", 401, R"({"code":"InvalidApiKey"})");
    auto direct = speak("好。");
    server.clear_faults();
    EXPECT_EQ(direct.error().message.rfind("Aliyun TTS chunk 1/1 failed: 阿里云 TTS API 错误 (HTTP 401 Unauthorized): ", 0), 0u) << direct.error().message;
    // Back to a configuration without a key; the steps below need the relay again.
    configure(Json { { "config", { { "provider", "aliyun" }, { "chunkMaxChars", 80 } } } });

    // The working path is kept because the later steps of this test still need a real ffmpeg.
    auto saved = harness.state.ffmpeg_path;
    harness.state.ffmpeg_path = harness.home.root() / "no-ffmpeg";
    EXPECT_EQ(speak("好。").error().message.rfind("Failed to start FFmpeg for TTS WAV conversion: ", 0), 0u);
    harness.state.ffmpeg_path = saved;

    // Joining the parts fails with ffmpeg's own words.
    auto wrapper = harness.home.root() / "ffmpeg-no-concat";
    // Only a command line that mentions "concat" is refused. Others are passed to the real ffmpeg
    // with their arguments intact, so the three conversions succeed and the failure comes from the
    // join alone.
    write_file(wrapper, "#!/bin/sh\ncase \"$*\" in *concat*) echo 'ffmpeg version 5' >&2; echo 'concat: refused' >&2; exit 1;; esac\nexec '" + saved.string()
            + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    harness.state.ffmpeg_path = wrapper;
    // The long script is needed here, as a single chunk would never be joined.
    EXPECT_EQ(speak(long_script).error().message, "TTS audio merge failed with " + wrapper.string() + ": concat: refused");
    harness.state.ffmpeg_path = saved;

    // A media folder that cannot be made.
    fs::remove_all(harness.home.data_dir());
    // A plain file in place of the data folder makes creating anything below it fail. This step
    // stands last because it destroys the folder that speech is saved in.
    write_file(harness.home.data_dir(), "not a folder");
    auto no_folder = speak("好。");
    ASSERT_TRUE(no_folder.is_error());
    EXPECT_EQ(no_folder.error().message.rfind("获取应用数据目录失败: ", 0), 0u) << no_folder.error().message;
}

TEST_F(VendorTest, EstimatesWhenProbingFails)
{
    auto failing = harness.home.root() / "ffprobe-failing";
    // Only ffprobe is replaced. Conversion and joining still work, so the lengths are the one
    // thing missing.
    write_file(failing, "#!/bin/sh\necho 'probe refused' >&2\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    harness.state.ffprobe_path = failing;
    auto reply = speak(long_script);
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& chunks = reply.value()["audioChunks"];
    double total = 0;
    for (auto& chunk : chunks) {
        // The estimate is five characters a second: a chunk of 50 characters counts as 10 seconds.
        EXPECT_DOUBLE_EQ(chunk["duration"].get<double>(), static_cast<double>(character_count(chunk["text"].get<std::string>())) / 5.0);
        total += chunk["duration"].get<double>();
    }
    // The total is the larger of the summed chunk estimates and the estimate for the whole script,
    // so it is never shorter than its parts together.
    EXPECT_DOUBLE_EQ(reply.value()["duration"].get<double>(), std::max(total, static_cast<double>(character_count(long_script)) / 5.0));
}
