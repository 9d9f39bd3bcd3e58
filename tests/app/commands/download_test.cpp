/*
 * Serves files from a local HTTP server and has the download commands, run in-process, fetch them
 * into a fresh home. Each test fills the server's maps, makes its calls, then compares the JSON
 * answer, the files on disk and the number of requests served. That number tells the two commands
 * apart: a video link is fetched once and then reused, an audio link is fetched anew each time.
 * The video tests need a working ffmpeg and ffprobe, as a downloaded video has to be playable to
 * be kept.
 */
#include "command_harness.h"

#include <commands/media.h>
#include <gtest/gtest.h>
#include <support/http_stand_in.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// A plain file server for the expiring result links of the cloud services.
struct FileServer {
    HttpStandIn server;
    // The handler reads this map and the statuses without the lock, so a test has to fill both
    // before its first request.
    std::map<std::string, std::pair<std::string, std::string>> files; // path -> (content type, body)
    // Replaces the status of a path that is also in files; a path absent from files answers 404
    // before this map is looked at.
    std::map<std::string, int> statuses;
    // Counted when handled: the stand-in's own log is written after the answer.
    mutable std::mutex mutex;
    // Keyed by the path without its query, so "/out/result.MOV?token=abc" counts under
    // "/out/result.MOV". Requests answered with 404 count as well.
    std::map<std::string, size_t> handled;
    FileServer()
    {
        // The handler holds this object's address, so a FileServer has to stay where it was built.
        server.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                ++handled[request.path];
            }
            auto found = files.find(request.path);
            if (found == files.end()) {
                response.status = 404;
                return;
            }
            if (auto status = statuses.find(request.path); status != statuses.end())
                response.status = status->second;
            response.set_content(found->second.second, found->second.first);
        });
        server.start();
    }
    std::string url(const std::string& path) const { return server.base_url() + path; }
    size_t hits(const std::string& path) const
    {
        std::lock_guard lock(mutex);
        auto found = handled.find(path);
        return found == handled.end() ? 0 : found->second;
    }
};

