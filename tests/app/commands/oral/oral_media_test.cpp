/*
 * Checks the video half of the oral pipeline on three levels: plain functions that turn silence
 * reports into ranges, plans and filter scripts, then direct calls that cut and probe, then whole
 * commands sent through the harness. The fixture's make_video and write_tool supply real clips and
 * small shell scripts that play a failing tool. Where clips come from make_video, forget_runs() is
 * called before the step whose command lines are checked, so that ffmpeg(), ffprobe() and
 * given_scripts() show that step alone. Results are then judged twice, by the exact arguments and
 * by measuring the produced file.
 */
#include "oral_media_fixture.h"

#include <commands/oral/oral_pipeline.h>
#include <commands/user/library_support.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// Puts bounds, order and number of ranges into one string, so a single comparison checks them all.
// Three decimals hide floating-point noise such as that in 1.0 + 0.15, and an empty list gives an
// empty string.
std::string ranges_text(const std::vector<TimeRange>& ranges)
{
    std::string out;
    for (auto& range : ranges)
        out += fmt::format("[{:.3f},{:.3f}]", range.start, range.end);
    return out;
}

// Accepts exactly 32 lower-case hex digits; capitals, dashes or a leftover prefix make it false.
bool is_hex_id(std::string_view text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct OralMediaTest : OralMediaFixture {
    // The direct cuts are given this folder for their scripts, and the prepare command is expected
    // to put its videos here too.
    fs::path working_folder() const { return harness.state.temp_dir / "oral-pipeline"; }
    // Looks for .txt files only, because finished breath-cut videos may stay in the same folder.
    // The error code keeps a folder that does not exist from throwing, so the list is then simply
    // empty.
    std::vector<std::string> leftover_scripts() const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (auto it = fs::directory_iterator(working_folder(), error); !error && it != fs::directory_iterator(); ++it)
            if (it->path().extension() == ".txt")
                out.push_back(it->path().filename().string());
        return out;
    }
};

}

TEST(OralSilence, ReportsAndFilterText)
{
    struct Case {
        std::string name;
        std::string report;
        std::string expected;
    } cases[] = {
        { "pairs in order", "[silencedetect @ 0x1] silence_start: 1.5\n[silencedetect @ 0x1] silence_end: 2.75 | silence_duration: 1.25\n"
                            "silence_start: 4\nsilence_end: 4.5",
            "[1.500,2.750][4.000,4.500]" },
        { "open at the end runs to the duration", "silence_start: 8.25", "[8.250,10.000]" },
        { "open at or after the duration is dropped", "silence_start: 10\n", "" },
        { "an end beyond the duration is clamped", "silence_start: 9\nsilence_end: 12.5", "[9.000,10.000]" },
        { "an end without a start is ignored", "silence_end: 3\nsilence_start: 4\nsilence_end: 5", "[4.000,5.000]" },
        { "a second start replaces the first", "silence_start: 1\nsilence_start: 2\nsilence_end: 3", "[2.000,3.000]" },
        { "negative values count as 0", "silence_start: -0.0213\nsilence_end: 0.5", "[0.000,0.500]" },
        { "an end not after its start adds nothing", "silence_start: 3\nsilence_end: 3", "" },
        { "no digits, no match", "silence_start: N/A silence_startx: 1 silence_start:\t\t2.5\nsilence_end:3.", "[2.500,3.000]" },
    };
    // Every report is read against a duration of 10 s. A start at 8.25 with no end therefore
    // closes at 10, while a start at 10 would give an empty range and is left out.
    for (auto& c : cases)
        EXPECT_EQ(ranges_text(parse_silence_report(c.report, 10.0)), c.expected) << c.name;
    // A megabyte of text that ends in the middle of a key must be read through without a match.
    EXPECT_TRUE(parse_silence_report(std::string(1 << 20, 's') + "silence_", 10.0).empty());

    EXPECT_EQ(silence_filter_text(-35, 0.3), "silencedetect=noise=-35dB:d=0.3");
    EXPECT_EQ(silence_filter_text(-40.5, 0.05), "silencedetect=noise=-40.5dB:d=0.05");
    // Such a small number must stay in plain decimals; the usual shortest form would print 1e-05.
    EXPECT_EQ(silence_filter_text(-35, 0.00001), "silencedetect=noise=-35dB:d=0.00001");
}

