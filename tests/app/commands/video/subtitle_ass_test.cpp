/*
 * Checks how subtitles become an ASS document, first step by step and then joined. Template JSON
 * is read into a look, plain text or given segments are cut into timed cues, and ass_document
 * writes both out with a callback that names each font. The tests use literal input and share no
 * state, so their order does not matter.
 */
#include <base/strings.h>
#include <commands/video/subtitle_ass.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::subtitle_ass;

// The prefix proves that the font in a style line came through the callback and was not copied
// straight from the look.
static std::string family(const TextStyle& style) { return "F:" + style.font_name; }

TEST(SubtitleAss, TextCannotBecomeSyntax)
{
    // A backslash in the text is followed by U+2060, so `\N` no longer reads as a line break.
    // Braces gain a backslash, and line breaks and tabs turn into spaces.
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        { "普通文字", "普通文字" },
        { "{\\c&H0000FF&}红", "\\{\\\u2060c&H0000FF&\\}红" },
        { "换\\N行", "换\\\u2060N行" },
        { "a\nb\tc", "a b c" },
        { "{\\r}", "\\{\\\u2060r\\}" },
    };
    for (auto& c : cases)
        EXPECT_EQ(escape_ass_text(c.text), c.escaped) << c.text;
    EXPECT_EQ(ass_time(0), "0:00:00.00");
    // 3725.456 seconds are 3600 + 120 + 5.456, and the last part is rounded to hundredths: 5.46.
    EXPECT_EQ(ass_time(3725.456), "1:02:05.46");
    EXPECT_EQ(ass_time(-3), "0:00:00.00");
    // ASS writes alpha, blue, green, red, with alpha inverted: opaque becomes 00, green 0.5
    // becomes 80, and red FF comes last.
    EXPECT_EQ(ass_color({ 1, 0.5f, 0, 1 }), "&H000080FF");
    EXPECT_EQ(ass_color({ 0, 0, 1, 0 }), "&HFFFF0000");
}

TEST(SubtitleAss, TheLookOfNormalisedAndStoredTemplates)
{
    auto normalised = read_subtitle_look(Json::parse(R"({"style":{"fontName":"SimHei","fontSize":60,"fontColor":"#FF0000","outlineWidth":5},
        "fontSizeScale":150,"subtitlePosition":"top","subtitleVisible":false,
        "titleSubtitleConfig":{"sourceTitle":"标题","maxCharsPerLine":4,"lineStyles":[{"fontSize":80,"fontColor":"#00FF00"}]}})"),
        Json::object());
    EXPECT_EQ(normalised.body.font_name, "SimHei");
    EXPECT_EQ(normalised.body.font_size, 60);
    EXPECT_EQ(normalised.body.font_color.red, 1.0f);
    EXPECT_EQ(normalised.body.outline_width, 5);
    EXPECT_EQ(normalised.body.shadow_offset, 2) << "defaults fill the rest";
    EXPECT_EQ(normalised.font_size_scale, 150);
    EXPECT_EQ(normalised.position, Position::Top);
    EXPECT_FALSE(normalised.body_visible);
    EXPECT_EQ(normalised.title.max_chars_per_line, 4);
    ASSERT_EQ(normalised.title.line_styles.size(), 1u);
    EXPECT_EQ(normalised.title.line_styles[0].font_size, 80);

    // A stored record keeps its look in `config`.
    auto stored = read_subtitle_look(Json::parse(R"({"config":{"fontFamily":"KaiTi","subtitleFontSizeScale":80,"subtitlePosition":"middle",
        "subtitleStyle":{"fontSize":"52","strokeColor":"#123456"}}})"),
        Json::object());
    EXPECT_EQ(stored.body.font_name, "KaiTi");
    // The size is given as the string "52" and still read as a number.
    EXPECT_EQ(stored.body.font_size, 52);
    EXPECT_NEAR(stored.body.outline_color.blue, 0x56 / 255.0, 1e-6);
    EXPECT_EQ(stored.font_size_scale, 80);
    EXPECT_EQ(stored.position, Position::Middle);

    // Nothing usable: the template defaults.
    auto empty = read_subtitle_look(Json("not a template"), Json(42));
    EXPECT_EQ(empty.body.font_name, "Microsoft YaHei");
    EXPECT_EQ(empty.body.font_size, 48);
    EXPECT_EQ(empty.position, Position::Bottom);
    EXPECT_TRUE(empty.body_visible);
    EXPECT_TRUE(empty.keywords.empty());
}

