/*
 * Runs the video cut and the scratch clean-up as commands through the harness and checks what they
 * leave on disk. The fixture makes a four-second source video with the real ffmpeg, while the
 * commands get a logging wrapper. A test can therefore compare the exact command lines and concat
 * lists of a cut after its temporary folder is gone. Failures are forced through an environment
 * variable or a missing program. The clean-up tests hold the scratch folder in use, directly or
 * through a job whose ffmpeg waits, and expect a refusal until it is free.
 */
#include "../library_test_support.h"
#include "oral_media_fixture.h"

#include <commands/oral/cutting.h>
#include <commands/user/scratch_use.h>
#include <future>
#include <support/command_call.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

struct CuttingTest : OralMediaFixture {
    fs::path source;

    void SetUp() override
    {
        // Comes first: it creates the media folder the source is written to and puts the wrappers
        // in place.
        OralMediaFixture::SetUp();
        // A key frame every 0.2 s, so that stream-copied pieces start cleanly.
        source = media / "talk.mp4";
        run_ffmpeg({ "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4", "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "5", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string() });
    }

    Result<Json> cut(const fs::path& output_dir, Json segments, const std::string& video = {})
    {
        // An empty `video` means the fixture's source, so a test of bad paths has to pass some
        // text.
        return harness.call("execute_video_cut",
            { { "videoPath", video.empty() ? source.string() : video }, { "outputDir", output_dir.string() }, { "segments", std::move(segments) } });
    }
};

}

TEST_F(CuttingTest, PiecesAreCopiedAndJoinedInTheGivenOrder)
{
    auto out = harness.home.root() / "out";
    forget_runs();
    // The segments are out of order and two overlap. Neither is sorted or merged, so the lengths
    // add up: 1.0 + 0.8 + 0.8 = 2.6 s.
    auto reply = cut(out, Json::parse(R"([{"start":2.0,"end":3.0},{"start":0.2,"end":1.0004},{"start":0.6,"end":1.4}])"));
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value(), (out / "cut_talk.mp4").string());
    // The piece folder was inside `out`, so a single entry also shows that it was removed.
    EXPECT_EQ(entries(out), (std::vector<std::string> { "cut_talk.mp4" }));
    EXPECT_NEAR(duration_of(out / "cut_talk.mp4"), 2.6, 0.3);

    auto runs = ffmpeg();
    // Three pieces and one join. This has to be fatal, because the checks below index into the
    // runs.
    ASSERT_EQ(runs.size(), 4u);
    // The folder name is not known beforehand, so it is taken from the output path, the last
    // argument of the first run.
    auto piece_folder = fs::path(runs[0].back()).parent_path();
    EXPECT_EQ(piece_folder.parent_path(), out);
    EXPECT_TRUE(piece_folder.filename().string().starts_with("temp_segments_")) << piece_folder;
    // Times are given to ffmpeg with three decimals, so the requested 1.0004 becomes 1.000.
    std::string times[][2] = { { "2.000", "3.000" }, { "0.200", "1.000" }, { "0.600", "1.400" } };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(runs[i], (std::vector<std::string> { "-i", source.string(), "-ss", times[i][0], "-to", times[i][1], "-c", "copy", "-y",
                               (piece_folder / fmt::format("segment_{:04}.ts", i)).string() }));
    auto list = piece_folder / "concat.txt";
    // The join writes into the piece folder, not to the final path, so a failed join leaves no
    // partial video in `out`.
    EXPECT_EQ(runs[3], (std::vector<std::string> { "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-y", (piece_folder / "cut_talk.mp4").string() }));
    EXPECT_EQ(given_scripts(), (std::vector<std::string> { fmt::format("file '{0}/segment_0000.ts'\nfile '{0}/segment_0001.ts'\nfile '{0}/segment_0002.ts'\n", piece_folder.string()) }));

    auto logs = CommandHarness::all_logs();
    for (auto line : { "📹 开始剪辑任务", "  - 片段数量: 3", "🔪 切割片段 1: 0.200 -> 1.000" })
        EXPECT_NE(logs.find(line), std::string::npos) << line;