TEST(OralSilence, BreathRangesAndPausePlan)
{
    auto options = OralPipelineOptions::from_json(Json::object()).value();
    // The silences last 1.2, 0.5, 0.09 and 0.25 s, so each limit below catches a different one.
    std::vector<TimeRange> silences { { 1.0, 2.2 }, { 3.0, 3.5 }, { 5.0, 5.09 }, { 6.0, 6.25 } };
    // By default 0.15 s of pause stays on both sides: 1.0 + 0.15 = 1.15 and 2.2 - 0.15 = 2.05. The
    // silence of 0.5 s is below the default minimum.
    EXPECT_EQ(ranges_text(breath_ranges(silences, options)), "[1.150,2.050]");
    options.min_silence_seconds = 0.05; // still at least 0.1 s, and the pauses must leave more than 0.05 s
    // The 0.5 s silence now counts and leaves 0.2 s. The one of 0.09 s is under the floor of 0.1
    // s, and the one of 0.25 s is shorter than its two pauses of 0.15 s.
    EXPECT_EQ(ranges_text(breath_ranges(silences, options)), "[1.150,2.050][3.150,3.350]");
    options.keep_pause_seconds = 1.0;
    // Two pauses of 1 s need more than 2 s of silence, and the longest here has 1.2 s.
    EXPECT_TRUE(breath_ranges(silences, options).empty());

    // Fresh defaults, since the options above were changed along the way.
    auto plan_options = OralPipelineOptions::from_json(Json::object()).value();
    auto plan = pause_cut_plan(silences, plan_options, 7.0);
    EXPECT_EQ(plan.removed_silence_count, 1u);
    // The kept ranges are what remains of 0 to 7 s once the breath range 1.15 to 2.05 is taken
    // out.
    EXPECT_EQ(ranges_text(plan.kept), "[0.000,1.150][2.050,7.000]");
    // A silence too short for its pauses is kept whole; a tail of 0.05 s is dropped.
    plan_options.keep_pause_seconds = 0.7;
    plan = pause_cut_plan(silences, plan_options, 7.0);
    // The first range ends at 1.0 + 0.7 = 1.7. The next would begin at 2.2 - 0.7 = 1.5, before
    // that end, so it starts at 1.7 instead and no moment is played twice.
    EXPECT_EQ(ranges_text(plan.kept), "[0.000,1.700][1.700,7.000]");
    plan_options.keep_pause_seconds = 0;
    plan = pause_cut_plan({ { 1.0, 6.96 } }, plan_options, 7.0);
    // With no pause kept, only 6.96 to 7.0 would follow the silence, and 0.04 s is too short to
    // keep.
    EXPECT_EQ(ranges_text(plan.kept), "[0.000,1.000]");
    plan_options.keep_pause_seconds = 0.15;
    EXPECT_EQ(pause_cut_plan({ { 1.0, 1.5 } }, plan_options, 7.0).removed_silence_count, 0u);
    // When no silence is removed the plan keeps no ranges at all, rather than one range over the
    // whole video. A caller has to look at the count first, because cutting with an empty list is
    // an error.
    EXPECT_TRUE(pause_cut_plan({ { 1.0, 1.5 } }, plan_options, 7.0).kept.empty());
}

TEST(OralSilence, FilterScripts)
{
    std::vector<TimeRange> ranges { { 0, 1.25 }, { 2.1, 5.0 } };
    // Each range is trimmed from picture and sound alike, and its timestamps are set back to zero
    // so that the pieces can follow one another. The concat filter wants its inputs piece by
    // piece, hence v0, a0, v1, a1 and not all pictures first.
    EXPECT_EQ(oral_filter_script(ranges, true),
        "[0:v]trim=start=0.000:end=1.250,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=0.000:end=1.250,asetpts=PTS-STARTPTS[a0];"
        "[0:v]trim=start=2.100:end=5.000,setpts=PTS-STARTPTS[v1];[0:a]atrim=start=2.100:end=5.000,asetpts=PTS-STARTPTS[a1];"
        "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]");
    // Without sound the script has no atrim, declares a=0 and offers no [aout], so the command
    // line must not map one.
    EXPECT_EQ(oral_filter_script(ranges, false),
        "[0:v]trim=start=0.000:end=1.250,setpts=PTS-STARTPTS[v0];[0:v]trim=start=2.100:end=5.000,setpts=PTS-STARTPTS[v1];"
        "[v0][v1]concat=n=2:v=1:a=0[vout]");
}