TEST(SubtitleAss, EstimatedLinesCoverTheWholeVideo)
{
    // The video lasts 12 seconds and a line holds at most 8 characters. The clause 会被分成两行显示出来 has
    // ten, so it must be split.
    auto cues = estimated_cues("第一句话比较短。第二句话要长得多，会被分成两行显示出来！最后", 12, 8);
    ASSERT_GE(cues.size(), 4u);
    EXPECT_EQ(cues.front().start, 0);
    EXPECT_EQ(cues.back().end, 12);
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_LE(utf8_to_code_points(cues[i].text).size(), 8u) << cues[i].text;
        EXPECT_GT(cues[i].end, cues[i].start);
        if (i > 0) {
            // Cues join without gaps. Inner times are computed shares, hence the tolerance, while
            // both ends of the video are matched exactly.
            EXPECT_NEAR(cues[i].start, cues[i - 1].end, 1e-9);
        }
        EXPECT_FALSE(cues[i].text.ends_with("。") || cues[i].text.ends_with("，") || cues[i].text.ends_with("！")) << cues[i].text;
    }
    EXPECT_EQ(cues.front().text, "第一句话比较短");
    EXPECT_EQ(cues.back().text, "最后");
    // A longer line is shown longer.
    EXPECT_GT(cues.front().end - cues.front().start, cues.back().end - cues.back().start);
    EXPECT_TRUE(estimated_cues("  ", 10, 8).empty());
    EXPECT_TRUE(estimated_cues("文字", 0, 8).empty());
}

TEST(SubtitleAss, GivenSegmentsAreSortedKeptInsideAndSplitIntoLines)
{
    // Four of the seven entries are dropped: no duration, blank text, a start that is no number,
    // and a plain string. The ten-character text becomes lines of six and four, which makes four
    // cues from three segments.
    auto segments = Json::parse(R"([
        {"start": 4, "end": 6, "text": "后面"},
        {"start": 0.5, "end": 2.5, "text": "一二三四五六七八九十"},
        {"start": 3, "end": 3, "text": "没有时长"},
        {"start": 2.6, "end": 2.9, "text": "  "},
        {"start": "x", "end": 3, "text": "坏时间"},
        {"start": 9, "end": 12, "text": "超出视频"},
        "not a segment"
    ])");
    auto cues = provided_cues(segments, 10, 6);
    ASSERT_EQ(cues.size(), 4u);
    EXPECT_EQ(cues[0].text, "一二三四五六");
    EXPECT_EQ(cues[1].text, "七八九十");
    EXPECT_EQ(cues[0].start, 0.5);
    EXPECT_EQ(cues[1].end, 2.5);
    EXPECT_EQ(cues[2].text, "后面");
    EXPECT_EQ(cues[3].text, "超出视频");
    EXPECT_EQ(cues[3].end, 10) << "kept inside the video";
    EXPECT_TRUE(provided_cues(Json(nullptr), 10, 6).empty());
}

TEST(SubtitleAss, DocumentWithTitlesAndKeywords)
{
    auto look = read_subtitle_look(Json::parse(R"({"style":{"fontName":"Microsoft YaHei Bold","fontSize":54},
        "titleSubtitleConfig":{"sourceTitle":"一个很长的标题会被切开\n第二行","maxCharsPerLine":5,"topMarginPercent":10}})"),
        Json::parse(R"({"keywordGroups":[
            {"words":"产品，好用","enabled":true,"style":{"styleEnabled":true,"fontColor":"#FF0000","fontSize":60}},
            {"words":"关闭","style":{"styleEnabled":false}}]})"));
    // The second group has its style switched off and is left out, so 关闭 is later written without
    // tags.
    ASSERT_EQ(look.keywords.size(), 1u);
    EXPECT_EQ(look.keywords[0].words, (std::vector<std::string> { "产品", "好用" }));
    std::vector<Cue> cues = { { 0, 1.5, "这个产品真好用{x}" }, { 1.5, 3, "关闭不高亮" } };
    auto document = ass_document(look, cues, 1080, 1920, 3, family);
    EXPECT_NE(document.find("PlayResX: 1080\nPlayResY: 1920\n"), std::string::npos);
    EXPECT_NE(document.find("Style: Body,F:Microsoft YaHei Bold,54,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,"), std::string::npos) << document;
    // Three title lines at most: the user's break and pieces of five characters.
    EXPECT_NE(document.find("Title1,,0,0,0,,{\\an8\\pos(540,192)}一个很长的"), std::string::npos) << document;
    // The first title stands at 540,192: half of 1080 across and ten percent of 1920 down.
    EXPECT_NE(document.find("Title2,,0,0,0,,{\\an8\\pos(540,"), std::string::npos);
    EXPECT_NE(document.find("}标题会被切"), std::string::npos);
    // The first title line has eleven characters and is cut into 5, 5 and 1, which already uses up
    // the three titles.
    EXPECT_EQ(document.find("Title4"), std::string::npos);
    // Each keyword opens its own tags and closes with `{\r}`, which returns to the Body style, so
    // 真 between them stays plain. The braces around x belong to the text and are escaped.
    EXPECT_NE(document.find("Dialogue: 0,0:00:00.00,0:00:01.50,Body,,0,0,0,,这个{\\1c&H0000FF&\\3c&H000000&\\bord3.0\\fs60}产品{\\r}真"
                            "{\\1c&H0000FF&\\3c&H000000&\\bord3.0\\fs60}好用{\\r}\\{x\\}\n"),
        std::string::npos)
        << document;
    EXPECT_NE(document.find(",Body,,0,0,0,,关闭不高亮\n"), std::string::npos);

    // The pattern `,Body,,` matches dialogue lines only; the style line has a font name after
    // Body.
    look.body_visible = false;
    EXPECT_EQ(ass_document(look, cues, 1080, 1920, 3, family).find(",Body,,"), std::string::npos);
}
