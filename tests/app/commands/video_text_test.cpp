/*
 * Checks how extract_text_from_video starts its external tool and turns the tool's result into a
 * reply. The fixture points environment variables at a test tool that records each start as a JSON
 * line; tests pick a fault or transcript the same way, call extract, then compare the reply, the
 * recorded command line and the logs. That record grows throughout a test, so a test either counts
 * runs cumulatively or deletes the file before the next call.
 */
#include "command_harness.h"

#include <base/strings.h>
#include <gtest/gtest.h>
#include <support/http_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// Runs extract_text_from_video against the fault-injecting stand-in of the tool.
struct ExtractorTest : ::testing::Test {
    // Must stay the first member: the ones below build their paths from its home in their
    // initializers, and members are initialized in order of declaration.
    CommandHarness harness;
    ScopedEnv resources { "VORLANE_RESOURCE_INSTALL_DIR", std::string(VORLANE_SOURCE_DIR) + "/tests/fixtures/extractor" };
    fs::path run_log = harness.home.root() / "extractor-runs.jsonl";
    ScopedEnv log_switch { "VORLANE_TEST_EXTRACTOR_LOG", run_log.string() };
    ScopedEnv state_switch { "VORLANE_TEST_EXTRACTOR_STATE", (harness.home.root() / "extractor-state").string() };

    // Expects the command itself to succeed; a failed extraction still arrives as a normal reply
    // with success false. Calls that should be refused outright go through harness.call instead.
    // After an unexpected error the test continues with a null value.
    Json extract(Json arguments)
    {
        auto reply = harness.call("extract_text_from_video", std::move(arguments));
        EXPECT_FALSE(reply.is_error()) << reply.error().message;
        return reply.is_error() ? Json() : reply.value();
    }
    std::vector<Json> runs() const { return read_json_lines(run_log); }
    fs::path work() const { return harness.state.temp_dir / "voice_agent"; }
};

// Writes a one-second clip with both picture and sound. It waits for ffmpeg to end, so the caller
// can read or pass on the file straight away.
void make_video(const fs::path& output)
{
    platform::ProcessOptions options;
    options.program = "ffmpeg";
    options.arguments = { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi", "-i",
        "sine=duration=1", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", output.string() };
    auto process = platform::Subprocess::spawn(options);
    process.value().wait();
}

}

TEST_F(ExtractorTest, PlainTextAndMissingInput)
{
    // An empty text still counts as given and wins over the url. The empty run record that follows
    // shows the tool was not started for it.
    EXPECT_EQ(extract({ { "text", "" }, { "url", "http://127.0.0.1:1/x" } }),
        (Json { { "success", true }, { "text", "" }, { "segments", Json::array() }, { "error", nullptr }, { "video_path", nullptr }, { "audio_path", nullptr } }));
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(harness.call("extract_text_from_video", Json::object()).error().message, "No input provided");
    auto logs = CommandHarness::all_logs();
    EXPECT_NE(logs.find("📝 开始视频文字提取"), std::string::npos);
    EXPECT_NE(logs.find("✅ 处理纯文本模式"), std::string::npos);
}

TEST_F(ExtractorTest, DownloadsALinkFromAShareTextAndReadsTheResult)
{
    HttpStandIn server;
    auto video = harness.home.root() / "clip.mp4";
    make_video(video);
    auto bytes = read_file(video);
    server.server().Get("/share/clip.mp4", [&](const httplib::Request&, httplib::Response& r) { r.set_content(bytes, "video/mp4"); });
    server.start();
    auto transcript = harness.home.root() / "transcript.txt";
    write_file(transcript, "大家好，今天聊聊剪辑。\n");
    ScopedEnv side("VORLANE_TEST_EXTRACTOR_TRANSCRIPT", transcript.string());
    auto link = server.base_url() + "/share/clip.mp4";
    // The link has to be cut out of the surrounding share text, and url takes precedence over
    // videoPath: the recorded arguments below contain the bare link and no --video.
    auto reply = extract({ { "url", "3.05 复制打开看看 " + link + " 好视频！" }, { "videoPath", "/ignored.mp4" } });
    EXPECT_EQ(reply["success"], true);
    // The transcript file ends in a line break, which must not reach the reply.
    EXPECT_EQ(reply["text"], "大家好，今天聊聊剪辑。");
    EXPECT_EQ(reply["segments"].size(), 1u);
    EXPECT_EQ(reply["error"], nullptr);
    fs::path video_path = reply["video_path"].get<std::string>();
    EXPECT_EQ(video_path.parent_path(), work());
    EXPECT_EQ(read_file(video_path), bytes);
    EXPECT_TRUE(fs::exists(reply["audio_path"].get<std::string>()));

    auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["argv"], (Json { "--url", link, "--temp-dir", work().string() }));
    EXPECT_EQ(recorded[0]["env"], (Json { { "VORLANE_VIDEO_BROWSER_HEADLESS", "1" }, { "VORLANE_DOUYIN_HEADLESS", "1" },
                                      { "VORLANE_FORCE_HIDDEN_BROWSER", "1" }, { "PYTHONIOENCODING", "utf-8" } }));
    // The tool's lines reach the log only masked.
    auto logs = CommandHarness::all_logs();
    EXPECT_NE(logs.find("Running video text extraction attempt 1"), std::string::npos);
    EXPECT_NE(logs.find("📤 脚本输出: extracting audio..."), std::string::npos);
    // Neither the command's own messages nor the tool's may carry the link in clear, so the whole
    // log is searched and not just one line.
    EXPECT_EQ(logs.find(link), std::string::npos);
}