TEST_F(OralMediaTest, CutByRangesThroughAFilterScript)
{
    auto input = make_segmented_video("talk.mp4");
    auto output = media / "cut.mp4";
    std::vector<TimeRange> ranges { { 0, 1.25 }, { 2.1, 5.0 } };
    auto cut = cut_video_by_ranges(harness.state.ffmpeg_path, input, output, ranges, true, working_folder());
    ASSERT_FALSE(cut.is_error()) << cut.error().message;
    auto runs = ffmpeg();
    ASSERT_EQ(runs.size(), 1u);
    // The script's name holds a random id, so its path is taken from the recorded arguments and
    // put back into the expected list below.
    auto script = runs[0][5];
    EXPECT_TRUE(script.starts_with(working_folder().string() + "/oral-filter-")) << script;
    EXPECT_TRUE(is_hex_id(fs::path(script).stem().string().substr(std::string("oral-filter-").size())));
    EXPECT_EQ(runs[0], (std::vector<std::string> { "-nostdin", "-y", "-i", input.string(), "-filter_complex_script", script, "-map", "[vout]",
                           "-map", "[aout]", "-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                           "128k", "-movflags", "+faststart", output.string() }));
    // The script is needed only while ffmpeg runs and must be gone after a cut that worked.
    EXPECT_FALSE(fs::exists(script));
    // The ranges last 1.25 s and 2.9 s, together 4.15 s.
    EXPECT_NEAR(duration_of(output), 4.15, 0.05);

    // What the cut holds: each moment of the output shows and sounds like the
    // second of the source it was kept from, in the order of the ranges.
    struct Moment {
        double picture;
        double sound_from, sound_to;
        int segment;
    } moments[] = {
        { 0.4, 0.3, 0.5, 0 },   // source 0.4
        { 1.15, 1.05, 1.2, 1 }, // source 1.15, the end of the first range
        { 1.6, 1.45, 1.65, 2 }, // source 2.45, the second range begins at 2.1
        { 2.6, 2.45, 2.65, 3 }, // source 3.45
        { 3.6, 3.45, 3.65, 4 }, // source 4.45
    };
    // Each source segment lasts one second, so the whole second of a source time is its segment.
    // Output 1.6 lies 0.35 s into the second range, which is source 2.1 + 0.35 = 2.45 and thus
    // segment 2.
    for (auto& moment : moments) {
        SCOPED_TRACE(fmt::format("output {:.2f} s", moment.picture));
        auto colour = colour_at(output, moment.picture);
        // Lossy encoding shifts the colours a little, so each channel may differ by 40.
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(colour[c], segment_colours[moment.segment][c], 40) << "channel " << c;
        // A pitch needs a stretch of sound to be measured. Each stretch stays inside one segment
        // and away from the join at 1.25 s, where two tones would mix.
        EXPECT_NEAR(tone_between(output, moment.sound_from, moment.sound_to), segment_tone(moment.segment), 40);
    }

    forget_runs();
    auto silent = make_video("silent.mp4", 3, "0", false);
    auto silent_out = media / "silent-cut.mp4";
    // The flag before the folder says whether the input has sound. It must be false here, as the
    // clip has no audio stream for a script to trim.
    ASSERT_FALSE(cut_video_by_ranges(harness.state.ffmpeg_path, silent, silent_out, { { 0.5, 2.5 } }, false, working_folder()).is_error());
    auto video_only = ffmpeg()[0];
    // Mapping [aout] when the script does not define it would make ffmpeg refuse the whole
    // command.
    EXPECT_EQ(std::count(video_only.begin(), video_only.end(), "[aout]"), 0);
    EXPECT_EQ(std::count(video_only.begin(), video_only.end(), "aac"), 0);
    EXPECT_EQ(given_scripts(), (std::vector<std::string> { "[0:v]trim=start=0.500:end=2.500,setpts=PTS-STARTPTS[v0];[v0]concat=n=1:v=1:a=0[vout]" }));
    // An empty answer means that the output has no audio stream.
    EXPECT_EQ(probe(silent_out, "stream=index", "a"), "");
    EXPECT_NEAR(duration_of(silent_out), 2.0, 0.05);
}

TEST_F(OralMediaTest, CutFailures)
{
    auto input = make_video("talk.mp4", 2);
    forget_runs();
    auto output = media / "cut.mp4";
    // An empty list of ranges is refused before ffmpeg is started, as the next check shows.
    EXPECT_EQ(cut_video_by_ranges(harness.state.ffmpeg_path, input, output, {}, true, working_folder()).error().message, "处理后没有可保留的视频内容");
    EXPECT_TRUE(ffmpeg().empty());

    {
        // The variable makes the tool fail when it is given this option. The inner block keeps the
        // forced failure to this one call.
        ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "-filter_complex_script");
        auto message = cut_video_by_ranges(harness.state.ffmpeg_path, input, output, { { 0, 1 } }, true, working_folder()).error().message;
        // What the tool wrote to its error output is passed on with its final newline, unlike the
        // duration probe, which trims it.
        EXPECT_EQ(message, "视频精剪失败：Error: forced failure\n");
        EXPECT_TRUE(leftover_scripts().empty());
    }
    // A tool that cannot be started has a message of its own, apart from one that ran and failed.
    // The script must be cleared away in this case too.
    auto missing = cut_video_by_ranges(harness.home.root() / "no-ffmpeg", input, output, { { 0, 1 } }, true, working_folder()).error().message;
    EXPECT_TRUE(missing.starts_with("视频精剪启动失败：")) << missing;
    EXPECT_TRUE(leftover_scripts().empty());

    // A long failure keeps only its last 1200 characters.
    write_tool("noisy-ffmpeg", "i=0; while [ $i -lt 300 ]; do printf '错误行%04d\\n' $i >&2; i=$((i+1)); done; exit 2\n");
    // The tool prints 300 lines of 8 characters, 2400 in all, so the first half has to go.
    auto noisy = cut_video_by_ranges(harness.home.root() / "noisy-ffmpeg", input, output, { { 0, 1 } }, true, working_folder()).error().message;
    auto tail = noisy.substr(std::string("视频精剪失败：").size());
    // The limit counts characters, not bytes. Each line takes 14 bytes for its 8 characters, so
    // the 1200 that are kept fill 2100 bytes, and a cut by bytes could split a Chinese character.
    EXPECT_EQ(library::utf8_length(tail), 1200u);
    EXPECT_TRUE(tail.ends_with("错误行0299\n"));

    // An exit code of 0 is not enough: the cut still fails when the tool leaves no output behind.
    write_tool("quiet-ffmpeg", "exit 0\n");
    EXPECT_EQ(cut_video_by_ranges(harness.home.root() / "quiet-ffmpeg", input, media / "never.mp4", { { 0, 1 } }, true, working_folder()).error().message,
        "视频精剪失败：输出文件为空");
}

TEST_F(OralMediaTest, Probes)
{
    auto talk = make_video("talk.mp4", 2);
    auto silent = make_video("silent.mp4", 1, "0", false);
    forget_runs();
    EXPECT_NEAR(probe_video_duration_seconds(harness.state.ffprobe_path, talk).value(), 2.0, 0.05);
    // The arguments ask for the bare number, with neither a key nor a section name around it, so
    // the output can be parsed directly.
    EXPECT_EQ(ffprobe()[0], (std::vector<std::string> { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", talk.string() }));
    EXPECT_TRUE(probe_video_has_audio(harness.state.ffprobe_path, talk).value());
    EXPECT_EQ(ffprobe()[1],
        (std::vector<std::string> { "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", talk.string() }));
    EXPECT_FALSE(probe_video_has_audio(harness.state.ffprobe_path, silent).value());

    // The tool's own error text comes first, trimmed. Without any, the exit code is reported, and
    // when the tool succeeds but prints no number, the parser's reason is given. Blank output is
    // trimmed first and so counts as an empty string.
    struct Case {
        std::string body;
        std::string message;
    } failures[] = {
        { "echo '  talk.mp4: Invalid data found  ' >&2; exit 1", "talk.mp4: Invalid data found" },
        { "exit 3", "无法读取视频时长：ffprobe 退出码 3" },
        { "echo N/A", "视频时长格式无效：invalid float literal" },
        { "echo '   '", "视频时长格式无效：cannot parse float from empty string" },
    };
    for (auto& c : failures) {
        auto tool = write_tool("fake-ffprobe", c.body + "\n");
        EXPECT_EQ(probe_video_duration_seconds(tool, talk).error().message, c.message) << c.body;
    }
    // A probe that ran and failed means no sound, even though it printed a stream index. Only a
    // tool that cannot be started is an error, as checked below.
    EXPECT_FALSE(probe_video_has_audio(write_tool("fake-ffprobe", "echo 0; exit 1\n"), talk).value());
    auto missing = harness.home.root() / "no-ffprobe";
    EXPECT_TRUE(probe_video_duration_seconds(missing, talk).error().message.starts_with("无法读取视频时长：")) << probe_video_duration_seconds(missing, talk).error().message;
    EXPECT_TRUE(probe_video_has_audio(missing, talk).error().message.starts_with("无法检测音轨："));
    EXPECT_TRUE(detect_silence_ranges(missing, talk, -35, 0.3, 2).error().message.starts_with("静音检测启动失败："));
}

TEST_F(OralMediaTest, BreathsAndPreparedVideo)
{
    // Tone, a silence of 1.2 s and one of 0.5 s.
    auto talk = make_video("talk.mp4", 5, "between(t,1.0,2.2)+between(t,3.0,3.5)");
    forget_runs();
    auto breaths = harness.call("detect_oral_breath_ranges", { { "videoPath", talk.string() }, { "options", Json::object() } });
    ASSERT_FALSE(breaths.is_error()) << breaths.error().message;
    // Only the silence of 1.2 s passes the default minimum, and the pauses trim it to about 1.15
    // to 2.05. The tolerance allows for where the detector places the edges.
    ASSERT_EQ(breaths.value().size(), 1u) << breaths.value().dump();
    EXPECT_NEAR(breaths.value()[0]["start"].get<double>(), 1.15, 0.04);
    EXPECT_NEAR(breaths.value()[0]["end"].get<double>(), 2.05, 0.04);
    EXPECT_EQ(ffmpeg(), (std::vector<std::vector<std::string>> { { "-nostdin", "-i", talk.string(), "-af", "silencedetect=noise=-35dB:d=0.3", "-f", "null", "-" } }));
    // A minimum of 0.4 s lets the 0.5 s silence in as well. The detection length of 0.01 s is
    // raised to 0.05 s before it reaches the filter.
    auto both = harness.call("detect_oral_breath_ranges", { { "videoPath", talk.string() }, { "options", { { "minSilenceSeconds", 0.4 }, { "silenceDetectSeconds", 0.01 } } } });
    ASSERT_EQ(both.value().size(), 2u) << both.value().dump();
    EXPECT_NEAR(both.value()[1]["start"].get<double>(), 3.15, 0.04);
    EXPECT_EQ(ffmpeg().back()[4], "silencedetect=noise=-35dB:d=0.05");

    forget_runs();
    auto prepared = harness.call("prepare_oral_pipeline_video", { { "videoPath", talk.string() }, { "options", Json::object() } });
    ASSERT_FALSE(prepared.is_error()) << prepared.error().message;
    auto& reply = prepared.value();
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items())
        keys.push_back(key);
    // The order of the keys is checked along with their names, so it is part of the reply.
    EXPECT_EQ(keys, (std::vector<std::string> { "videoPath", "processed", "originalDuration", "outputDuration", "removedDuration", "removedSilenceCount" }));
    fs::path output = reply["videoPath"].get<std::string>();
    EXPECT_EQ(output.parent_path(), working_folder());
    EXPECT_TRUE(output.filename().string().starts_with("breath-cut-"));
    EXPECT_TRUE(is_hex_id(output.stem().string().substr(std::string("breath-cut-").size())));
    EXPECT_EQ(reply["processed"], true);
    EXPECT_EQ(reply["removedSilenceCount"], 1);
    EXPECT_NEAR(reply["originalDuration"].get<double>(), 5.0, 0.05);
    // The reported length agrees with the finished file and not just with the plan, which encoding
    // can miss by a frame.
    EXPECT_NEAR(reply["outputDuration"].get<double>(), duration_of(output), 1e-6);
    // The 5 s lose the 0.9 s between 1.15 and 2.05.
    EXPECT_NEAR(reply["outputDuration"].get<double>(), 4.1, 0.1);
    EXPECT_DOUBLE_EQ(reply["removedDuration"].get<double>(), reply["originalDuration"].get<double>() - reply["outputDuration"].get<double>());
    EXPECT_TRUE(leftover_scripts().empty());

    // Nothing to cut: the input comes back as it was sent.
    auto silent = make_video("no-sound.mp4", 2, "0", false);
    struct Case {
        fs::path video;
        Json options;
    } unchanged[] = { { talk, { { "removeBreath", false } } }, { talk, { { "minSilenceSeconds", 5 } } }, { silent, Json::object() } };
    // The three cases are breath removal switched off, a minimum longer than every silence, and a
    // video without sound.
    for (auto& c : unchanged) {
        forget_runs();
        auto as_sent = c.video.string() + "";
        auto same = harness.call("prepare_oral_pipeline_video", { { "videoPath", as_sent }, { "options", c.options } });
        ASSERT_FALSE(same.is_error()) << same.error().message;
        EXPECT_EQ(same.value()["videoPath"], as_sent);
        EXPECT_EQ(same.value()["processed"], false);
        EXPECT_EQ(same.value()["originalDuration"], same.value()["outputDuration"]);
        EXPECT_EQ(same.value()["removedDuration"], 0.0);
        EXPECT_EQ(same.value()["removedSilenceCount"], 0);
        // With removal switched off ffmpeg is not started at all. The other two cases cost one
        // run, although nothing is cut.
        EXPECT_EQ(ffmpeg().size(), c.options.contains("removeBreath") ? 0u : 1u) << c.options.dump();
    }

    // Both commands treat a folder like a missing file and repeat the path as it was sent.
    for (auto* command : { "prepare_oral_pipeline_video", "detect_oral_breath_ranges" }) {
        EXPECT_EQ(harness.call(command, { { "videoPath", "/no/such.mp4" }, { "options", Json::object() } }).error().message, "视频文件不存在：/no/such.mp4");
        EXPECT_EQ(harness.call(command, { { "videoPath", media.string() }, { "options", Json::object() } }).error().message, "视频文件不存在：" + media.string());
    }
}

TEST_F(OralMediaTest, CutByWordsWithAlignedSubtitles)
{
    auto talk = make_video("talk.mp4", 5, "between(t,1.5,3.0)");
    auto out = harness.home.root() / "out" / "nested";
    // Index 3 is the gap and index 4 the word to drop. That leaves two runs of words, 0.2 to 1.5
    // and 3.5 to 4.6.
    Json words = Json::parse(R"([
        {"text":"大","start":0.2,"end":0.6},{"text":"家","start":0.6,"end":1.0},{"text":"好。","start":1.0,"end":1.5},
        {"text":"","start":1.5,"end":3.0,"isGap":true,"reason":"silence"},
        {"text":"删","start":3.0,"end":3.5},{"text":"今","start":3.5,"end":4.0},{"text":"天。","start":4.0,"end":4.6}])");
    // Index 4 is given twice and must count once.
    Json arguments = { { "videoPath", talk.string() }, { "originalName", "talk.mp4" }, { "outputDir", out.string() }, { "words", words },
        { "deletedIndices", { 3, 4, 4 } }, { "options", Json::object() } };
    forget_runs();
    auto cut = harness.call("execute_oral_pipeline_cut", arguments);
    ASSERT_FALSE(cut.is_error()) << cut.error().message;
    auto& reply = cut.value();
    auto video = out / "talk_精剪版.mp4";
    auto subtitles = out / "talk_精剪版.srt";
    EXPECT_EQ(reply["videoPath"], video.string());
    EXPECT_EQ(reply["subtitlePath"], subtitles.string());
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "videoPath", "subtitlePath", "originalDuration", "outputDuration", "removedDuration" }));
    // Each run of kept words is widened by 0.08 s on both sides: 0.2 to 1.5 becomes 0.12 to 1.58,
    // and 3.5 to 4.6 becomes 3.42 to 4.68. Neighbouring words share one range, so there is no cut
    // inside a run.
    EXPECT_EQ(given_scripts(), (std::vector<std::string> { "[0:v]trim=start=0.120:end=1.580,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=0.120:end=1.580,asetpts=PTS-STARTPTS[a0];"
                                                           "[0:v]trim=start=3.420:end=4.680,setpts=PTS-STARTPTS[v1];[0:a]atrim=start=3.420:end=4.680,asetpts=PTS-STARTPTS[a1];"
                                                           "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]" }));
    EXPECT_NEAR(reply["outputDuration"].get<double>(), duration_of(video), 1e-6);
    // The ranges last 1.46 s and 1.26 s.
    EXPECT_NEAR(duration_of(video), 2.72, 0.05);
    EXPECT_NEAR(reply["removedDuration"].get<double>(), reply["originalDuration"].get<double>() - reply["outputDuration"].get<double>(), 1e-9);
    // Subtitle times are moved to the new timeline and leave out the margins. The second cue
    // starts at 1.46 + (3.5 - 3.42) = 1.54 and ends at 1.46 + (4.6 - 3.42) = 2.64.
    EXPECT_EQ(read_file(subtitles), "1\n00:00:00,080 --> 00:00:01,380\n大家好。\n\n2\n00:00:01,540 --> 00:00:02,640\n今天。\n\n");
    EXPECT_TRUE(leftover_scripts().empty());

    // Again into the same folder: a name with an id, the first result untouched.
    auto first_bytes = read_file(video);
    auto again = harness.call("execute_oral_pipeline_cut", arguments);
    ASSERT_FALSE(again.is_error()) << again.error().message;
    fs::path second = again.value()["videoPath"].get<std::string>();
    EXPECT_EQ(second.parent_path(), out);
    auto second_name = second.filename().string();
    ASSERT_TRUE(second_name.starts_with("talk_精剪版_") && second_name.ends_with(".mp4")) << second_name;
    EXPECT_TRUE(is_hex_id(second.stem().string().substr(std::string("talk_精剪版_").size())));
    // Video and subtitles share one stem, so the id appears in both names.
    EXPECT_EQ(again.value()["subtitlePath"], fs::path(second).replace_extension("srt").string());
    EXPECT_EQ(read_file(video), first_bytes);

    arguments["options"] = { { "generateAlignedSrt", false }, { "keepBufferSeconds", 0 } };
    // A blank original name falls back to a fixed stem. That name is still free in this folder, so
    // no id is added.
    arguments["originalName"] = " ";
    auto plain = harness.call("execute_oral_pipeline_cut", arguments);
    ASSERT_FALSE(plain.is_error()) << plain.error().message;
    EXPECT_EQ(plain.value()["videoPath"], (out / "口播视频_精剪版.mp4").string());
    EXPECT_EQ(plain.value()["subtitlePath"], nullptr);
    EXPECT_FALSE(fs::exists(out / "口播视频_精剪版.srt"));
}

