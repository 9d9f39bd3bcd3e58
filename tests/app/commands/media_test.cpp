#include "command_harness.h"

#include <commands/security.h>
#include <gtest/gtest.h>
#include <support/http_stand_in.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// Makes a small media file with ffmpeg's generators.
void make_media(const std::vector<std::string>& arguments, const fs::path& output)
{
    platform::ProcessOptions options;
    options.program = "ffmpeg";
    // -nostdin keeps ffmpeg from reading the test's input, and -y overwrites without asking. The
    // caller's inputs and codecs follow, and the output path has to come last.
    options.arguments = { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.arguments.push_back(output.string());
    options.standard_output = platform::OutputMode::Discard;
    auto process = platform::Subprocess::spawn(options);
    // A failed ASSERT returns from this helper only; the calling test carries on without the file.
    ASSERT_FALSE(process.is_error());
    // Standard error is drained before waiting. In the other order ffmpeg could block on a full
    // pipe while the test waits for it to exit.
    auto err = platform::read_all_and_close(process.value().take_stderr_fd());
    ASSERT_TRUE(process.value().wait().success()) << err;
}

// Returns one line per stream with its codec and, for video, its pixel format. Callers search it
// for substrings or count its lines. Errors are discarded and the exit code is ignored, so an
// unreadable file yields text without the expected codec.
std::string probe_streams(const fs::path& file)
{
    platform::ProcessOptions options;
    options.program = "ffprobe";
    options.arguments = { "-v", "error", "-show_entries", "stream=codec_name,pix_fmt", "-of", "compact", file.string() };
    options.standard_error = platform::OutputMode::Discard;
    auto process = platform::Subprocess::spawn(options);
    // Read to the end before waiting, for the same full-pipe reason as in make_media.
    auto out = platform::read_all_and_close(process.value().take_stdout_fd());
    process.value().wait();
    return out;
}

}

TEST(ReadRemoteImage, AnswersOfTheImageServer)
{
    CommandHarness harness;
    HttpStandIn server;
    // 20 * 1024 * 1024 = 20971520 bytes, the largest image accepted; /over.png adds a single byte.
    std::string limit(20971520, 'i');
    server.server().Get("/upper.png", [](const httplib::Request&, httplib::Response& r) { r.set_content("PNGDATA", "IMAGE/PNG"); });
    server.server().Get("/untyped", [](const httplib::Request&, httplib::Response& r) {
        // A content provider is used to answer with an empty content type, which must be accepted,
        // unlike the explicit text/html of /page.
        r.set_content_provider(8, "", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("anything", 8);
            return true;
        });
    });
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html/>", "text/html; charset=utf-8"); });
    server.server().Get("/empty.png", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "image/png"); });
    server.server().Get("/limit.png", [&](const httplib::Request&, httplib::Response& r) { r.set_content(limit, "image/png"); });
    server.server().Get("/over.png", [&](const httplib::Request&, httplib::Response& r) { r.set_content(limit + "x", "image/png"); });
    server.server().Get("/gone.png", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        // This error body is itself larger than the image limit, yet the reply must name the HTTP
        // status and not the size.
        r.set_content(std::string(30000000, 'x'), "text/html");
    });
    // Redirects are followed, so this path yields the same bytes as /upper.png.
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/upper.png"); });
    server.start();
    auto base = server.base_url();
    struct Case {
        std::string url;
        std::string value; // expected base64 when `error` is empty
        std::string error;
    } cases[] = {
        { base + "/upper.png", base64_encode("PNGDATA"), "" },
        { base + "/untyped", base64_encode("anything"), "" },
        { base + "/moved", base64_encode("PNGDATA"), "" },
        { base + "/page", "", "Remote URL is not an image: text/html; charset=utf-8" },
        { base + "/empty.png", "", "Remote image is empty" },
        { base + "/over.png", "", "Remote image is larger than 20MB" },
        { base + "/gone.png", "", "Failed to download image: HTTP 404 Not Found" },
        { "ftp://127.0.0.1/a.png", "", "Only http/https image URLs are supported" },
        { "no url at all", "", "Invalid image URL: relative URL without a base" },
    };
    for (auto& c : cases) {
        auto reply = harness.call("read_remote_image_as_base64", { { "url", c.url } });
        if (c.error.empty()) {
            ASSERT_FALSE(reply.is_error()) << c.url << ": " << reply.error().message;
            EXPECT_EQ(reply.value(), c.value) << c.url;
        } else {
            ASSERT_TRUE(reply.is_error()) << c.url;
            // Messages are compared in full here, including the content type quoted with its
            // charset.
            EXPECT_EQ(reply.error().message, c.error);
        }
    }
    auto at_limit = harness.call("read_remote_image_as_base64", { { "url", base + "/limit.png" } });
    ASSERT_FALSE(at_limit.is_error()) << at_limit.error().message;
    // Base64 turns each started group of 3 bytes into 4 characters: 20971520 / 3 rounds up to
    // 6990507 groups, times 4 gives 27962028.
    EXPECT_EQ(at_limit.value().get<std::string>().size(), 27962028u);
    // Nothing is expected to listen on port 1, so the connection itself fails. The wording after
    // the prefix depends on the HTTP client and is not checked.
    auto refused = harness.call("read_remote_image_as_base64", { { "url", "http://127.0.0.1:1/x.png" } }).error().message;
    EXPECT_TRUE(refused.starts_with("Failed to download image: ")) << refused;
}

