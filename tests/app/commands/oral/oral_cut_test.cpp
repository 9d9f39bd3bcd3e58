// The pure parts of the word-based cut: kept ranges, the time map, cues, SRT
// text and output names.

#include <commands/oral/oral_pipeline.h>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace vorlane;

namespace {

// Builds words from text, start, end and gap flag, in the given order without sorting, so a case
// can pass them out of time order.
std::vector<OralWord> words_of(std::initializer_list<std::tuple<std::string, double, double, bool>> list)
{
    std::vector<OralWord> words;
    for (auto& [text, start, end, gap] : list) {
        OralWord word;
        word.text = text;
        word.start = start;
        word.end = end;
        word.is_gap = gap;
        words.push_back(word);
    }
    return words;
}

// Three decimals hide floating-point noise, so a case can compare plain text.
std::string ranges_text(const std::vector<TimeRange>& ranges)
{
    std::string out;
    for (auto& range : ranges)
        out += fmt::format("[{:.3f},{:.3f}]", range.start, range.end);
    return out;
}

}

// With no margin, words 0.1 s apart share a range and words 0.2 s apart do not. Margins widen the
// ranges, which can make them meet: with 0.1, a gap of 0.2005 s is within 2 * 0.1 + 0.001 and
// closes, while one of 0.5 s stays open. A word of 0.04 s standing alone is dropped.
TEST(OralCut, KeptRanges)
{
    struct Case {
        std::string name;
        std::vector<OralWord> words;
        // Indexes into `words`, not times: { 1 } deletes the second word given.
        std::set<uint64_t> deleted;
        double margin;
        std::string expected;
    } cases[] = {
        { "close words form one range", words_of({ { "a", 1.0, 1.5, false }, { "b", 1.6, 2.0, false } }), {}, 0, "[1.000,2.000]" },
        { "a wider gap is cut", words_of({ { "a", 1.0, 1.5, false }, { "b", 1.7, 2.0, false } }), {}, 0, "[1.000,1.500][1.700,2.000]" },
        { "margins on each side of the cut", words_of({ { "a", 1.0, 1.5, false }, { "b", 2.0, 2.5, false } }), {}, 0.1, "[0.900,1.600][1.900,2.600]" },
        { "a gap of at most 2m + 0.001 merges back", words_of({ { "a", 1.0, 1.5, false }, { "b", 1.7005, 2.5, false } }), {}, 0.1, "[0.900,2.600]" },
        { "margins clipped to the video", words_of({ { "a", 0.02, 1.0, false }, { "b", 9.5, 9.98, false } }), {}, 0.08, "[0.000,1.080][9.420,10.000]" },
        { "a deleted word splits", words_of({ { "a", 1.0, 1.5, false }, { "x", 1.5, 1.8, false }, { "b", 1.8, 2.0, false } }), { 1 }, 0,
            "[1.000,1.500][1.800,2.000]" },
        { "a kept gap entry joins its neighbours", words_of({ { "a", 1.0, 1.5, false }, { "", 1.5, 3.0, true }, { "b", 3.0, 3.5, false } }), {}, 0,
            "[1.000,3.500]" },
        { "a lone sliver is dropped", words_of({ { "a", 1.0, 1.04, false }, { "b", 3.0, 4.0, false } }), {}, 0, "[3.000,4.000]" },
        { "ranges are sorted before merging", words_of({ { "b", 5.0, 6.0, false }, { "x", 6.0, 6.5, false }, { "a", 1.0, 2.0, false } }), { 1 }, 0,
            "[1.000,2.000][5.000,6.000]" },
        { "a negative margin counts as none", words_of({ { "a", 1.0, 1.5, false } }), {}, -1, "[1.000,1.500]" },
    };
    // The video is 10 s long in each case, so an end of 9.98 with a margin of 0.08 is cut back to
    // 10.000.
    for (auto& c : cases)
        EXPECT_EQ(ranges_text(kept_word_ranges(c.words, c.deleted, c.margin, 10.0)), c.expected) << c.name;
}