TEST_F(OralMediaTest, CutRefusals)
{
    auto talk = make_video("talk.mp4", 2);
    Json words = Json::parse(R"([{"text":"好","start":0.2,"end":0.6},{"text":"的","start":0.6,"end":1.0}])");
    auto out = harness.home.root() / "out";
    // Starts from arguments that are valid and replaces whole top-level keys, so each refusal
    // below comes from the one change it names. Success is returned as "ok", which can never match
    // an expected message.
    auto cut = [&](Json changes) {
        Json arguments = { { "videoPath", talk.string() }, { "originalName", "talk.mp4" }, { "outputDir", out.string() }, { "words", words },
            { "deletedIndices", Json::array() }, { "options", Json::object() } };
        arguments.update(changes);
        auto reply = harness.call("execute_oral_pipeline_cut", arguments);
        return reply.is_error() ? reply.error().message : std::string("ok");
    };
    forget_runs();
    // The request is refused as deleting everything, although 7 lies past the two words.
    EXPECT_EQ(cut({ { "deletedIndices", { 0, 7 } } }), "不能删除全部内容");
    // The refusal comes after one ffprobe run and before any ffmpeg run.
    EXPECT_EQ(ffprobe().size(), 1u);
    EXPECT_TRUE(ffmpeg().empty());
    EXPECT_EQ(cut({ { "videoPath", "nope.mp4" } }), "待剪视频不存在：nope.mp4");
    EXPECT_EQ(cut({ { "words", Json::array() } }), "没有可用于精剪的字幕数据");
    // A negative index is stopped while the arguments are read, before the command's own checks.
    EXPECT_EQ(cut({ { "deletedIndices", { -1 } } }), "invalid args `deletedIndices` for command `execute_oral_pipeline_cut`: invalid value: integer `-1`, expected u64");
    // A plain file in the place of a parent folder makes creating the output folder fail.
    write_file(harness.home.root() / "a-file", "x");
    EXPECT_TRUE(cut({ { "outputDir", (harness.home.root() / "a-file" / "sub").string() } }).starts_with("创建输出目录失败："));
    // Without a buffer the word leaves a range of only 0.02 s, which is too short to keep, so no
    // range remains.
    EXPECT_EQ(cut({ { "words", Json::parse(R"([{"text":"好","start":0.2,"end":0.22}])") }, { "options", { { "keepBufferSeconds", 0 } } } }),
        "处理后没有可保留的视频内容");

    // A cut that fails gives its claimed name back.
    ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "-filter_complex_script");
    EXPECT_EQ(cut(Json::object()), "视频精剪失败：Error: forced failure\n");
    // None of the calls above produced a video, so a file here could only come from the failed
    // cut.
    EXPECT_FALSE(fs::exists(out / "talk_精剪版.mp4"));
}