// Encodes one second of a 64x64 test pattern and returns the file's bytes. A real video is needed
// because made-up bytes fail the command's playability check. -nostdin keeps ffmpeg from reading
// the test's own input.
std::string make_mp4(const fs::path& folder)
{
    auto path = folder / "fixture.mp4";
    platform::ProcessOptions options;
    options.program = "ffmpeg";
    options.arguments = { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", path.string() };
    auto process = platform::Subprocess::spawn(options);
    process.value().wait();
    return read_file(path);
}

// A missing folder counts as 0, so a refused download passes whether or not it created the folder.
// Anything inside counts, including a partial file left behind.
size_t count_entries(const fs::path& folder)
{
    std::error_code error;
    if (!fs::exists(folder, error))
        return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}

TEST(DownloadRemoteVideo, DownloadsOnceThenReusesTheCache)
{
    CommandHarness harness;
    FileServer files;
    auto mp4 = make_mp4(harness.home.root());
    files.files["/out/result.MOV"] = { "video/mp4", mp4 };
    auto link = files.url("/out/result.MOV") + "?token=abc";
    // Share text with words around the link: the command has to pick out the link alone, which it
    // then reports as sourceVideoUrl.
    auto share = "看看这个视频 " + link + " 复制打开";
    auto first = harness.call("download_remote_video_local", { { "videoUrl", share } });
    ASSERT_FALSE(first.is_error()) << first.error().message;
    auto folder = harness.home.data_dir() / "generated-videos";
    // Has to hold before the next step, which dereferences the folder's first entry.
    ASSERT_EQ(count_entries(folder), 1u);
    auto stored = fs::directory_iterator(folder)->path();
    EXPECT_TRUE(stored.filename().string().starts_with("remote-video-"));
    // The extension comes from the link's path, without the query, and in lower case.
    EXPECT_EQ(stored.extension(), ".mov");
    EXPECT_EQ(read_file(stored), mp4);
    auto url = "file://" + stored.string();
    EXPECT_EQ(first.value(), (Json { { "success", true }, { "filePath", url }, { "videoUrl", url }, { "sourceVideoUrl", link }, { "fileSize", mp4.size() } }));

    auto second = harness.call("download_remote_video_local", { { "videoUrl", link } });
    ASSERT_FALSE(second.is_error());
    // The bare link finds the file stored for the share text, so the cache goes by the extracted
    // link. This answer has alreadyCached in place of fileSize.
    EXPECT_EQ(second.value(), (Json { { "success", true }, { "filePath", url }, { "videoUrl", url }, { "sourceVideoUrl", link }, { "alreadyCached", true } }));
    EXPECT_EQ(files.hits("/out/result.MOV"), 1u);

    // A local reference comes back as it is.
    auto local = harness.call("download_remote_video_local", { { "videoUrl", stored.string() } });
    EXPECT_EQ(local.value()["alreadyLocal"], true);
    EXPECT_EQ(local.value()["sourceVideoUrl"], stored.string());
    EXPECT_EQ(harness.call("download_remote_video_local", { { "videoUrl", "ftp://x/y.mp4" } }).error().message, "Invalid remote video URL: ftp://x/y.mp4");
}

TEST(DownloadRemoteVideo, RefusedAnswersLeaveNoFile)
{
    CommandHarness harness;
    FileServer files;
    auto mp4 = make_mp4(harness.home.root());
    files.files["/signed.mp4"] = { "text/html", "<html>expired</html>" };
    files.statuses["/signed.mp4"] = 403;
    // Padded to over 2000 bytes so that only its content type can get it refused. The short JSON
    // answer in the next entry shows that the type is checked before the size.
    files.files["/page.mp4"] = { "text/html; charset=utf-8", "<html>login</html>" + std::string(2000, ' ') };
    files.files["/error"] = { "application/json", R"({"error":"gone"})" };
    // One byte below the smallest accepted size; the next entry has exactly 1024 bytes, passes
    // that check and fails only when ffprobe looks at it.
    files.files["/small.mp4"] = { "video/mp4", std::string(1023, 'v') };
    files.files["/junk.mp4"] = { "video/mp4", std::string(1024, 'v') };
    // ffmpeg writes an MP4's index at the end by default, so the first half has a video's start
    // but cannot be played.
    files.files["/cut"] = { "video/mp4", mp4.substr(0, mp4.size() / 2) };
    struct Case {
        std::string path;
        std::string expected; // prefix
    } cases[] = {
        { "/signed.mp4", "Generated video download failed with status 403 Forbidden for " + files.url("/signed.mp4") + " (content-type: text/html)" },
        { "/page.mp4", "Generated video URL returned non-video content (text/html; charset=utf-8)" },
        { "/error", "Generated video URL returned non-video content (application/json)" },
        { "/small.mp4", "Generated video response is too small to be a valid video (1023 bytes)" },
        { "/junk.mp4", "Generated file is not a playable video: " },
        { "/cut", "Generated file is not a playable video: " },
    };
    for (auto& c : cases) {
        auto message = harness.call("download_remote_video_local", { { "videoUrl", files.url(c.path) } }).error().message;
        EXPECT_TRUE(message.starts_with(c.expected)) << c.path << ": " << message;
    }
    // Asks again to check the tail of the message, which names the ffprobe used and the file
    // examined. That file ends in .mp4 although the link has no extension.
    auto message = harness.call("download_remote_video_local", { { "videoUrl", files.url("/cut") } }).error().message;
    EXPECT_NE(message.find("(ffprobe: " + harness.state.ffprobe_path.string() + ", file: "), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(".mp4)")) << message;
    // The junk and cut bodies had to be on disk for ffprobe to examine them, so this also shows
    // that they were removed afterwards.
    EXPECT_EQ(count_entries(harness.home.data_dir() / "generated-videos"), 0u);
}

TEST(DownloadRemoteAudio, DownloadsAndLocalReferences)
{
    CommandHarness harness;
    FileServer files;
    // Not real audio, yet accepted: the audio command has no playability check like the video one.
    // With neither an extension in the link nor an audio content type, the file becomes a .wav.
    std::string voice(4096, 'a');
    files.files["/voice"] = { "application/octet-stream", voice };
    files.files["/tiny.wav"] = { "audio/wav", std::string(1023, 'a') };
    // Loopback links never go through a configured proxy.
    ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
    auto first = harness.call("download_remote_audio_local", { { "audioUrl", "  " + files.url("/voice") + " " } });
    ASSERT_FALSE(first.is_error()) << first.error().message;
    auto folder = harness.home.data_dir() / "generated-voice-clone";
    ASSERT_EQ(count_entries(folder), 1u);
    auto stored = fs::directory_iterator(folder)->path();
    EXPECT_EQ(stored.extension(), ".wav");
    EXPECT_EQ(first.value()["fileSize"], 4096);
    EXPECT_EQ(first.value()["sourceAudioUrl"], files.url("/voice"));
    EXPECT_EQ(first.value()["filePath"], "file://" + stored.string());

    // The same link again downloads again, into the same file; a page-given
    // extension is used when it is a plain one.
    auto mp3 = harness.call("download_remote_audio_local", { { "audioUrl", files.url("/voice") }, { "extension", ".MP3" } });
    EXPECT_TRUE(mp3.value()["filePath"].get<std::string>().ends_with(".mp3"));
    // An extension with path characters is ignored rather than cleaned up, so the name falls back
    // to that of the first download.
    auto odd = harness.call("download_remote_audio_local", { { "audioUrl", files.url("/voice") }, { "extension", "../../x" } });
    EXPECT_TRUE(odd.value()["filePath"].get<std::string>().ends_with(stored.filename().string()));
    EXPECT_EQ(files.hits("/voice"), 3u);

    // The stored path starts with a slash, so this is a well-formed asset link. It comes back as a
    // file link, without a request.
    auto asset = "asset://localhost" + stored.string();
    auto local = harness.call("download_remote_audio_local", { { "audioUrl", asset } });
    ASSERT_FALSE(local.is_error()) << local.error().message;
    EXPECT_EQ(local.value(), (Json { { "success", true }, { "filePath", "file://" + stored.string() }, { "audioUrl", "file://" + stored.string() },
                                 { "sourceAudioUrl", asset }, { "alreadyLocal", true } }));
    EXPECT_EQ(files.hits("/voice"), 3u);

    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        { " ", "远端音频地址为空" },
        { "ftp://127.0.0.1/a.wav", "不是可下载的远端音频地址：ftp://127.0.0.1/a.wav" },
        { files.url("/tiny.wav"), "下载到的音频内容过小（1023 bytes），可能已过期或下载失败" },
        { files.url("/missing.wav"), "下载克隆音频失败：HTTP 404 Not Found (" + files.url("/missing.wav") + ")" },
    };
    for (auto& c : cases)
        EXPECT_EQ(harness.call("download_remote_audio_local", { { "audioUrl", c.url } }).error().message, c.expected);
    // Just the .wav and the .mp3 of the successful calls; the failed cases added nothing.
    EXPECT_EQ(count_entries(folder), 2u);
}

TEST(DownloadRemoteAudio, ConcurrentDownloadsOfOneLinkNeverShareAFile)
{
    CommandHarness harness;
    FileServer files;
    // A repeating alphabet rather than one letter, so that a lost, repeated or misplaced stretch
    // shows up in the comparison at the end.
    std::string voice;
    for (int i = 0; i < 200000; ++i)
        voice += static_cast<char>('a' + i % 26);
    files.files["/long.wav"] = { "audio/wav", voice };
    std::vector<std::thread> threads;
    // Counted here and checked after the joins, which keeps test assertions out of the threads.
    std::atomic<int> failures = 0;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            if (harness.call("download_remote_audio_local", { { "audioUrl", files.url("/long.wav") } }).is_error())
                ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    auto folder = harness.home.data_dir() / "generated-voice-clone";
    // The six downloads end as one file, with no temporary ones left beside it.
    ASSERT_EQ(count_entries(folder), 1u);
    EXPECT_EQ(read_file(fs::directory_iterator(folder)->path()), voice);
}