TEST(OralCut, TimeMapAndCues)
{
    std::vector<TimeRange> ranges { { 1.0, 2.0 }, { 3.0, 4.5 } };
    auto map = output_time_map(ranges);
    ASSERT_EQ(map.size(), 2u);
    // The second range starts in the output where the first, 1.0 s long, ends. A source time maps
    // to offset + (time - start), so 3.0 gives 1.0.
    EXPECT_EQ(map[1].offset, 1.0);
    EXPECT_EQ(map_to_output_time(1.5, map), 0.5);
    EXPECT_EQ(map_to_output_time(3.0, map), 1.0);
    // Half a microsecond before the range still counts as its start, and the result is not
    // negative.
    EXPECT_EQ(map_to_output_time(0.9999995, map), 0.0);
    EXPECT_EQ(map_to_output_time(2.5, map), std::nullopt);

    // Source: 1.0 好 1.2 的 1.4 | cut | 3.0 我们 ... ; deleted and gap entries get no cue.
    auto words = words_of({
        { "好", 1.0, 1.2, false },
        { "的。", 1.2, 1.4, false },
        { "删", 1.4, 1.6, false },
        { "", 1.6, 1.9, true },
        { "我", 2.5, 3.2, false }, // starts in a cut-out part: no cue
        { "们", 3.0, 3.0, false }, // no length: at least 0.02 s
        { "来", 3.2, 3.3, false },
        { "  ", 3.3, 3.4, false },
        { "看", 4.0, 4.2, false }, // more than 0.35 s after the last word: a new cue
        { "走", 4.4, 5.0, false }, // ends in a cut-out part: 0.05 s
    });
    // Index 2 is the deleted word. The cue times that follow are output times, so 4.0 in the
    // source is 1.0 + (4.0 - 3.0) = 2.0.
    auto cues = build_subtitle_cues(words, { 2 }, map);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "好的。");
    EXPECT_DOUBLE_EQ(cues[0].start, 0.0);
    EXPECT_NEAR(cues[0].end, 0.4, 1e-9);
    EXPECT_EQ(cues[1].text, "们来");
    EXPECT_DOUBLE_EQ(cues[1].start, 1.0);
    // The last word of the cue ends at 3.3, which maps to 1.3.
    EXPECT_NEAR(cues[1].end, 1.3, 1e-9);
    // Alone, the zero-length word shows its minimum: 1.0 + 0.02. In the cue above the next word
    // hid it.
    auto lone = build_subtitle_cues(words_of({ { "们", 3.0, 3.0, false } }), {}, map);
    EXPECT_NEAR(lone[0].end, 1.02, 1e-9);
    EXPECT_EQ(cues[2].text, "看走");
    EXPECT_NEAR(cues[2].start, 2.0, 1e-9);
    // The last word starts at 4.4, so at 2.4 in the output. Its end has no output time, and 0.05 s
    // is added to the start instead.
    EXPECT_NEAR(cues[2].end, 2.45, 1e-9);

    // Cues are numbered from 1, and a blank line follows each block, the last one too.
    EXPECT_EQ(srt_text(cues), "1\n00:00:00,000 --> 00:00:00,400\n好的。\n\n2\n00:00:01,000 --> 00:00:01,300\n们来\n\n"
                              "3\n00:00:02,000 --> 00:00:02,450\n看走\n\n");
    EXPECT_EQ(srt_text({}), "");
}

TEST(OralCut, CuesHoldAtMost24Characters)
{
    std::vector<TimeRange> whole { { 0, 100 } };
    // One range from 0 maps times to themselves, so the text length alone decides the splits.
    auto map = output_time_map(whole);
    std::vector<OralWord> words;
    // The words touch, so no pause starts a new cue. Each is one character but three bytes in
    // UTF-8, which tells a limit in characters from one in bytes: 30 words give cues of 24 and 6.
    for (int k = 0; k < 30; ++k)
        words.push_back({ "字", k * 0.1, k * 0.1 + 0.1 });
    words.push_back({ "超过二十四个字的一个很长很长很长很长很长很长很长的词", 3.0, 3.1 });
    words.push_back({ "。", 3.1, 3.2 });
    words.push_back({ "好", 3.2, 3.3 });
    auto cues = build_subtitle_cues(words, {}, map);
    ASSERT_EQ(cues.size(), 4u);
    std::string full;
    for (int i = 0; i < 24; ++i)
        full += "字";
    EXPECT_EQ(cues[0].text, full);
    EXPECT_EQ(cues[1].text, "字字字字字字");
    // A first word longer than the limit stands alone, and a word that opens
    // a cue never closes it by its own mark.
    EXPECT_EQ(cues[2].text, "超过二十四个字的一个很长很长很长很长很长很长很长的词");
    // The mark does not fit behind the long word, so it opens a cue and the next word joins it.
    EXPECT_EQ(cues[3].text, "。好");
}

// The total is rounded to milliseconds before it is split: 59.9996 s is 60000 ms and carries into
// the minute. Hours do not wrap, so 360000 s gives 100. Negative times and NaN become zero.
TEST(OralCut, SrtTimes)
{
    struct Case {
        double seconds;
        std::string text;
    } cases[] = {
        { 3725.5, "01:02:05,500" },
        { 360000, "100:00:00,000" },
        { -3, "00:00:00,000" },
        { 0.0005, "00:00:00,001" },
        { 59.9996, "00:01:00,000" },
        { std::nan(""), "00:00:00,000" },
    };
    for (auto& c : cases)
        EXPECT_EQ(format_srt_time(c.seconds), c.text) << c.seconds;
}

// The stem comes from the last path component, so folders in a name cannot move the output
// elsewhere. One extension is removed, a leading dot does not begin one, and spaces stay unless
// nothing else is left. Blank names and ".." get the default stem.
TEST(OralCut, OutputStems)
{
    struct Case {
        std::string name;
        std::string stem;
    } cases[] = {
        { "talk.mp4", "talk" },
        { "my talk .mov", "my talk " },
        { "a.b.mp4", "a.b" },
        { "   .mp4", "口播视频" },
        { "", "口播视频" },
        { "..", "口播视频" },
        { ".hidden", ".hidden" },
        { "../../etc/passwd.mp4", "passwd" },
        { "folder/", "folder" },
    };
    for (auto& c : cases)
        EXPECT_EQ(oral_output_stem(c.name), c.stem) << c.name;
}