// Three equal requests run at once. If the check for a free name and its claim were separate
// steps, two cuts could write to the same file.
TEST_F(OralMediaTest, SimultaneousCutsClaimTheirOwnNames)
{
    auto talk = make_video("talk.mp4", 2);
    Json arguments = { { "videoPath", talk.string() }, { "originalName", "talk.mp4" }, { "outputDir", (harness.home.root() / "out").string() },
        { "words", Json::parse(R"([{"text":"好","start":0.2,"end":1.6}])") }, { "deletedIndices", Json::array() }, { "options", Json::object() } };
    // The placeholders only give each slot a starting value; every thread overwrites its own slot,
    // and the arguments are shared but only read.
    Result<Json> replies[3] = { Error(""), Error(""), Error("") };
    std::vector<std::thread> threads;
    for (auto& reply : replies)
        threads.emplace_back([&] { reply = harness.call("execute_oral_pipeline_cut", arguments); });
    // All threads are joined before the first assertion. An assertion that fails leaves the test
    // at once, and destroying a running thread object would end the program.
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> names;
    for (auto& reply : replies) {
        ASSERT_FALSE(reply.is_error()) << reply.error().message;
        names.insert(reply.value()["videoPath"].get<std::string>());
        // The word's range is 0.12 to 1.68 s with its margins, 1.56 s long.
        EXPECT_NEAR(duration_of(reply.value()["videoPath"].get<std::string>()), 1.56, 0.05);
    }
    EXPECT_EQ(names.size(), 3u);
    // One of the three gets the plain name; the others must have moved to different ones.
    EXPECT_TRUE(names.contains((harness.home.root() / "out" / "talk_精剪版.mp4").string()));
}
