#include <commands/tasks.h>
#include <commands/user/command_utils.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <support/app_fixture.h>
#include <support/eventually.h>
#include <support/test_env.h>
#include <sys/stat.h>

using namespace vorlane;
using namespace std::chrono_literals;
using vorlane::testing::ScopedHome;
using vorlane::testing::TestApp;
using vorlane::testing::write_file;

namespace {

// A stand-in ffprobe that prints `out`, writes `err` and exits with `code`.
std::filesystem::path fake_probe(const std::filesystem::path& folder, const std::string& name, const std::string& out,
    const std::string& err = "", int code = 0)
{
    auto path = folder / name;
    write_file(path, "#!/bin/sh\nprintf '%s' '" + out + "'\nprintf '%s' '" + err + "' >&2\nexit " + std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Makes a short clip with ffmpeg's own test sources.
std::filesystem::path make_clip(const std::filesystem::path& folder, const std::string& name, bool audio, double seconds = 1)
{
    auto path = folder / name;
    auto command = hidden_command("ffmpeg");
    command.arguments = { "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=" + std::to_string(seconds) };
    if (audio)
        command.arguments.insert(command.arguments.end(), { "-f", "lavfi", "-i", "sine=duration=" + std::to_string(seconds) });
    command.arguments.insert(command.arguments.end(), { "-pix_fmt", "yuv420p", "-y", path.string() });
    auto run = run_child_to_end(std::move(command));
    EXPECT_TRUE(run.has_value() && run.value().status == 0) << (run.has_value() ? run.value().stderr_bytes : run.error().message);
    return path;
}

}

TEST(FfmpegHelpers, ProbeDurationFallbacks)
{
    ScopedHome home;
    struct Case {
        std::string out;
        double expected;
    } cases[] = {
        { "N/A\n", 12.0 },
        { "0.4\n", 1.0 },
        { " 7.250000 \n", 7.25 },
        { "", 12.0 },
        { "abc", 12.0 },
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.out);
        auto probe = fake_probe(home.root(), "probe" + std::to_string(n++), c.out);
        auto duration = probe_media_duration(probe, "/any.mp4");
        ASSERT_FALSE(duration.is_error()) << duration.error().message;
        EXPECT_DOUBLE_EQ(duration.value(), c.expected);
    }
    auto failing = fake_probe(home.root(), "failing", "", "/x.mp4: No such file or directory", 1);
    auto failed = probe_media_duration(failing, "/x.mp4");
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "FFprobe失败\nFFmpeg: " + failing.string() + "\n/x.mp4: No such file or directory");
    auto missing = probe_media_duration("/nonexistent/ffprobe", "/x.mp4");
    ASSERT_TRUE(missing.is_error());
    EXPECT_TRUE(missing.error().message.starts_with("Failed to run FFprobe: ")) << missing.error().message;

    auto clip = make_clip(home.root(), "clip.mp4", true, 2);
    auto real = probe_media_duration("ffprobe", clip);
    ASSERT_FALSE(real.is_error()) << real.error().message;
    EXPECT_NEAR(real.value(), 2.0, 0.1);
}

TEST(FfmpegHelpers, AudioStreamAndExportChecks)
{
    ScopedHome home;
    auto with_audio = make_clip(home.root(), "a.mp4", true);
    auto silent = make_clip(home.root(), "v.mp4", false);
    EXPECT_TRUE(has_audio_stream("ffprobe", with_audio));
    EXPECT_FALSE(has_audio_stream("ffprobe", silent)) << "ffprobe exits 0 but prints nothing";
    EXPECT_FALSE(has_audio_stream("ffprobe", home.root() / "missing.mp4"));
    EXPECT_FALSE(has_audio_stream("/nonexistent/ffprobe", with_audio));

    EXPECT_FALSE(verify_export_duration("ffprobe", with_audio, "Preview render").is_error());
    auto empty = home.root() / "empty.mp4";
    write_file(empty, "");
    // A stand-in that would fail proves ffprobe is not even asked for an empty file.
    auto never = fake_probe(home.root(), "never", "", "", 1);
    EXPECT_EQ(verify_export_duration(never, empty, "One sentence BGM").error().message, "One sentence BGM output is empty: " + empty.string());
    auto missing = verify_export_duration("ffprobe", home.root() / "gone.mp4", "One sentence BGM");
    EXPECT_TRUE(missing.error().message.starts_with("One sentence BGM output is not readable: " + (home.root() / "gone.mp4").string() + " ("));
    auto broken = home.root() / "broken.mp4";
    write_file(broken, std::string(4096, 'x'));
    EXPECT_EQ(verify_export_duration("ffprobe", broken, "Preview render").error().message,
        "导出结果校验失败（文件可能不完整），请重试；若持续失败请联系客服。");
}

