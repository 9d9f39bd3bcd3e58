/*
 * Checks cloud speech at two levels. The first cases call the pure steps directly: settings are
 * resolved from three JSON sources, a mode is derived from them, a request body is built for that
 * mode, and a finished event stream is parsed into audio and timed segments. The fixture cases
 * then send whole requests over HTTP to a local server and inspect what arrived there, what came
 * back and what was logged. Faults and recorded requests live in that server, so they are cleared
 * between steps of a case.
 */
#include "../command_harness.h"

#include <commands/security.h>
#include <commands/tts/cloud_speech.h>
#include <gtest/gtest.h>
#include <stand_in/maker_server.h>

using namespace vorlane;
using namespace vorlane::testing;
using namespace vorlane::tts;
using vorlane::stand_in::Fault;
using vorlane::stand_in::MakerServer;

namespace {

// A null pointer stands for a source that was not passed at all, which differs from an empty
// object. The two local values keep the parsed JSON alive while the resolver reads it through
// pointers.
CloudTtsSettings settings_of(const char* voice_config, const char* param, const char* config)
{
    Json voice = voice_config ? Json::parse(voice_config) : Json();
    Json request = param ? Json::parse(param) : Json();
    return resolve_cloud_tts_settings(voice_config ? &voice : nullptr, param ? &request : nullptr, Json::parse(config));
}

// Builds one server-sent event. The closing blank line is what ends an event, so cases that need
// an unfinished one write the text by hand.
std::string event(const std::string& name, const Json& data) { return "event:" + name + "\ndata:" + data.dump() + "\n\n"; }

// The times are in milliseconds, while the parsed segments hold seconds: 1200 becomes 1.2.
Json sentence_end(const std::string& text, int64_t begin, int64_t end)
{
    return Json { { "sentence", { { "text", text }, { "words", Json::array({ { { "begin_time", begin }, { "end_time", end } } }) } } } };
}

}