TEST(ReadFileAsBase64, FilesFoldersAndMissing)
{
    CommandHarness harness;
    auto file = harness.home.root() / "voice.wav";
    write_file(file, "RIFF\x01\x02");
    auto empty = harness.home.root() / "empty";
    // An empty local file is a valid result, an empty string, whereas an empty remote image is an
    // error.
    write_file(empty, "");
    EXPECT_EQ(harness.call("read_file_as_base64", { { "filePath", file.string() } }).value(), base64_encode("RIFF\x01\x02"));
    EXPECT_EQ(harness.call("read_file_as_base64", { { "filePath", empty.string() } }).value(), "");
    EXPECT_EQ(harness.call("read_file_as_base64", { { "filePath", "/nope/x" } }).error().message, "文件不存在: /nope/x");
    // A folder passes the existence check and fails only when it is read, hence the different
    // message.
    auto folder = harness.call("read_file_as_base64", { { "filePath", harness.home.root().string() } }).error().message;
    EXPECT_TRUE(folder.starts_with("读取文件失败: ")) << folder;
    // The six bytes are the four letters of RIFF plus the two control bytes.
    EXPECT_NE(CommandHarness::all_logs().find("✅ 读取完成，大小: 6 bytes"), std::string::npos);
}

// Outside text of any length is answered, never a crash: a 40 KB image URL
// and a 10 MB file name through the headless tool.
TEST(OutsideText, LongUrlAndFileNameThroughTheTool)
{
    ScopedHome home;
    HttpStandIn server;
    server.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& r) { r.set_content("PNGDATA", "image/png"); });
    server.start();
    // The route accepts every path, so the 414 comes from the HTTP library turning down the
    // overlong request line before any handler runs.
    auto run = run_invoke({ "read_remote_image_as_base64", Json { { "url", server.base_url() + "/" + std::string(40 * 1024, 'a') + ".png" } }.dump() });
    EXPECT_EQ(run.exit_code, 1) << run.err.substr(0, 2000);
    EXPECT_TRUE(run.err.starts_with("Failed to download image: HTTP 414")) << run.err.substr(0, 2000);
    // The scheme is "h", 40960 times "t", then "p". It is refused as unsupported, and the message
    // does not echo it.
    run = run_invoke({ "read_remote_image_as_base64", Json { { "url", "h" + std::string(40 * 1024, 't') + "p://x" } }.dump() });
    EXPECT_EQ(run.err, "Only http/https image URLs are supported\n");

    // Two parts of 5 MiB each, one shaped like a bearer token and one like a link, so that the
    // log's redaction is tested along with the length.
    std::string token(5 * 1024 * 1024, 't');
    std::string link = "https://h.test/" + std::string(5 * 1024 * 1024, 'u');
    Json call { { "cmd", "read_file_as_base64" }, { "args", { { "filePath", "/nowhere/Bearer " + token + " " + link } } } };
    // The call goes in through standard input because Linux limits a single program argument to
    // 128 KiB.
    run = run_invoke({ "-" }, call.dump() + "\n", { { "LOG_FILTER", "info" } });
    // In this mode a failing command still exits with 0; the failure is reported in the reply's ok
    // field.
    ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
    auto reply = Json::parse(run.out);
    EXPECT_EQ(reply["ok"], false);
    // The reply quotes a bounded start of the failure and gives its length.
    auto whole = std::string("文件不存在: /nowhere/Bearer ").size() + token.size() + 1 + link.size();
    // whole is the length of the uncut message in bytes, not characters: each Chinese character
    // counts as three, and the 1 is the space between token and link.
    auto error = reply["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("文件不存在: /nowhere/Bearer ttt")) << error.substr(0, 80);
    EXPECT_TRUE(error.ends_with("… (" + std::to_string(whole) + " bytes)")) << error.substr(error.size() - 80);
    EXPECT_LE(error.size(), 65u * 1024);
    EXPECT_NE(run.err.find("读取文件为 base64: /nowhere/Bearer [REDACTED] [REDACTED_URL]\n"), std::string::npos) << run.err.substr(0, 2000);
    // The reply may quote the start of the path, but the log must not contain even a short run of
    // the token.
    EXPECT_EQ(run.err.find("ttttt"), std::string::npos);
}