    // A second cut replaces the output.
    ASSERT_FALSE(cut(out, Json::parse(R"([{"start":0,"end":1}])")).is_error());
    EXPECT_NEAR(duration_of(out / "cut_talk.mp4"), 1.0, 0.3);
}

TEST_F(CuttingTest, ApostrophesInPaths)
{
    auto out = harness.home.root() / "it's here";
    auto reply = cut(out, Json::parse(R"([{"start":0,"end":1},{"start":2,"end":3}])"));
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_TRUE(fs::exists(out / "cut_talk.mp4"));
    auto list = given_scripts().at(0);
    // Inside single quotes an apostrophe is written as '\'': close the quote, add an escaped
    // apostrophe, open it again. Backslashes become slashes in the list.
    EXPECT_NE(list.find("/it'\\''s here/temp_segments_"), std::string::npos) << list;
    EXPECT_EQ(concat_list_text({ "/a/it's/b.ts", "C:\\x\\y.ts" }), "file '/a/it'\\''s/b.ts'\nfile 'C:/x/y.ts'\n");
}

TEST_F(CuttingTest, FailuresLeaveNothingBehind)
{
    auto out = harness.home.root() / "out";
    struct Case {
        // Text looked for in ffmpeg's whole command line. "segment_0001" is in the output path of
        // the second piece and not in the join, which names just the list file, so each case stops
        // a different step.
        std::string fail_on;
        std::string message;
    } cases[] = {
        { "segment_0001", "Failed to cut segment 1: FFmpeg exited with code 1" },
        { "concat.txt", "Video concatenation failed" },
    };
    for (auto& c : cases) {
        // Set anew for each case and ended with the loop body, so it no longer applies to the
        // missing-program case below.
        ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", c.fail_on);
        EXPECT_EQ(cut(out, Json::parse(R"([{"start":0,"end":1},{"start":1,"end":2},{"start":2,"end":3}])")).error().message, c.message);
        EXPECT_TRUE(entries(out).empty()) << c.fail_on;
    }
    harness.state.ffmpeg_path = harness.home.root() / "no-ffmpeg";
    auto missing = cut(out, Json::parse(R"([{"start":0,"end":1}])")).error().message;
    // Just the start is compared, since the rest of the message comes from the failed launch.
    EXPECT_TRUE(missing.starts_with("Failed to cut segment 0: ")) << missing;
    EXPECT_TRUE(entries(out).empty());
}

TEST_F(CuttingTest, Refusals)
{
    auto out = harness.home.root() / "out";
    write_file(harness.home.root() / "a-file", "x");
    struct Case {
        std::string name;
        // The commands run while the array is being filled, before the first check below.
        Result<Json> reply;
        std::string message;
    } cases[] = {
        { "no segments", cut(out, Json::array()), "No segments to cut" },
        { "no file name", cut(out, Json::parse(R"([{"start":0,"end":1}])"), media.string() + "/"), "Invalid video path" },
        { "no such file", cut(out, Json::parse(R"([{"start":0,"end":1}])"), "-i.mp4"), "Video file not found: -i.mp4" },
        { "not a file", cut(out, Json::parse(R"([{"start":0,"end":1}])"), media.string() + "/.."), "Invalid video path" },
        { "line break", cut(harness.home.root() / "a\nb", Json::parse(R"([{"start":0,"end":1}])")),
            "Invalid output directory: a path with a line break cannot enter the concat list" },
        { "missing end", cut(out, Json::parse(R"([{"start":0}])")), "invalid args `segments` for command `execute_video_cut`: missing field `end`" },
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.reply.is_error()) << c.name;
        EXPECT_EQ(c.reply.error().message, c.message) << c.name;
    }
    // A folder cannot be created below a regular file, so this cut fails after the path checks but
    // before a piece is made.
    auto on_file = cut(harness.home.root() / "a-file", Json::parse(R"([{"start":0,"end":1}])"));
    EXPECT_TRUE(on_file.error().message.starts_with("Failed to create temp directory: ")) << on_file.error().message;
    // Holds for the cuts above together: none of them got as far as starting ffmpeg.
    EXPECT_TRUE(ffmpeg().empty());
    // The line break is refused before the output folder is created.
    EXPECT_FALSE(fs::exists(harness.home.root() / "a\nb"));
}