TEST_F(ExtractorTest, CommandLines)
{
    auto video = harness.home.root() / "local.mp4";
    make_video(video);
    auto profile = (harness.home.data_dir() / "douyin-browser-profile").string();
    auto w = work().string();
    auto cookies = harness.home.root() / "cookies.txt";
    // The cases pin down the defaults: preferAudio alone brings a threshold of 5, and a blank
    // cookiesFile counts as none. The upper-case host still gets the browser profile, while the
    // link keeps its spelling; the other site gets no profile.
    struct Case {
        Json arguments;
        Json argv;
    } cases[] = {
        { { { "videoPath", video.string() }, { "skipAsr", true }, { "preferAudio", true } },
            { "--video", video.string(), "--temp-dir", w, "--skip-asr", "--prefer-audio", "--audio-threshold-mb", "5" } },
        { { { "videoPath", video.string() }, { "preferAudio", true }, { "audioThresholdMb", 2.5 } },
            { "--video", video.string(), "--temp-dir", w, "--prefer-audio", "--audio-threshold-mb", "2.5" } },
        { { { "url", "https://V.DOUYIN.COM/abc/" }, { "cookiesFile", "   " } }, { "--url", "https://V.DOUYIN.COM/abc/", "--browser-profile", profile, "--temp-dir", w } },
        { { { "url", "https://www.example-video.test/v/1" }, { "cookiesFile", cookies.string() } },
            { "--url", "https://www.example-video.test/v/1", "--cookies-file", cookies.string(), "--temp-dir", w } },
        // A value that looks like an option stays the value of its key.
        { { { "url", "-rf" } }, { "--url=-rf", "--temp-dir", w } },
    };
    for (auto& c : cases) {
        // Starts each case with an empty record, so exactly one entry belongs to it.
        fs::remove(run_log);
        auto reply = extract(c.arguments);
        auto recorded = runs();
        ASSERT_EQ(recorded.size(), 1u) << c.arguments.dump();
        EXPECT_EQ(recorded[0]["argv"], c.argv) << c.arguments.dump();
    }
    // The tool's own failure result is replied as it wrote it.
    auto reply = extract({ { "url", "https://www.example-video.test/v/1" } });
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "only loopback links here");
}

TEST_F(ExtractorTest, FailedFirstRunIsRetriedOnce)
{
    auto video = harness.home.root() / "local.mp4";
    make_video(video);
    ScopedEnv fault("VORLANE_TEST_EXTRACTOR_FAULT", "fail-once");
    auto started = std::chrono::steady_clock::now();
    auto reply = extract({ { "videoPath", video.string() } });
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(runs().size(), 2u);
    // Two runs alone would not prove the pause; the elapsed time shows that the announced 2
    // seconds were waited. A steady clock keeps adjustments of the system time out of the
    // measurement.
    EXPECT_GE(elapsed, 2.0);
    auto logs = CommandHarness::all_logs();
    auto retry = logs.find("attempt 1 failed; retrying in 2 seconds. exit_code=Some(3) stderr=download failed for [REDACTED_URL] Authorization: [REDACTED] stdout=partial output");
    EXPECT_NE(retry, std::string::npos) << logs;
    // The masked line above must be present and the raw values absent. Either check alone would
    // miss a log that holds both forms.
    EXPECT_EQ(logs.find("abc123"), std::string::npos);
    EXPECT_EQ(logs.find("tok-987"), std::string::npos);
    EXPECT_NE(logs.find("Running video text extraction attempt 2"), std::string::npos);
}

