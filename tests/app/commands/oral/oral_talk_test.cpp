// The oral pipeline's whole road on a spoken talk, through the headless tool:
// clean-up, breath detection, the cut and its aligned subtitles.

#include "../library_test_support.h"
#include "oral_media_fixture.h"

#include <base/strings.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

struct Phrase {
    std::vector<std::string> words;
};

// Times are seconds on the talk's own timeline, and the text of a phrase's last word includes its
// full stop.
struct TimedWord {
    std::string text;
    double start;
    double end;
};

// Builds a talk whose word times are known from the synthesis, so the results can be checked
// against them. make_talk() appends to its lists and is meant to be called once, before anything
// reads the fields.
struct TalkFixture : OralMediaFixture {
    // The pause is long enough to count as a breath with the default options, while the gap
    // between words stays below the default detection length of 0.3 s.
    static constexpr double pause = 1.0;
    static constexpr double word_gap = 0.05;

    fs::path video;
    double duration = 0;
    std::vector<std::vector<TimedWord>> phrases; // word times from the synthesis
    Json words = Json::array();                  // as the page builds them: words and the pauses as gaps

    // Speaks each word on its own (espeak-ng, silence trimmed), lays the words
    // out with short gaps inside a phrase and long pauses between phrases, and
    // muxes the sound with a test-pattern video.
    void make_talk(const std::vector<Phrase>& script)
    {
        // These four move together: each piece of sound adds one input, one pad with the input's
        // number, and its length to the clock. If one were skipped, later pads or word times would
        // no longer fit the sound.
        std::vector<std::string> inputs;
        std::string graph;
        size_t count = 0;
        double clock = 0;
        auto add_silence = [&](double seconds) {
            inputs.insert(inputs.end(), { "-f", "lavfi", "-i", fmt::format("aevalsrc=0:s=22050:d={}", seconds) });
            graph += fmt::format("[{}:a]", count++);
            clock += seconds;
        };
        add_silence(0.4);
        for (size_t p = 0; p < script.size(); ++p) {
            if (p > 0) {
                // The gap is noted before its silence is added, while the clock still stands at
                // the start of the pause.
                words.push_back({ { "text", "" }, { "start", clock }, { "end", clock + pause }, { "isGap", true }, { "reason", "silence" } });
                add_silence(pause);
            }
            phrases.emplace_back();
            for (size_t w = 0; w < script[p].words.size(); ++w) {
                if (w > 0)
                    add_silence(word_gap);
                auto& text = script[p].words[w];
                // The counter also counts silences, so the first word is word-1 and no two words
                // share a file.
                auto spoken = media / fmt::format("word-{}.wav", count);
                auto raw = media / "raw.wav";
                run_tool("espeak-ng", { "-v", "cmn", "-s", "200", "-w", raw.string(), text });
                // The filter trims only the beginning. Reversing the sound, trimming again and
                // reversing it back removes the silence at the end as well, so that the measured
                // length is speech alone.
                run_ffmpeg({ "-i", raw.string(), "-af",
                    "silenceremove=start_periods=1:start_threshold=-50dB,areverse,silenceremove=start_periods=1:start_threshold=-50dB,areverse", "-ar",
                    "22050", "-ac", "1", spoken.string() });
                double length = duration_of(spoken);
                // The full stop is only shown, not spoken. It marks the end of the phrase, where
                // the subtitle cue is expected to end.
                auto shown = text + (w + 1 == script[p].words.size() ? "。" : "");
                phrases.back().push_back({ shown, clock, clock + length });
                words.push_back({ { "text", shown }, { "start", clock }, { "end", clock + length } });
                inputs.insert(inputs.end(), { "-i", spoken.string() });
                graph += fmt::format("[{}:a]", count++);
                clock += length;
            }
        }
        add_silence(0.5);
        auto sound = media / "talk.wav";
        std::vector<std::string> arguments = inputs;
        arguments.insert(arguments.end(), { "-filter_complex", graph + fmt::format("concat=n={}:v=0:a=1[out]", count), "-map", "[out]", sound.string() });
        run_ffmpeg(arguments);
        video = media / "演讲.mp4";
        run_ffmpeg({ "-f", "lavfi", "-i", fmt::format("testsrc2=s=320x240:r=25:d={:.3f}", clock), "-i", sound.string(), "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string() });
        // Encoding can change the length slightly, so the finished file is measured instead of
        // taking the clock.
        duration = duration_of(video);
    }
};

struct Cue {
    double start;
    double end;
    std::string text;
};

// Reads fixed columns of HH:MM:SS,mmm, so 00:00:01,380 gives 1.38.
double srt_seconds(const std::string& text)
{
    return std::stoi(text.substr(0, 2)) * 3600 + std::stoi(text.substr(3, 2)) * 60 + std::stoi(text.substr(6, 2)) + std::stoi(text.substr(9, 3)) / 1000.0;
}

// Expects blocks of four lines: number, times, one line of text and a blank. The end time starts
// at column 17, after 12 characters of start time and the 5 of the arrow with its spaces. Numbers
// must run from 1 without a hole.
std::vector<Cue> read_srt(const fs::path& file)
{
    std::vector<Cue> cues;
    auto lines = split(read_file(file), '\n');
    for (size_t i = 0; i + 2 < lines.size(); i += 4) {
        if (lines[i].empty())
            break;
        EXPECT_EQ(lines[i], std::to_string(cues.size() + 1));
        cues.push_back({ srt_seconds(lines[i + 1].substr(0, 12)), srt_seconds(lines[i + 1].substr(17, 12)), lines[i + 2] });
    }
    return cues;
}

}

TEST_F(TalkFixture, SpokenTalkIsCutWithAlignedSubtitles)
{
    make_talk({
        { { "大家", "好" } },
        { { "嗯" } },
        { { "今天", "我们", "来讲", "视频", "剪辑" } },
        { { "今天", "我们", "来讲", "视频", "剪辑" } },
        { { "谢谢", "大家" } },
    });
    auto out = harness.home.root() / "成片";
    auto first = call_all({
        { "process_oral_pipeline_transcript", { { "words", words }, { "options", Json::object() } } },
        { "detect_oral_breath_ranges", { { "videoPath", video.string() }, { "options", Json::object() } } },
    });
    ASSERT_TRUE(first[0].ok) << first[0].error;
    ASSERT_TRUE(first[1].ok) << first[1].error;

    // Each pause holds exactly one breath range.
    auto& breaths = first[1].value;
    // Five phrases have four pauses between them. The assertion also guards the indexing in the
    // loop below.
    ASSERT_EQ(breaths.size(), phrases.size() - 1) << breaths.dump();
    for (size_t k = 0; k + 1 < phrases.size(); ++k) {
        double pause_start = phrases[k].back().end;
        double pause_end = phrases[k + 1].front().start;
        EXPECT_GE(breaths[k]["start"].get<double>(), pause_start - 0.02) << k;
        EXPECT_LE(breaths[k]["end"].get<double>(), pause_end + 0.02) << k;
        // A pause of 1 s less 0.15 s on both sides leaves about 0.7 s.
        EXPECT_GT(breaths[k]["end"].get<double>() - breaths[k]["start"].get<double>(), 0.5) << k;
    }

    // The page's choice: cut what the clean-up proposes, the reviewed repeat and every pause.
    auto& cleaned = first[0].value;
    EXPECT_EQ(cleaned["summary"], (Json { { "correctedCount", 0 }, { "fillerCount", 2 }, { "reviewCount", 1 } }));
    Json deleted = Json::array();
    std::string kept_text;
    for (size_t i = 0; i < cleaned["words"].size(); ++i) {
        auto& word = cleaned["words"][i];
        // The indices refer to the cleaned list, so that same list has to be sent with the cut and
        // not the original words.
        if (word["isGap"] == true || word["suggestedDelete"] == true || word["action"] == "review")
            deleted.push_back(i);
        else
            kept_text += word["text"].get<std::string>();
    }
    EXPECT_EQ(kept_text, "大家好。今天我们来讲视频剪辑。谢谢大家。");
    Json cut_arguments = { { "videoPath", video.string() }, { "originalName", "演讲.mp4" }, { "outputDir", out.string() }, { "words", cleaned["words"] },
        { "deletedIndices", deleted }, { "options", Json::object() } };
    auto cuts = call_all({ { "execute_oral_pipeline_cut", cut_arguments } });
    ASSERT_TRUE(cuts[0].ok) << cuts[0].error;
    auto& reply = cuts[0].value;
    fs::path cut_video = reply["videoPath"].get<std::string>();
    EXPECT_EQ(cut_video, out / "演讲_精剪版.mp4");

    // The kept phrases with their margins, on the cut timeline.
    const double margin = 0.08, frame = 1.0 / 25;
    std::vector<Cue> expected;
    double offset = 0;
    // The single filler word and the second telling of the repeated phrase are gone, which leaves
    // phrases 0, 2 and 4.
    for (size_t k : { 0, 2, 4 }) {
        double start = phrases[k].front().start, end = phrases[k].back().end;
        // The margin may not reach before the start or past the end of the video.
        double range_start = std::max(start - margin, 0.0), range_end = std::min(end + margin, duration);
        std::string text;
        for (auto& word : phrases[k])
            text += word.text;
        // A cue starts one margin after its range does. The first word is spoken at 0.4 s and its
        // range begins at 0.32, so the first cue starts at 0.08.
        expected.push_back({ offset + start - range_start, offset + end - range_start, text });
        // The offset grows by the whole range, margins included, because both margins stay in the
        // cut video.
        offset += range_end - range_start;
    }
    EXPECT_NEAR(duration_of(cut_video), reply["outputDuration"].get<double>(), frame);
    // Each of the three ranges may be off by a frame, so the sum is allowed three.
    EXPECT_NEAR(duration_of(cut_video), offset, 3 * frame);
    EXPECT_NEAR(reply["originalDuration"].get<double>(), duration, 1e-6);

    auto cues = read_srt(reply["subtitlePath"].get<std::string>());
    ASSERT_EQ(cues.size(), expected.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(cues[i].text, expected[i].text);
        // Subtitles hold whole milliseconds, so the tolerance only needs to cover rounding.
        EXPECT_NEAR(cues[i].start, expected[i].start, 0.0015) << i;
        EXPECT_NEAR(cues[i].end, expected[i].end, 0.0015) << i;
    }

    // A second cut into the same folder keeps the first; no filter script stays behind.
    auto first_bytes = read_file(cut_video);
    auto again = call_all({ { "execute_oral_pipeline_cut", cut_arguments } });
    ASSERT_TRUE(again[0].ok) << again[0].error;
    EXPECT_NE(again[0].value["videoPath"], reply["videoPath"]);
    EXPECT_EQ(read_file(cut_video), first_bytes);
    std::error_code error;
    // Any file counts here, not just scripts, since this test never asks for a prepared video,
    // which would be stored in the same folder.
    for (auto it = fs::directory_iterator(harness.state.temp_dir / "oral-pipeline", error); !error && it != fs::directory_iterator(); ++it)
        ADD_FAILURE() << "left behind: " << it->path();
}