TEST(ExtractAudio, MonoMp3InTheScratchFolder)
{
    CommandHarness harness;
    auto video = harness.home.root() / "talk.final.mp4";
    make_media({ "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-shortest",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" },
        video);
    auto reply = harness.call("extract_audio", { { "videoPath", video.string() } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    // Only the last extension is replaced, so the dot inside "talk.final" survives.
    auto output = harness.state.temp_dir / "talk.final.mp3";
    EXPECT_EQ(reply.value()["audio_path"], output.string());
    // Encoded audio is made of whole frames and rarely lasts exactly one second, so a margin of
    // 0.15 is allowed.
    EXPECT_NEAR(reply.value()["duration"].get<double>(), 1.0, 0.15);
    EXPECT_NE(probe_streams(output).find("codec_name=mp3"), std::string::npos);
    // The scratch folder must be open to its owner alone, with no rights for group or others.
    EXPECT_EQ(fs::status(harness.state.temp_dir).permissions() & fs::perms::all, fs::perms::owner_all);

    // A video without any audio track leaves ffmpeg nothing to extract.
    auto silent = harness.home.root() / "silent.mp4";
    make_media({ "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p" }, silent);
    auto failed = harness.call("extract_audio", { { "videoPath", silent.string() } }).error().message;
    EXPECT_TRUE(failed.starts_with("Audio extraction failed: ")) << failed;
    // The message has to carry some detail after the prefix, not just the prefix.
    EXPECT_GT(failed.size(), std::string("Audio extraction failed: ").size());

    // None of these ends in a usable file name from which the output's name could be derived.
    for (auto path : { "/", "/a/..", "" })
        EXPECT_EQ(harness.call("extract_audio", { { "videoPath", path } }).error().message, "Invalid video path") << path;
    // Separators at the end are ignored.
    reply = harness.call("extract_audio", { { "videoPath", video.string() + "/" } });
    // Both outcomes are allowed, but a failure has to come from the extraction itself and not from
    // the "Invalid video path" check.
    EXPECT_TRUE(reply.is_error() ? reply.error().message.starts_with("Audio extraction failed") : true);
}

TEST(ExtractAudio, SameStemFromTwoFoldersAtOnce)
{
    CommandHarness harness;
    std::vector<fs::path> videos;
    // Three different sources share the stem "take", so all of them map to the same take.mp3 in
    // the scratch folder.
    for (auto folder : { "a", "b", "c" }) {
        fs::create_directories(harness.home.root() / folder);
        videos.push_back(harness.home.root() / folder / "take.wav");
        make_media({ "-f", "lavfi", "-i", "sine=frequency=440:duration=2" }, videos.back());
    }
    std::vector<std::thread> threads;
    // Atomic because the threads below raise it at the same time; the count is judged only after
    // all of them have been joined.
    std::atomic<int> failures = 0;
    for (auto& video : videos)
        threads.emplace_back([&, video] {
            if (harness.call("extract_audio", { { "videoPath", video.string() } }).is_error())
                ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(harness.state.temp_dir))
        names.push_back(entry.path().filename().string());
    // Exactly one file may remain. This also catches working files left behind by any of the three
    // runs.
    EXPECT_EQ(names, std::vector<std::string> { "take.mp3" });
    // ffprobe must still recognise the result as MP3 after three runs competed for the same name.
    EXPECT_NE(probe_streams(harness.state.temp_dir / "take.mp3").find("codec_name=mp3"), std::string::npos);
}

TEST(ExtractAudio, UnreadableDurationAndMissingTools)
{
    CommandHarness harness;
    auto video = harness.home.root() / "a.wav";
    make_media({ "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5" }, video);
    auto fake_probe = harness.home.root() / "ffprobe-na";
    // Prints what ffprobe itself prints for an unknown duration, a text that can't be parsed as a
    // number.
    write_file(fake_probe, "#!/bin/sh\necho N/A\n");
    fs::permissions(fake_probe, fs::perms::owner_all);
    harness.state.ffprobe_path = fake_probe;
    auto message = harness.call("extract_audio", { { "videoPath", video.string() } }).error().message;
    EXPECT_TRUE(message.starts_with("Failed to parse duration: ")) << message;
    // The fake ffprobe is still in place, yet the error is now about FFmpeg, which shows that a
    // missing ffmpeg is reported before the duration is looked at.
    harness.state.ffmpeg_path = harness.home.root() / "no-ffmpeg";
    message = harness.call("extract_audio", { { "videoPath", video.string() } }).error().message;
    EXPECT_TRUE(message.starts_with("Failed to run FFmpeg: ")) << message;
}

namespace {

// The cloud speech-recognition service: submit and query with an API key.
struct RecognitionService {
    HttpStandIn server;
    // Read afresh for each submission, so a test can change the answer between calls.
    std::string submit_body = R"({"code":0,"id":"job-1"})";
    // Must hold at least one entry before the first query, because the handler computes size() -
    // 1, which wraps around for an empty vector. Tests that only submit can leave it empty.
    std::vector<std::string> query_bodies; // answered in turn, the last one repeated
    size_t queries = 0;
    // What the handlers saw, recorded before they answer (the stand-in's own
    // log is written after the answer has gone out).
    std::mutex mutex;
    std::vector<httplib::Request> seen;
    void record(const httplib::Request& request)
    {
        // The handlers run on the server's threads, so additions to seen are made under the lock.
        std::lock_guard lock(mutex);
        seen.push_back(request);
    }
    RecognitionService()
    {
        server.server().Post("/api/v1/vc/submit", [this](const httplib::Request& request, httplib::Response& r) {
            record(request);
            r.set_content(submit_body, "application/json");
        });
        server.server().Get("/api/v1/vc/query", [this](const httplib::Request& request, httplib::Response& r) {
            record(request);
            // With two bodies, the first query gets index 0, the second index 1, and each later
            // one min(2, 1) = 1 and so on.
            auto index = std::min(queries++, query_bodies.size() - 1);
            r.set_content(query_bodies[index], "application/json");
        });
        // Started last, once both routes are registered.
        server.start();
    }
};

}

TEST(Recognition, SubmitRequestsAndAnswers)
{
    CommandHarness harness;
    RecognitionService service;
    // The base address ends in a slash on purpose; the target checked below must still have just
    // one slash at that place.
    ScopedEnv base("VORLANE_ASR_BASE_URL", service.server.base_url() + "/");
    auto job = harness.call("volcengine_submit", { { "audioUrl", "https://oss/a.mp3" }, { "apiKey", "  key-1 " } });
    ASSERT_FALSE(job.is_error()) << job.error().message;
    EXPECT_EQ(job.value(), "job-1");
    // Stops the test here if no request arrived, since the next line takes a reference to the
    // first one.
    ASSERT_EQ(service.seen.size(), 1u);
    auto& submitted = service.seen[0];
    // The blanks around the key are trimmed before it is sent as a header.
    EXPECT_EQ(submitted.get_header_value("x-api-key"), "key-1");
    EXPECT_EQ(submitted.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(submitted.target, "/api/v1/vc/submit?language=zh-CN&use_itn=True");
    EXPECT_EQ(Json::parse(submitted.body), (Json { { "url", "https://oss/a.mp3" } }));

    // The accepted answers show how the id is found: task_id is preferred to taskId, and an id
    // that is a number is passed over, so {"id":7} alone counts as no id. An absent code is
    // treated as success, and a non-zero code without a message gets a stock text.
    struct Case {
        std::string body;
        std::string value;
        std::string error;
    } cases[] = {
        { R"({"task_id":"t-1","taskId":"t-2"})", "t-1", "" },
        { R"({"code":0,"id":7,"taskId":"t-3"})", "t-3", "" },
        { R"({"id":7})", "", "No task ID returned" },
        { R"({"code":3,"message":"bad audio"})", "", "API returned an error: bad audio" },
        { R"({"code":3})", "", "API returned an error: Unknown error" },
        { "<html>502</html>", "", "Failed to parse response: " },
    };
    for (auto& c : cases) {
        service.submit_body = c.body;
        auto reply = harness.call("volcengine_submit", { { "audioUrl", "u" }, { "apiKey", "k" } });
        if (c.error.empty()) {
            ASSERT_FALSE(reply.is_error()) << c.body << reply.error().message;
            EXPECT_EQ(reply.value(), c.value);
        } else {
            ASSERT_TRUE(reply.is_error()) << c.body;
            EXPECT_TRUE(reply.error().message.starts_with(c.error)) << reply.error().message;
        }
    }
    service.submit_body = "<html>502</html>";
    auto page = harness.call("volcengine_submit", { { "audioUrl", "u" }, { "apiKey", "k" } }).error().message;
    // When the answer can't be parsed, the raw body is appended to the message after the parser's
    // own reason.
    EXPECT_TRUE(page.ends_with(" - 原始响应: <html>502</html>")) << page;

    auto before = service.seen.size();
    EXPECT_EQ(harness.call("volcengine_submit", { { "audioUrl", "u" }, { "apiKey", "   " } }).error().message, "Volcengine API Key is not configured");
    EXPECT_EQ(harness.call("volcengine_query", { { "taskId", "t" }, { "apiKey", "" } }).error().message, "Volcengine API Key is not configured");
    // A blank key must be refused before anything is sent, so the number of requests seen does not
    // change.
    EXPECT_EQ(service.seen.size(), before);
}

TEST(Recognition, QueryTurnsPendingIntoUtterances)
{
    CommandHarness harness;
    RecognitionService service;
    ScopedEnv base("VORLANE_ASR_BASE_URL", service.server.base_url());
    // The first query finds the job still running, the second finds it finished. The utterances
    // deliberately mix start_time with start, and leave out text, words and times.
    service.query_bodies = {
        R"({"code":1000,"message":"running"})",
        R"({"code":0,"utterances":[{"text":"你好","start_time":0,"end_time":900,"words":[{"text":"你","start":0,"end":400},{"text":"好"}]},{"start":120,"end":980.5}]})",
    };
    // A pending job is reported as an error with this fixed text, which a caller can compare to
    // decide whether to ask again.
    EXPECT_EQ(harness.call("volcengine_query", { { "taskId", "job 1&x=2" }, { "apiKey", "k" } }).error().message, "ASR_PENDING");
    auto reply = harness.call("volcengine_query", { { "taskId", "job 1&x=2" }, { "apiKey", "k" } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    // Every utterance and word comes back in one shape: start and end become start_time and
    // end_time, missing times become 0, missing text becomes empty and missing words an empty
    // array. Fractions such as 980.5 are kept.
    EXPECT_EQ(reply.value(), Json::parse(R"([
        {"text":"你好","start_time":0,"end_time":900,"words":[{"text":"你","start_time":0,"end_time":400},{"text":"好","start_time":0,"end_time":0}]},
        {"text":"","start_time":120,"end_time":980.5,"words":[]}])"));
    // The job id stays one query value.
    auto& queried = service.seen.back();
    EXPECT_EQ(queried.get_param_value("id"), "job 1&x=2");
    // If the id were not encoded, its "&x=2" would arrive as a second parameter named x.
    EXPECT_FALSE(queried.has_param("x"));

    // An empty utterances array is a valid result, meaning nothing was said or found, while a
    // missing one or an object in its place is an error. As with submission, an absent code passes
    // as success.
    struct Case {
        std::string body;
        std::string expected; // "[]" for an empty reply
    } cases[] = {
        { R"({"code":0,"utterances":[]})", "[]" },
        { R"({"utterances":[]})", "[]" },
        { R"({"code":0})", "No utterances returned" },
        { R"({"code":0,"utterances":{}})", "No utterances returned" },
        { R"({"code":3,"message":"expired"})", "API returned an error: expired" },
        { R"({"code":3})", "API returned an error: Unknown error" },
    };
    for (auto& c : cases) {
        service.query_bodies = { c.body };
        service.queries = 0;
        auto answer = harness.call("volcengine_query", { { "taskId", "t" }, { "apiKey", "k" } });
        if (c.expected == "[]")
            EXPECT_EQ(answer.value(), Json::array()) << c.body;
        else
            EXPECT_EQ(answer.error().message, c.expected) << c.body;
    }
    // The raw answer of the last case must show up in the log.
    EXPECT_NE(CommandHarness::all_logs().find("火山引擎查询响应: {\"code\":3}"), std::string::npos);
}

TEST(CreateVideoLink, RemuxWhenPlayableElseTranscode)
{
    CommandHarness harness;
    auto root = harness.home.root();
    // Whether a file is remuxed depends on the video stream and not on the container: H.264 with
    // 8-bit 4:2:0 pixels is copied even out of an mkv, in the full-range yuvj420p form as well.
    // Ten-bit H.264 and MPEG-4 video are transcoded.
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string expected_log;
        std::string expected_streams; // substrings of the output's stream list
    } cases[] = {
        { "h264.mp4", { "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" },
            "Video preview remuxed to: ", "codec_name=aac" },
        { "full-range.mkv", { "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuvj420p" },
            "Video preview remuxed to: ", "pix_fmt=yuvj420p" },
        { "ten-bit.mkv", { "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p10le" },
            "Video preview transcoded to: ", "pix_fmt=yuv420p" },
        { "mpeg4-two-audio.mkv", { "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
              "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-c:a", "pcm_s16le" },
            "Video preview transcoded to: ", "codec_name=aac" },
    };
    for (auto& c : cases) {
        make_media(c.arguments, root / c.name);
        auto reply = harness.call("create_video_link", { { "videoPath", (root / c.name).string() } });
        ASSERT_FALSE(reply.is_error()) << c.name << ": " << reply.error().message;
        fs::path output = reply.value().get<std::string>();
        EXPECT_EQ(output.parent_path(), harness.state.temp_dir);
        EXPECT_TRUE(output.filename().string().starts_with("video_preview_")) << output;
        EXPECT_EQ(output.extension(), ".mp4");
        auto streams = probe_streams(output);
        EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << c.name << streams;
        EXPECT_NE(streams.find(c.expected_streams), std::string::npos) << c.name << streams;
        // Both routes end in H.264, so the log line is what tells them apart. Searching with the
        // output path ties it to this case, as the logs hold earlier ones too.
        EXPECT_NE(CommandHarness::all_logs().find(c.expected_log + output.string()), std::string::npos) << c.name;
        if (c.name.starts_with("mpeg4")) {
            // One video line and two audio lines: the transcode must keep both audio tracks.
            EXPECT_EQ(std::count(streams.begin(), streams.end(), '\n'), 3) << streams;
        }
    }

    // The name says mp4 but the content doesn't, so ffmpeg starts and then fails on the input.
    write_file(root / "notes.mp4", "not a video");
    EXPECT_EQ(harness.call("create_video_link", { { "videoPath", (root / "notes.mp4").string() } }).error().message,
        "Failed to create browser-playable preview, FFmpeg exited with code Some(1)");
    // Counts the previews on disk; one per successful case means that the failed attempt left no
    // partial file.
    size_t previews = 0;
    for (auto& entry : fs::directory_iterator(harness.state.temp_dir))
        previews += entry.path().filename().string().starts_with("video_preview_");
    EXPECT_EQ(previews, std::size(cases));
    // A missing source has a message of its own, distinct from the one for an FFmpeg failure.
    EXPECT_EQ(harness.call("create_video_link", { { "videoPath", (root / "none.mp4").string() } }).error().message,
        "Video file does not exist: " + (root / "none.mp4").string());
}