TEST_F(ExtractorTest, FinalFailuresReplySuccessFalse)
{
    // Builds the complete failure reply, so a comparison also catches an extra key or a path
    // filled in by mistake.
    auto failure = [](const std::string& message) {
        return Json { { "success", false }, { "text", "" }, { "segments", Json::array() }, { "error", message }, { "video_path", nullptr }, { "audio_path", nullptr } };
    };
    {
        // Each fault lives in its own block, so its variable is gone before the next one is set.
        // The expected message joins the tool's error text and its standard output with a space,
        // after masking.
        ScopedEnv fault("VORLANE_TEST_EXTRACTOR_FAULT", "fail");
        EXPECT_EQ(extract({ { "videoPath", "/v.mp4" } }),
            failure("视频文字提取脚本执行失败: download failed for [REDACTED_URL] Authorization: [REDACTED] partial output"));
    }
    {
        ScopedEnv fault("VORLANE_TEST_EXTRACTOR_FAULT", "non-json");
        // The record already holds two runs from the block before, the first try and its retry;
        // this one adds a single run to make three.
        EXPECT_EQ(extract({ { "videoPath", "/v.mp4" } }), failure("视频文字提取脚本输出解析失败: no result here "));
        EXPECT_EQ(runs().size(), 3u); // a clean exit is never retried
    }
    {
        ScopedEnv fault("VORLANE_TEST_EXTRACTOR_FAULT", "hang");
        ScopedEnv timeout("VORLANE_VIDEO_TEXT_TIMEOUT_SECONDS", "1");
        EXPECT_EQ(extract({ { "videoPath", "/v.mp4" } }),
            failure("Video text extraction runner failed: Video text extraction timed out after 1 seconds. waiting for the page to load"));
        // A timeout is retried like a failed exit, which takes the total from three to five.
        EXPECT_EQ(runs().size(), 5u);
    }
    {
        // A resource folder without the tool: the one the program ships runs.
        ScopedEnv resources("VORLANE_RESOURCE_INSTALL_DIR", harness.home.root().string());
        EXPECT_EQ(extract({ { "videoPath", "/v.mp4" } }), failure("视频文件不存在：/v.mp4"));
    }
}

TEST_F(ExtractorTest, TheToolLearnsTheBrowserAndTheLocalModelFolder)
{
    auto video = harness.home.root() / "local.mp4";
    make_video(video);
    ScopedEnv browser("VORLANE_BROWSER", "/bin/sh");
    // Order matters, since saved settings stay in place from one case to the next: the case with
    // nothing saved has to come first.
    struct Case {
        std::string model_settings;
        // Null means the tool is told of no folder. Blank paths count as unset, a root folder gets
        // /asr appended, and spaces around a path are dropped.
        Json asr_dir;
    } cases[] = {
        { "", nullptr }, // nothing saved yet
        { R"({"local": {"rootDir": "  "}, "asr": {"localPath": ""}})", nullptr },
        { R"({"local": {"rootDir": "/models/本地"}})", "/models/本地/asr" },
        // The recognition's own folder wins over the root's.
        { R"({"local": {"rootDir": "/models"}, "asr": {"localPath": " /elsewhere/asr "}})", "/elsewhere/asr" },
    };
    for (auto& c : cases) {
        if (!c.model_settings.empty()) {
            auto config = Json::parse(R"({"modelSettings": )" + c.model_settings + "}");
            // The command takes the configuration as a string of JSON, not as an object, hence the
            // dump. It must be saved before extract runs, or the tool would be started with the
            // previous case's folder.
            ASSERT_FALSE(harness.call("save_local_config", { { "configJson", config.dump() } }).is_error());
        }
        fs::remove(run_log);
        extract({ { "videoPath", video.string() } });
        auto recorded = runs();
        ASSERT_EQ(recorded.size(), 1u) << c.model_settings;
        EXPECT_EQ(recorded[0]["asr_dir"], c.asr_dir) << c.model_settings;
        EXPECT_EQ(recorded[0]["browser"], "/bin/sh");
    }
}