TEST(FfmpegHelpers, FailureMessageLines)
{
    std::string banner = "ffmpeg version 5.1 Copyright\n  built with gcc 12\n  configuration: --enable-x\n  libavutil      57. 28\n"
                         "  libswscale      6.  7\n\n";
    EXPECT_EQ(format_ffmpeg_failure("Local oral video generation", "/usr/bin/ffmpeg", banner),
        "Local oral video generation失败\nFFmpeg: /usr/bin/ffmpeg\n");

    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "line " + std::to_string(i) + ": Error while decoding\n";
    auto kept = format_ffmpeg_failure("Lipsync audio preparation", "ffmpeg", banner + "Input #0, noise\n" + many);
    auto expected_tail = std::string();
    for (int i = 24; i < 40; ++i)
        expected_tail += (i > 24 ? "\n" : "") + std::string("line ") + std::to_string(i) + ": Error while decoding";
    EXPECT_EQ(kept, "Lipsync audio preparation失败\nFFmpeg: ffmpeg\n" + expected_tail);

    auto plain = format_ffmpeg_failure("FFprobe", "ffprobe", banner + "  Stream #0:0 video\r\n  Stream #0:1 audio\n");
    EXPECT_EQ(plain, "FFprobe失败\nFFmpeg: ffprobe\n  Stream #0:0 video\n  Stream #0:1 audio") << "non-banner lines stay untrimmed";

    struct Case {
        const char* line;
        bool error;
    } cases[] = {
        { "moov atom not found", true },
        { "Conversion failed!", true },
        { "Invalid data found when processing input", true },
        { "corrupt decoded frame", true },
        { "Press [q] to stop", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(classify_ffmpeg_error(c.line), c.error) << c.line;
    EXPECT_EQ(drop_ffmpeg_banner_lines("libavcodec 1\n keep me \n"), std::vector<std::string> { " keep me " });
}

TEST(FfmpegHelpers, ExportProgressPayload)
{
    EXPECT_EQ(export_progress_payload("media-overlay", 5, 10, 2, 25),
        Json::parse(R"({"stage":"media-overlay","frame":125,"totalFrames":250,"fps":50.0,"remainingSec":2.5,"percent":50.0})"));
    auto tiny = export_progress_payload("s", 0, 0, 0, 0);
    EXPECT_EQ(tiny["totalFrames"], 3) << "0 s counts as 0.1 s, 0 fps as 30";
    EXPECT_EQ(tiny["remainingSec"], 0.0);
    EXPECT_EQ(tiny["fps"], 0.0);
    EXPECT_EQ(export_progress_payload("s", 20, 10, 0.05, 30)["frame"], 300);
}

TEST(FfmpegHelpers, CancellableRunReportsProgressAndKeepsOtherLines)
{
    ScopedHome home;
    TestApp app;
    // A stand-in ffmpeg: progress blocks (with an unreadable time first) and one plain line.
    auto fake = home.root() / "ffmpeg";
    write_file(fake, "#!/bin/sh\nsleep 0.1\necho 'out_time_us=N/A'\necho 'speed=N/A'\necho 'progress=continue'\nsleep 0.1\n"
                     "echo 'hello plain'\necho 'out_time_us=1000000'\necho 'speed=2.0x'\necho 'progress=continue'\n"
                     "echo 'oops' >&2\nexit 3\n");
    ::chmod(fake.c_str(), 0755);
    auto run = run_ffmpeg_cancellable(app.handle, hidden_command(fake), 2.0, "media-overlay", 10, std::nullopt);
    ASSERT_FALSE(run.is_error()) << run.error().message;
    EXPECT_EQ(run.value().status, 3u);
    EXPECT_EQ(run.value().stdout_bytes, "hello plain\n");
    EXPECT_EQ(run.value().stderr_bytes, "oops\n");
    auto events = app.events.take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().first, "one-sentence-export-progress");
    EXPECT_EQ(events.front().second["frame"], 0) << "N/A reads as 0 s";
    EXPECT_EQ(events.back().second["frame"], 20) << "the last report carries the whole duration";
    EXPECT_EQ(events.back().second["percent"], 100.0);
    EXPECT_EQ(events.back().second["fps"], 20.0) << "speed 2 at 10 fps";

    auto missing = run_ffmpeg_cancellable(app.handle, hidden_command("/nonexistent/ffmpeg"), 1, "native-text-overlay", 30, std::nullopt);
    ASSERT_TRUE(missing.is_error());
    EXPECT_TRUE(missing.error().message.starts_with("Failed to start ffmpeg (native-text-overlay): ")) << missing.error().message;
}

TEST(FfmpegHelpers, CancellableRunStopsOnCancel)
{
    ScopedHome home;
    TestApp app;
    auto id = app.call(task_commands(), "task_create", { { "input", { { "biz", "one_sentence_export" } } } }).value()["id"].get<std::string>();
    auto command = hidden_command("ffmpeg");
    command.arguments = { "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=30", "-progress",
        "pipe:1", "-nostats", "-f", "null", "-" };
    auto run = std::async(std::launch::async, [&] { return run_ffmpeg_cancellable(app.handle, std::move(command), 30, "media-overlay", 10, id); });
    std::this_thread::sleep_for(600ms);
    ASSERT_FALSE(app.call(task_commands(), "task_cancel", { { "taskId", id } }).is_error());
    ASSERT_EQ(run.wait_for(vorlane::testing::patience), std::future_status::ready);
    auto result = run.get();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message, "Task canceled");
}