TEST_F(CuttingTest, CleanupSparesRunningJobs)
{
    auto scratch = harness.state.temp_dir;
    EXPECT_EQ(harness.call("cleanup_temp_files", Json::object()).value(), nullptr);

    fs::create_directories(scratch / "oral-pipeline");
    write_file(scratch / "oral-pipeline" / "breath-cut-x.mp4", "x");
    {
        // Holds the folder until the end of the block; the clean-up must then refuse and leave the
        // file in place.
        ScratchUse running(scratch);
        EXPECT_EQ(harness.call("cleanup_temp_files", Json::object()).error().message, "Cleanup failed: the scratch folder is in use by a running job");
        EXPECT_TRUE(fs::exists(scratch / "oral-pipeline" / "breath-cut-x.mp4"));
    }
    // This process has worked in the folder: another instance leaves it alone.
    EXPECT_EQ(failure("cleanup_temp_files", Json::object()), "Cleanup failed: the scratch folder is in use by a running job");
    EXPECT_TRUE(fs::exists(scratch));

    EXPECT_EQ(harness.call("cleanup_temp_files", Json::object()).value(), nullptr);
    // A successful clean-up removes the folder itself, not just its contents.
    EXPECT_FALSE(fs::exists(scratch));
}

TEST_F(CuttingTest, EveryJobInTheScratchFolderHoldsItAgainstTheCleanup)
{
    // ffmpeg waits for the test: while any of these jobs runs, its files in
    // the scratch folder stay, and the clean-up says why it did nothing.
    auto started = harness.home.root() / "started";
    auto release = harness.home.root() / "release";
    // The script creates `started`, polls until `release` exists and then fails. Between the two
    // the job is known to be inside its ffmpeg run.
    harness.state.ffmpeg_path = write_tool("ffmpeg-waiting", "touch '" + started.string() + "'\nwhile [ ! -e '" + release.string()
            + "' ]; do sleep 0.01; done\nexit 1\n");
    struct Case {
        std::string command;
        Json args;
    } cases[] = {
        { "extract_audio", { { "videoPath", source.string() } } },
        { "create_video_link", { { "videoPath", source.string() } } },
        { "merge_voice_clone_segments_local", { { "segmentUrls", { source.string(), source.string() } } } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Markers of the previous case must go: an old `started` would end the wait too early, and
        // an old `release` would let ffmpeg finish at once.
        fs::remove(started);
        fs::remove(release);
        // The async policy is needed: a deferred job would not start by itself, and the loop below
        // would never end.
        auto job = std::async(std::launch::async, [&] { return harness.call(c.command, c.args); });
        // Also stops when the job ends early, so a job that fails before ffmpeg gives a message
        // instead of a hang. wait_for doubles as the pause between polls.
        while (!fs::exists(started) && job.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        }
        ASSERT_TRUE(fs::exists(started)) << "the job ended before it ran ffmpeg: " << failure_text(job.get());
        // Non-fatal checks are needed until `release` is written. Returning here would block in
        // the future's destructor, with ffmpeg still waiting.
        EXPECT_EQ(harness.call("cleanup_temp_files", Json::object()).error().message, "Cleanup failed: the scratch folder is in use by a running job");
        EXPECT_TRUE(fs::is_directory(harness.state.temp_dir));
        write_file(release, "");
        EXPECT_TRUE(job.get().is_error()) << "the stand-in ffmpeg fails once released";
    }
    // The three jobs failed, yet none still holds the folder.
    EXPECT_EQ(harness.call("cleanup_temp_files", Json::object()).value(), nullptr);
}