TEST(CloudSpeech, Settings)
{
    // Unsets the override for the length of the case, so a value in the caller's environment
    // cannot change the expected defaults.
    ScopedEnv base("VORLANE_CLOUD_TTS_BASE_URL", std::nullopt);
    auto defaults = settings_of(nullptr, nullptr, "{}");
    EXPECT_EQ(defaults.base_url, "https://dashscope.aliyuncs.com");
    EXPECT_EQ(defaults.model, "cosyvoice-v3-flash");
    EXPECT_EQ(defaults.voice, "longanhuan");
    EXPECT_EQ(defaults.speed, 1.0);
    EXPECT_EQ(defaults.volume, 50);
    EXPECT_FALSE(defaults.compatible);
    EXPECT_EQ(defaults.endpoint, "https://dashscope.aliyuncs.com/api/v1/services/audio/tts/SpeechSynthesizer");

    // The compatible mode follows from the model name or from the address. A base address gets the
    // missing part of the path appended, a full endpoint is kept without appending it twice, and
    // trailing slashes are dropped. A blank baseUrl is passed over in favour of api_url.
    struct Endpoint {
        const char* voice_config;
        const char* config;
        bool compatible;
        const char* endpoint;
    } endpoints[] = {
        { R"({"model": "qwen3-tts-flash"})", "{}", true, "https://dashscope.aliyuncs.com/audio/speech" },
        { nullptr, R"({"baseUrl": "https://h/compatible-mode/v1/"})", true, "https://h/compatible-mode/v1/audio/speech" },
        { nullptr, R"({"base_url": "https://h/v1"})", true, "https://h/v1/audio/speech" },
        { nullptr, R"({"apiUrl": "https://h/compatible-mode/v1/audio/speech"})", true, "https://h/compatible-mode/v1/audio/speech" },
        { nullptr, R"({"baseUrl": " ", "api_url": "https://h/api/v1/services/audio/tts/custom//"})", false, "https://h/api/v1/services/audio/tts/custom" },
        { nullptr, R"({"baseUrl": "https://h/gw"})", false, "https://h/gw/api/v1/services/audio/tts/SpeechSynthesizer" },
    };
    for (auto& c : endpoints) {
        auto s = settings_of(c.voice_config, nullptr, c.config);
        EXPECT_EQ(s.compatible, c.compatible) << c.config;
        EXPECT_EQ(s.endpoint, c.endpoint) << c.config;
    }

    // The volume arrives as a factor where 1.0 means 50, and the result is held within 0 to 100:
    // 0.5 gives 25, 3 would give 150 and becomes 100, and -1 becomes 0.
    struct Volume {
        const char* voice_config;
        int volume;
    } volumes[] = { { R"({"volume": 1.0})", 50 }, { R"({"volume": 0.5})", 25 }, { R"({"volume": 3})", 100 }, { R"({"volume": -1})", 0 }, { "{}", 50 } };
    for (auto& c : volumes)
        EXPECT_EQ(settings_of(c.voice_config, nullptr, "{}").volume, c.volume) << c.voice_config;
    // The voice settings hold no volume, so the general config supplies it: 0.8 times 50 is 40.
    EXPECT_EQ(settings_of("{}", nullptr, R"({"volume": 0.8})").volume, 40);

    // The request parameters win over the voice settings, and those win over the config, so the
    // speed is 0.9 and not 1.2 or 2. An empty model or voice in the voice settings still counts as
    // chosen and hides the config's cosy and v1.
    auto chosen = settings_of(R"({"model": "", "voice": "", "speed": 1.2, "emotion": "开心", "intensity": 0.7})", R"({"speed": 0.9})",
        R"({"model": "cosy", "voiceName": "v1", "speed": 2, "intensity": 0.1})");
    EXPECT_EQ(chosen.model, "");
    EXPECT_EQ(chosen.voice, "");
    EXPECT_EQ(chosen.speed, 0.9);
    EXPECT_EQ(chosen.emotion, "开心");
    EXPECT_EQ(chosen.intensity, 0.7);
    // Within the config a blank name is skipped, unlike the empty voice above, and the next key is
    // used with its spaces trimmed.
    EXPECT_EQ(settings_of("{}", nullptr, R"({"voice_name": "  ", "voice": " v2 "})").voice, "v2");
    // These words all mean that no emotion was chosen, so the setting stays unset instead of being
    // sent as text.
    for (auto* emotion : { "", "自动", "none", "default" })
        EXPECT_FALSE(settings_of(Json { { "emotion", emotion } }.dump().c_str(), nullptr, "{}").emotion) << emotion;

    // Width 96: 60 Chinese characters keep their first 48.
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "语";
    // The two leading spaces are trimmed before the cut; counted in, they would use up width and
    // shorten the kept text.
    auto instruction = settings_of(nullptr, Json { { "instruction", "  " + sixty } }.dump().c_str(), "{}").instruction;
    ASSERT_TRUE(instruction);
    // substr counts bytes, and each of these characters takes three in UTF-8. A cut inside a
    // character would fail the comparison.
    EXPECT_EQ(*instruction, sixty.substr(0, 48 * 3));
    EXPECT_EQ(settings_of(R"({"instruction": "slow"})", R"({"instructions": " warm "})", "{}").instruction, "warm");
    EXPECT_FALSE(settings_of(nullptr, R"({"instruction": "   "})", "{}").instruction);

    // A blank prompt in `param` is the choice, and means none.
    auto prompts = settings_of(R"({"promptAudio": "https://v/a.wav", "promptText": "参考"})", R"({"promptAudio": "  "})", "{}");
    EXPECT_FALSE(prompts.prompt_audio);
    // Each key is resolved by itself: param has no promptText, so the one from the voice settings
    // remains although the audio was blanked.
    EXPECT_EQ(prompts.prompt_text, "参考");
}

TEST(CloudSpeech, BodiesAndMarkup)
{
    // Takes the parameters through the three steps in order: settings, mode, body. The false asks
    // for no word timings, which gives the plain body unless the settings select the compatible
    // mode.
    auto plain = [](const char* param, const std::string& text) {
        auto s = settings_of(nullptr, param, "{}");
        return cloud_tts_request_body(s, cloud_tts_mode(s, false), text);
    };
    // A speed this close to 1 adds no markup, but the exact number is still sent as rate and
    // speech_rate.
    auto body = plain(R"({"speed": 1.0005})", "你好");
    EXPECT_EQ(body, Json::parse(R"({"model": "cosyvoice-v3-flash", "input": {"text": "你好"}, "parameters": {"format": "wav", "rate": 1.0005,
        "speech_rate": 1.0005, "volume": 50, "sample_rate": 24000, "text_type": "PlainText", "voice": "longanhuan"}})"));
    body = plain(R"({"speed": 1.5})", "你好");
    // A changed speed wraps the text in a speak element. enable_ssml is then set in both input and
    // parameters, while text_type stays PlainText.
    EXPECT_EQ(body["input"], Json::parse(R"({"text": "<speak rate=\"1.5\">你好</speak>", "enable_ssml": true})"));
    EXPECT_EQ(body["parameters"]["enable_ssml"], true);
    EXPECT_EQ(body["parameters"]["text_type"], "PlainText");
    // The markup limits its rate to 2, whereas the parameters pass on the 3 that was asked for.
    body = plain(R"({"speed": 3})", "x");
    EXPECT_EQ(body["input"]["text"], "<speak rate=\"2\">x</speak>");
    EXPECT_EQ(body["parameters"]["rate"], 3.0);
    EXPECT_EQ(body["parameters"]["speech_rate"], 3.0);
    // The script is escaped, so a bracket or ampersand in it cannot break the markup around it.
    EXPECT_EQ(plain(R"({"speed": 0.8})", "a<b & c")["input"]["text"], "<speak rate=\"0.8\">a&lt;b &amp; c</speak>");
    // Quotes stay as they are, because the text is element content and not an attribute value.
    EXPECT_EQ(cloud_tts_ssml("\"q\" > 0", 0.75), "<speak rate=\"0.75\">\"q\" &gt; 0</speak>");
    // The lower limit of the markup rate is 0.5, so 0.1 is raised to it.
    EXPECT_EQ(cloud_tts_ssml("x", 0.1), "<speak rate=\"0.5\">x</speak>");

    // With a voice sample the prompt goes into input and the voice parameter becomes refer. The
    // speed is still the default, so the text has no markup.
    body = plain(R"({"promptAudio": "https://v/a.wav", "promptText": "参考文本", "instruction": "温柔"})", "t");
    EXPECT_EQ(body["input"], Json::parse(R"({"text": "t", "prompt_audio": "https://v/a.wav", "prompt_text": "参考文本"})"));
    EXPECT_EQ(body["parameters"]["voice"], "refer");
    EXPECT_EQ(body["parameters"]["instruction"], "温柔");

    // In the streaming body the options sit inside input and there is no parameters object. The
    // speed of 1.5 is sent as numbers without markup, and the voice keeps its own name even with a
    // prompt.
    auto streaming = settings_of(R"({"emotion": "开心", "speed": 1.5})", R"({"promptAudio": "p", "promptText": "q"})", "{}");
    EXPECT_EQ(cloud_tts_request_body(streaming, cloud_tts_mode(streaming, true), "t"),
        Json::parse(R"({"model": "cosyvoice-v3-flash", "input": {"text": "t", "voice": "longanhuan", "format": "wav", "sample_rate": 24000,
            "volume": 50, "rate": 1.5, "speech_rate": 1.5, "word_timestamp_enabled": true, "prompt_audio": "p", "prompt_text": "q", "emotion": "开心"}})"));

    // Asking for word timings does not change the mode here: the model name selects the compatible
    // body, which has no field for them.
    auto compatible = settings_of(R"({"model": "qwen-tts", "voice": "Cherry", "intensity": 2})", nullptr, "{}");
    EXPECT_EQ(cloud_tts_mode(compatible, true), CloudTtsMode::Compatible);
    EXPECT_EQ(cloud_tts_request_body(compatible, CloudTtsMode::Compatible, "t"),
        Json::parse(R"({"model": "qwen-tts", "response_format": "wav", "speed": 1.0, "volume": 50, "input": "t", "voice": "Cherry", "intensity": 2.0})"));
    // An instruction turns input from a string into an object and moves the voice into it. The
    // emotion and the prompt pair do not appear in this body.
    auto instructed = settings_of(R"({"model": "qwen-tts", "voice": "Cherry", "emotion": "开心"})", R"({"instruction": "轻快", "promptAudio": "p", "promptText": "q"})", "{}");
    EXPECT_EQ(cloud_tts_request_body(instructed, CloudTtsMode::Compatible, "t"),
        Json::parse(R"({"model": "qwen-tts", "response_format": "wav", "speed": 1.0, "volume": 50,
            "input": {"text": "t", "voice": "Cherry", "instructions": "轻快"}, "optimize_instructions": true})"));
}

TEST(CloudSpeech, StreamParsing)
{
    auto audio = [](const std::string& bytes) { return Json { { "audio", { { "data", base64_encode(bytes) } } } }; };
    // Mixes usable events with ones that must be skipped without failing the stream: comment and
    // id lines, data that is not JSON, audio that is not base64, and a sentence that begins and
    // ends at 500. The last event has no blank line after it.
    std::string stream = ": keep-alive\nid:1\n" + event("sentence-synthesis", audio("RIFF")) + "id:2\n" + event("sentence-end", sentence_end("你好", 1200, 3450))
        + event("sentence-synthesis", audio("1234")) + event("sentence-end", sentence_end("一", 500, 500)) + "event:sentence-synthesis\ndata:not json\n\n"
        + "event:sentence-synthesis\ndata:{\"audio\":{\"data\":\"@@\"}}\n\n" + "data: {\"audio\":\n  data: {\"data\": \"" + base64_encode("ZZ") + "\"}}\n\n"
        + event("sentence-end", Json { { "sentence", { { "original_text", "原文" }, { "words", Json::array({ { { "begin_time", -5 }, { "end_time", 800 } } }) } } } })
        + event("task-finished", Json { { "code", "Success" } }) + "event:sentence-synthesis\ndata:" + audio("lost").dump();
    auto result = parse_cloud_tts_stream(stream);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    // The unclosed last event loses its audio; a data block without a name is no event.
    EXPECT_EQ(result.value().audio, "RIFF1234");
    // Three sentence events went in; the one of zero length gives no segment.
    ASSERT_EQ(result.value().segments.size(), 2u);
    EXPECT_EQ(result.value().segments[0], Json::parse(R"({"text": "你好", "start": 1.2, "end": 3.45, "tone": "normal"})"));
    // Without a text field the original_text is used, and the negative begin time is raised to 0.
    EXPECT_EQ(result.value().segments[1], Json::parse(R"({"text": "原文", "start": 0.0, "end": 0.8, "tone": "normal"})"));

    // Data lines of one event are joined with line feeds.
    auto joined = parse_cloud_tts_stream("event:sentence-synthesis\ndata:{\"audio\":\ndata:{\"data\":\"" + base64_encode("OK") + "\"}}\r\n\r\n");
    EXPECT_EQ(joined.value().audio, "OK");

    // Timings alone are not a result: a stream without audio is an error.
    EXPECT_EQ(parse_cloud_tts_stream(event("sentence-end", sentence_end("a", 0, 10))).error().message, "Aliyun TTS SSE returned no audio data");
    // The failed task is the unclosed end of the stream. It is reported although audio arrived
    // before it, and its message is preferred to its code.
    EXPECT_EQ(parse_cloud_tts_stream(event("sentence-synthesis", audio("RIFF")) + "event:task-finished\ndata:{\"code\":\"Throttling\",\"message\":\"too many\"}")
                  .error()
                  .message,
        "阿里云 TTS SSE 任务错误: too many");
    // Without a message the code is shown. The single line feed ends the data line but does not
    // close the event.
    EXPECT_EQ(parse_cloud_tts_stream("event:task-finished\ndata:{\"code\":\"InternalError\"}\n").error().message, "阿里云 TTS SSE 任务错误: InternalError");
    // Closed by an empty line, a failed task is just an event that is not handled.
    EXPECT_FALSE(parse_cloud_tts_stream(event("sentence-synthesis", audio("RIFF")) + event("task-finished", Json { { "code", "X" } })).is_error());
}

namespace {

// The direct path against the cloud stand-in behind the maker's server stand-in.
struct CloudRequestTest : ::testing::Test {
    CommandHarness harness;
    MakerServer server;
    // Read anew by each request, so a case can point later requests at another address by changing
    // it.
    Json config;

    void SetUp() override
    {
        // The server has to run before its address is put into the config and before control
        // connects to its port.
        ASSERT_TRUE(server.start());
        config = { { "apiKey", "sk-cloud-test" }, { "baseUrl", server.base_url() + "/dashscope" } };
        control("/__stand_in/vendor-tts", Json { { "config", config } });
    }
    // An ASSERT that fails here leaves only this helper. The case is marked as failed but goes on
    // running.
    void control(const std::string& path, const Json& body)
    {
        httplib::Client client("127.0.0.1", server.port());
        auto reply = client.Post(path, body.dump(), "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
    }
    // The key is passed beside the config, so a case can send a wrong one while the config still
    // holds the right one. The words flag asks for timings and so selects the streaming request,
    // unless the mode is compatible.
    Result<CloudTtsResult> request(const std::string& text, const Json* voice_config, const Json* param, bool words,
        const std::string& key = "sk-cloud-test")
    {
        return aliyun_cloud_tts_request(key, text, voice_config, param, config, words);
    }
    // Replaces the reply for a path. Older faults are cleared first, because a fault stays in
    // force for later requests too.
    void answer(const std::string& path, int status, std::string body, std::string type = "application/json")
    {
        server.clear_faults();
        Fault fault;
        fault.path = path;
        fault.status = status;
        fault.body = std::move(body);
        fault.content_type = std::move(type);
        server.add_fault(fault);
    }
    // What the resolver appends to a base address ending in /dashscope. Plain and streaming
    // requests share it and differ in headers and body.
    std::string plain_path = "/dashscope/api/v1/services/audio/tts/SpeechSynthesizer";
};

}

TEST_F(CloudRequestTest, HeadersAndBodiesOfEveryMode)
{
    Json speed = { { "speed", 1.5 } };
    auto plain = request("你好，世界。", nullptr, &speed, false);
    ASSERT_FALSE(plain.is_error()) << plain.error().message;
    EXPECT_TRUE(plain.value().audio.starts_with("RIFF"));
    // Segments come from the event stream, so a plain request returns audio without them.
    EXPECT_TRUE(plain.value().segments.empty());
    auto sent = server.requests_to(plain_path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-cloud-test");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("X-DashScope-SSE"));
    auto body = Json::parse(sent[0].body);
    EXPECT_EQ(body["input"]["text"], "<speak rate=\"1.5\">你好，世界。</speak>");
    EXPECT_EQ(body["input"]["enable_ssml"], true);

    // Forget the earlier request, so that the count of one below covers the streaming call alone.
    server.clear_requests();
    auto streamed = request("你好，世界。", nullptr, nullptr, true);
    ASSERT_FALSE(streamed.is_error()) << streamed.error().message;
    sent = server.requests_to(plain_path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-DashScope-SSE"), "enable");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-cloud-test");
    EXPECT_EQ(Json::parse(sent[0].body)["input"]["word_timestamp_enabled"], true);
    EXPECT_TRUE(streamed.value().audio.starts_with("RIFF"));
    // The spoken text has two clauses, split after the comma, and each becomes a segment.
    ASSERT_EQ(streamed.value().segments.size(), 2u);
    EXPECT_EQ(streamed.value().segments[0]["text"], "你好，");
    EXPECT_EQ(streamed.value().segments[0]["start"], 0.0);
    EXPECT_GT(streamed.value().segments[1]["end"].get<double>(), streamed.value().segments[1]["start"].get<double>());

    server.clear_requests();
    // The address alone selects the compatible mode here, since the model below also works with
    // the other endpoint's default family name. Although timings are requested, no streaming
    // header is sent.
    config["baseUrl"] = server.base_url() + "/dashscope/compatible-mode/v1";
    Json voice = { { "model", "cosyvoice-v2" }, { "voice", "Cherry" } };
    auto compatible = request("hello", &voice, nullptr, true);
    ASSERT_FALSE(compatible.is_error()) << compatible.error().message;
    sent = server.requests_to("/dashscope/compatible-mode/v1/audio/speech");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("X-DashScope-SSE"));
    EXPECT_EQ(Json::parse(sent[0].body),
        Json::parse(R"({"model": "cosyvoice-v2", "response_format": "wav", "speed": 1.0, "volume": 50, "input": "hello", "voice": "Cherry"})"));

    // Neither the key nor the script reaches the log.
    auto logs = CommandHarness::all_logs();
    EXPECT_EQ(logs.find("sk-cloud-test"), std::string::npos);
    EXPECT_EQ(logs.find("你好，世界"), std::string::npos);
    // This line must be present; without it the two checks above would also pass on an empty log.
    EXPECT_NE(logs.find("[Aliyun TTS SSE] audio: "), std::string::npos);
}

TEST_F(CloudRequestTest, PlainRepliesAndFailureTexts)
{
    // The audio can come back as a link, which takes a second download, or as base64 within the
    // reply. Both must end as audio bytes.
    control("/__stand_in/vendor-tts", Json { { "plainReply", "json-url" } });
    auto linked = request("链接", nullptr, nullptr, false);
    ASSERT_FALSE(linked.is_error()) << linked.error().message;
    EXPECT_TRUE(linked.value().audio.starts_with("RIFF"));
    control("/__stand_in/vendor-tts", Json { { "plainReply", "json-data" } });
    ASSERT_FALSE(request("数据", nullptr, nullptr, false).is_error());

    // A small RIFF body is accepted with a note in the log.
    answer(plain_path, 200, "RIFF" + std::string(496, '\0'), "audio/wav");
    // Four bytes of RIFF and 496 zero bytes make the 500 named in the warning.
    EXPECT_EQ(request("x", nullptr, nullptr, false).value().audio.size(), 500u);
    EXPECT_NE(CommandHarness::all_logs().find("[Aliyun TTS] warning: audio data is too small (500 bytes)"), std::string::npos);

    // A sample without its text is refused before anything is sent, which the empty request list
    // proves. That list must be cleared first, because the calls above have filled it.
    Json prompt_only = { { "promptAudio", "x" } };
    server.clear_faults();
    server.clear_requests();
    EXPECT_EQ(request("x", nullptr, &prompt_only, false).error().message, "Voice clone requires prompt text; please complete voice metadata");
    EXPECT_TRUE(server.requests().empty());

    auto missing_link = server.base_url() + "/dashscope/audio/999.wav";
    // The failure is the beginning of the expected message, since some messages end in text from a
    // parser or the network library. The code Success is not treated as an error by itself; that
    // case fails for want of audio. Its message shows the body in compact form, so JSON is parsed
    // even when it is sent as text/plain.
    struct Case {
        int status;
        std::string body;
        std::string type;
        bool words;
        std::string failure;
    } cases[] = {
        { 503, "busy", "text/plain", false, "阿里云 TTS API 错误 (HTTP 503 Service Unavailable): busy" },
        { 200, "{broken", "application/json", false, "解析阿里云 TTS 响应失败: " },
        { 200, R"({"code": "InvalidParameter", "message": "voice not found"})", "application/json", false, "阿里云 TTS API 错误: voice not found" },
        { 200, R"({"code": "Throttling"})", "application/json", false, "阿里云 TTS API 错误: Throttling" },
        { 200, R"({"code": "Success", "output": {}})", "text/plain", false, R"(阿里云 TTS 响应中没有音频数据: {"code":"Success","output":{}})" },
        { 200, R"({"output": {"audio": {"data": "@@"}}})", "application/json", false, "解析阿里云 TTS base64 音频失败: " },
        { 200, R"({"output": {"audio": {"url": ")" + missing_link + R"("}}})", "application/json", false,
            R"(下载阿里云 TTS 音频失败 (HTTP 404 Not Found): {"code":"NotFound","message":"no such audio"})" },
        { 200, R"({"output": {"audio": {"url": "http://127.0.0.1:1/a.wav"}}})", "application/json", false, "下载阿里云 TTS 音频失败: " },
        { 200, "<html>error page</html>", "text/html", false, "阿里云 TTS 返回的不是可识别音频数据: <html>error page</html>" },
        { 500, "oops", "text/plain", true, "阿里云 TTS SSE API 错误 (HTTP 500 Internal Server Error): oops" },
        { 200, ": nothing\n\n", "text/event-stream", true, "Aliyun TTS SSE returned no audio data" },
        { 599, "odd", "text/plain", false, "阿里云 TTS API 错误 (HTTP 599 <unknown status code>): odd" },
    };
    for (auto& c : cases) {
        // Each round replaces the fault of the round before, so one case cannot answer for the
        // next.
        answer(plain_path, c.status, c.body, c.type);
        auto failed = request("x", nullptr, nullptr, c.words);
        ASSERT_TRUE(failed.is_error()) << c.body;
        EXPECT_EQ(failed.error().message.substr(0, c.failure.size()), c.failure) << failed.error().message;
    }

    // With the last fault gone the server answers by itself again and can refuse the wrong key.
    server.clear_faults();
    auto refused = request("x", nullptr, nullptr, false, "sk-wrong");
    EXPECT_EQ(refused.error().message, R"(阿里云 TTS API 错误 (HTTP 401 Unauthorized): {"code":"InvalidApiKey","message":"Invalid API-key provided."})");

    // The connection is closed without a reply. The one fault covers both requests, which fail
    // with different wording for the plain and the streaming call. rfind from position 0 is a
    // check for the beginning of the text.
    Fault drop;
    drop.path = plain_path;
    drop.close = true;
    server.add_fault(drop);
    EXPECT_EQ(request("x", nullptr, nullptr, false).error().message.rfind("请求阿里云 TTS API 失败: ", 0), 0u);
    EXPECT_EQ(request("x", nullptr, nullptr, true).error().message.rfind("请求阿里云 TTS SSE API 失败: ", 0), 0u);
}
