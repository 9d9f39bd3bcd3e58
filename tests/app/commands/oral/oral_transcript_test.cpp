/*
 * Exercises the clean-up of spoken transcripts at two levels. The record tests call the option and
 * word parsers, the reason helper and the sentence splitter directly. The fixture tests send words
 * and options through a command harness and inspect the returned words and summary. In those
 * replies the words have been merged into sentences, judged by the filler, repeat and correction
 * rules, and cut again into single characters or runs of letters and digits. Expected positions
 * therefore count the new tokens, not the words that were sent.
 */
#include "../command_harness.h"
#include "../library_test_support.h"

#include <commands/oral/oral_pipeline.h>
#include <gtest/gtest.h>
#include <set>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// One spoken word as a test writes it. Both times are doubles, so literals such as 0 and 0.5 can
// be mixed in one list.
struct W {
    std::string text;
    double start;
    double end;
};

// Writes just the three required keys, so isGap, reason, action and the rest start from their
// parser defaults.
Json word_list(std::initializer_list<W> words)
{
    Json list = Json::array();
    for (auto& w : words)
        list.push_back({ { "text", w.text }, { "start", w.start }, { "end", w.end } });
    return list;
}

// Clean-up rules without the corrections store.
Json rules_only(Json extra = Json::object())
{
    // A key in extra replaces the same key here, because update overwrites. Whatever is not named
    // in either object keeps the command's default, which for the other switches means on.
    Json options = { { "fixCommonErrors", false } };
    options.update(extra);
    return options;
}

// GoogleTest builds a new fixture for every test, so each one gets its own harness and changes
// made through it stay out of the other tests.
struct OralTranscriptTest : ::testing::Test {
    CommandHarness harness;

    // Runs the command and expects success. If it fails, the message is recorded and an empty
    // object comes back, so the caller goes on and its own checks fail as well.
    Json clean(Json words, Json options)
    {
        auto reply = harness.call("process_oral_pipeline_transcript", { { "words", std::move(words) }, { "options", std::move(options) } });
        // EXPECT is needed here because the ASSERT macros return without a value and cannot be
        // used in a function that returns Json.
        EXPECT_FALSE(reply.is_error()) << reply.error().message;
        return reply.is_error() ? Json::object() : reply.value();
    }
    // The counterpart of clean for calls that must be refused. An unexpected success is recorded
    // and yields an empty string, which then also differs from the message the caller compares
    // with.
    std::string failure(Json arguments)
    {
        auto reply = harness.call("process_oral_pipeline_transcript", std::move(arguments));
        EXPECT_TRUE(reply.is_error());
        return reply.is_error() ? reply.error().message : "";
    }
    // Puts a bar after each token, so one string comparison checks both the characters and where
    // the cuts fall: "AI2024|做|" differs from "AI|2024|做|".
    static std::string texts(const Json& words)
    {
        std::string out;
        for (auto& word : words)
            out += word["text"].get<std::string>() + "|";
        return out;
    }
    // Reads action as a string, which throws if it is null. Use it on cleaned words, which carry
    // an action, and not on raw input.
    static std::string actions(const Json& words)
    {
        std::string out;
        for (auto& word : words)
            out += word["action"].get<std::string>() + "|";
        return out;
    }
};

}

TEST(OralRecords, OptionsDefaultsAndTypes)
{
    // An empty object is valid input: every key is optional and falls back to the default listed
    // below.
    auto defaults = OralPipelineOptions::from_json(Json::object());
    ASSERT_FALSE(defaults.is_error());
    EXPECT_EQ(defaults.value().to_json(), Json::parse(R"({"removeBreath":true,"silenceThresholdDb":-35.0,"silenceDetectSeconds":0.3,
        "minSilenceSeconds":0.8,"keepPauseSeconds":0.15,"traditionalToSimplified":true,"fixCommonErrors":true,"removeFillers":true,
        "detectRepeats":true,"detectNeighborRepeats":true,"generateAlignedSrt":true,"keepBufferSeconds":0.08})"));

    // The default for removeFillers is true, so a result of false shows that the camelCase key is
    // the one read. The snake_case spelling and the unknown key are passed over without an error.
    auto one_off = OralPipelineOptions::from_json({ { "removeFillers", false }, { "remove_fillers", true }, { "unknown", "x" } }).value();
    auto expected = defaults.value().to_json();
    expected["removeFillers"] = false;
    EXPECT_EQ(one_off.to_json(), expected);

    // An integer is accepted where a floating-point number is expected, but the quoted number in
    // the table below is refused.
    EXPECT_EQ(OralPipelineOptions::from_json({ { "silenceThresholdDb", -40 } }).value().silence_threshold_db, -40.0);
    // A key that is present must have the right type. An explicit null is an error and does not
    // stand for the default, unlike a key that is left out.
    struct Case {
        Json value;
        std::string message;
    } failures[] = {
        { { { "silenceThresholdDb", nullptr } }, "invalid type: null, expected f64" },
        { { { "silenceThresholdDb", "-40" } }, "invalid type: string \"-40\", expected f64" },
        { { { "removeBreath", 1 } }, "invalid type: integer `1`, expected a boolean" },
        { "fast", "invalid type: string \"fast\", expected struct OralPipelineOptions" },
        { nullptr, "invalid type: null, expected struct OralPipelineOptions" },
        { 3, "invalid type: integer `3`, expected struct OralPipelineOptions" },
    };
    for (auto& c : failures) {
        auto read = OralPipelineOptions::from_json(c.value);
        // ASSERT ends the test at the first value that is wrongly accepted, since there would be
        // no error to read on the next line.
        ASSERT_TRUE(read.is_error()) << c.value.dump();
        EXPECT_EQ(read.error().message, c.message);
    }
}

TEST(OralRecords, WordsReadAndWriteAllKeys)
{
    auto word = OralWord::from_json(Json::parse(R"({"text":"好","start":1,"end":1.2})"));
    ASSERT_FALSE(word.is_error());
    // Comparing the dumped text also pins the key order, the change of the integer 1 to 1.0, and
    // that unset optional fields are written as null and not dropped.
    EXPECT_EQ(word.value().to_json().dump(),
        R"({"text":"好","start":1.0,"end":1.2,"isGap":false,"reason":null,"suggestedDelete":false,"action":null,"originalText":null})");
    auto full = Json::parse(R"({"text":"","start":0.5,"end":0.9,"isGap":true,"reason":"silence","suggestedDelete":true,"action":"delete","originalText":"x"})");
    // Every field differs from its default, so a key lost while reading or writing would show up
    // as a difference.
    EXPECT_EQ(OralWord::from_json(full).value().to_json(), full);

    // The text and both times are required and named when missing. isGap may be left out but not
    // set to null.
    struct Case {
        std::string json;
        std::string message;
    } failures[] = {
        { R"({"text":"好","start":1})", "missing field `end`" },
        { R"({"start":1,"end":2})", "missing field `text`" },
        { R"({"text":"好","start":"1","end":2})", "invalid type: string \"1\", expected f64" },
        { R"({"text":"好","start":1,"end":2,"isGap":null})", "invalid type: null, expected a boolean" },
        { R"({"text":"好","start":1,"end":2,"reason":5})", "invalid type: integer `5`, expected a string" },
        { R"("好")", "invalid type: string \"好\", expected struct OralWord" },
    };
    for (auto& c : failures) {
        auto read = OralWord::from_json(Json::parse(c.json));
        ASSERT_TRUE(read.is_error()) << c.json;
        EXPECT_EQ(read.error().message, c.message);
    }
    // The list reader refuses anything but an array, while an empty array is a valid transcript
    // with no words.
    EXPECT_EQ(read_oral_words(Json::object()).error().message, "invalid type: map, expected a sequence");
    EXPECT_TRUE(read_oral_words(Json::array()).value().empty());
}

TEST(OralRecords, ReasonsAreAddedOnce)
{
    OralWord word;
    add_oral_reason(word, "句首填充词");
    EXPECT_EQ(word.reason, "句首填充词");
    // A second reason is appended after a full-width semicolon. The comma inside this reason
    // belongs to its text and does not separate reasons.
    add_oral_reason(word, "句内重复，建议复核");
    EXPECT_EQ(word.reason, "句首填充词；句内重复，建议复核");
    // The reason is already part of the joined text, so the word stays as it was. Rules can
    // therefore report the same finding repeatedly without growing the string.
    add_oral_reason(word, "句内重复，建议复核");
    EXPECT_EQ(word.reason, "句首填充词；句内重复，建议复核");
}

TEST_F(OralTranscriptTest, ArgumentErrorsNameTheField)
{
    // The parser's message is kept as it is and gets a prefix that names the argument and the
    // command, so the caller can tell options from words.
    EXPECT_EQ(failure({ { "words", word_list({ { "好", 0, 1 } }) }, { "options", { { "silenceThresholdDb", nullptr } } } }),
        "invalid args `options` for command `process_oral_pipeline_transcript`: invalid type: null, expected f64");
    EXPECT_EQ(failure({ { "words", Json::parse(R"([{"text":"好","start":0}])") }, { "options", Json::object() } }),
        "invalid args `words` for command `process_oral_pipeline_transcript`: missing field `end`");
    EXPECT_EQ(failure({ { "words", "好" }, { "options", Json::object() } }),
        "invalid args `words` for command `process_oral_pipeline_transcript`: invalid type: string \"好\", expected a sequence");
    // Only the whole transcript is bounded.
    Json too_much = Json::array();
    // Five words of 1,000,000 characters make 5,000,000, above the limit of 4,000,000, though each
    // word alone is far below it.
    for (int i = 0; i < 5; ++i)
        too_much.push_back({ { "text", std::string(1'000'000, 'a') }, { "start", i }, { "end", i + 1 } });
    EXPECT_EQ(failure({ { "words", too_much }, { "options", Json::object() } }),
        "invalid args `words` for command `process_oral_pipeline_transcript`: 字幕数据过多：最多 4000000 个字符");
}

TEST_F(OralTranscriptTest, ALongWordIsKeptWhole)
{
    // A recognised link and a run of letters of several hundred characters each,
    // in two sentences that repeat each other.
    std::string link = "https://example.com/" + std::string(300, 'x');
    std::string letters(600, 'y');
    // The full stops are separate words, so each sentence is put together from three entries
    // before it is cut again.
    auto words = word_list({ { "看", 0, 0.5 }, { link, 0.5, 3 }, { "。", 3, 3.1 }, { "看", 3.2, 3.5 }, { link + letters, 3.5, 6 }, { "。", 6, 6.1 } });
    auto reply = clean(words, rules_only());
    ASSERT_TRUE(reply.contains("words"));
    std::string joined;
    for (auto& word : reply["words"])
        joined += word["text"].get<std::string>();
    // Joining the tokens must give back the input text exactly: cutting may not drop, shorten or
    // reorder anything, punctuation included.
    EXPECT_EQ(joined, "看" + link + "。看" + link + letters + "。");
    // A run of letters and digits stays one unit of the re-cut transcript, however long.
    std::set<std::string> units;
    for (auto& word : reply["words"])
        units.insert(word["text"].get<std::string>());
    // The slash in front ends the previous unit, so the 300 letters stand alone in the first
    // sentence. In the second they run straight into the 600 that follow and form one unit of 900.
    EXPECT_TRUE(units.count(std::string(300, 'x')));
    EXPECT_TRUE(units.count(std::string(300, 'x') + letters));
    // The cut reads the same words.
    EXPECT_FALSE(read_oral_words(words).is_error());
}

TEST_F(OralTranscriptTest, LeadingFillerTakesItsOwnTokens)
{
    // The two words hold nine characters and cover 0 to 2, so each token gets an equal share of
    // 2/9. The second token ends at 4/9, about 0.444, although the word it came from ended at 0.4.
    auto reply = clean(word_list({ { "然后", 0.0, 0.4 }, { "我们来看一下。", 0.4, 2.0 } }), rules_only());
    auto& words = reply["words"];
    ASSERT_EQ(words.size(), 9u);
    EXPECT_EQ(texts(words), "然|后|我|们|来|看|一|下|。|");
    EXPECT_EQ(actions(words), "keep_partial|keep_partial|keep|keep|keep|keep|keep|keep|keep|");
    for (size_t k = 0; k < words.size(); ++k) {
        // keep_partial marks the tokens suggested for removal inside a sentence that is otherwise
        // kept. The rest of the sentence gets no suggestion and no reason.
        EXPECT_EQ(words[k]["suggestedDelete"], k < 2);
        EXPECT_EQ(words[k]["reason"], k < 2 ? Json("句首填充词") : Json(nullptr));
        EXPECT_EQ(words[k]["originalText"], nullptr);
        EXPECT_NEAR(words[k]["start"].get<double>(), 2.0 * k / 9, 1e-12);
        EXPECT_NEAR(words[k]["end"].get<double>(), 2.0 * (k + 1) / 9, 1e-12);
    }
    // Compared exactly, without a tolerance: the last token must end on the sentence's own end and
    // not on a rounded sum.
    EXPECT_EQ(words[8]["end"], 2.0);
    // fillerCount counts tokens, so the single filler of two characters adds 2.
    EXPECT_EQ(reply["summary"], (Json { { "correctedCount", 0 }, { "fillerCount", 2 }, { "reviewCount", 0 } }));

    // The mark right behind the filler goes with it; the next one does not.
    auto marked = clean(word_list({ { "然后，我们来看一下。", 0, 1 } }), rules_only());
    EXPECT_EQ(actions(marked["words"]), "keep_partial|keep_partial|keep_partial|keep|keep|keep|keep|keep|keep|keep|");
}

TEST_F(OralTranscriptTest, FillerAndRepeatRules)
{
    // Each row is one sentence whose tokens all share one reason. Fillers are counted per token,
    // reviews per sentence: the row with seven review tokens has a review count of 1. In the row
    // of six repeated fillers both rules apply, so both reasons are joined and both counts rise,
    // but the action stays delete.
    struct Case {
        std::string sentence;
        std::string actions;
        Json reason; // of every token
        uint64_t fillers;
        uint64_t reviews;
    } cases[] = {
        { "嗯，那个。", "delete|delete|delete|delete|delete|", "纯填充句", 5, 0 },
        { "然后呢好的", "keep|keep|keep|keep|keep|", nullptr, 0, 0 },
        { "这个时候我们开始", "keep|keep|keep|keep|keep|keep|keep|keep|", nullptr, 0, 0 },
        { "我们我们今天讲", "review|review|review|review|review|review|review|", "句内重复，建议复核", 0, 1 },
        { "很多很多人喜欢", "keep|keep|keep|keep|keep|keep|keep|", nullptr, 0, 0 },
        { "很多很多人", "keep|keep|keep|keep|keep|", nullptr, 0, 0 },
        { "嗯嗯嗯嗯嗯嗯", "delete|delete|delete|delete|delete|delete|", "纯填充句；句内重复，建议复核", 6, 1 },
        { "我们好好好吧", "review|review|review|review|review|review|", "句内重复，建议复核", 0, 1 },
        { "。", "keep|", nullptr, 0, 0 },
    };
    for (auto& c : cases) {
        auto reply = clean(word_list({ { c.sentence, 0, 1 } }), rules_only());
        EXPECT_EQ(actions(reply["words"]), c.actions) << c.sentence;
        for (auto& word : reply["words"]) {
            EXPECT_EQ(word["reason"], c.reason) << c.sentence;
            // A review alone never sets suggestedDelete in these rows; it is expected exactly
            // where the tokens are marked delete.
            EXPECT_EQ(word["suggestedDelete"], c.actions.starts_with("delete")) << c.sentence;
        }
        EXPECT_EQ(reply["summary"]["fillerCount"], c.fillers) << c.sentence;
        EXPECT_EQ(reply["summary"]["reviewCount"], c.reviews) << c.sentence;
    }

    // The same two opening characters are kept in the table above, where they belong to a longer
    // phrase about time. Here a pronoun follows and they count as a filler.
    auto demonstrative = clean(word_list({ { "这个我们先不说", 0, 1 } }), rules_only());
    EXPECT_EQ(actions(demonstrative["words"]), "keep_partial|keep_partial|keep|keep|keep|keep|keep|");

    // Each switch turns its own rule off.
    auto off = clean(word_list({ { "嗯嗯嗯嗯嗯嗯", 0, 1 } }), rules_only({ { "removeFillers", false }, { "detectRepeats", false } }));
    EXPECT_EQ(actions(off["words"]), "keep|keep|keep|keep|keep|keep|");
    EXPECT_EQ(off["summary"], (Json { { "correctedCount", 0 }, { "fillerCount", 0 }, { "reviewCount", 0 } }));
}

TEST_F(OralTranscriptTest, NeighbourSimilarity)
{
    // The sentences differ by one character and give 13 and 12 tokens. The similar one therefore
    // fills positions 13 to 24, and the short third sentence starts at 25.
    auto words = word_list({ { "我们来学习视频剪辑的方法。", 0, 3 }, { "我们来学习视频剪辑方法。", 3, 6 }, { "好的。", 6, 7 } });
    auto reply = clean(words, rules_only());
    auto& out = reply["words"];
    ASSERT_EQ(out.size(), 13u + 12u + 3u);
    for (size_t k = 0; k < out.size(); ++k) {
        // Just the later sentence of a similar pair is marked; the one it resembles stays keep
        // with no reason.
        bool second = k >= 13 && k < 25;
        EXPECT_EQ(out[k]["action"], second ? "review" : "keep") << k;
        EXPECT_EQ(out[k]["reason"], second ? Json("与上一句高度相似，建议复核") : Json(nullptr)) << k;
    }
    // The twelve marked tokens belong to one sentence, so they count as one review.
    EXPECT_EQ(reply["summary"]["reviewCount"], 1);

    // Short sentences are never compared, and the switch turns the pass off.
    auto short_pair = clean(word_list({ { "今天我们讲剪辑。", 0, 1 }, { "今天我们讲剪辑。", 1, 2 } }), rules_only());
    // Even two identical sentences give no review here, as each has just seven characters and a
    // mark.
    EXPECT_EQ(short_pair["summary"]["reviewCount"], 0);
    auto off = clean(words, rules_only({ { "detectNeighborRepeats", false } }));
    EXPECT_EQ(off["summary"]["reviewCount"], 0);

    // A leading filler that is also similar keeps its suggestion but is reviewed.
    auto filler = clean(word_list({ { "我们来学习视频剪辑的方法。", 0, 3 }, { "然后我们来学习视频剪辑的方法。", 3, 6 } }), rules_only());
    // Position 13 is the first token of the second sentence. Review takes the place of
    // keep_partial here, whereas a delete set by the pure filler rule stays in place.
    EXPECT_EQ(filler["words"][13]["action"], "review");
    EXPECT_EQ(filler["words"][13]["suggestedDelete"], true);
    EXPECT_EQ(filler["words"][13]["reason"], "句首填充词；与上一句高度相似，建议复核");
}

TEST_F(OralTranscriptTest, TokensTimesAndGaps)
{
    // The words are joined without a space before cutting, so two neighbouring Latin words become
    // one unit that covers both times. The text itself did not change, so originalText stays null.
    auto joined = clean(word_list({ { "hello", 0, 0.5 }, { "world", 0.5, 1.0 } }), rules_only());
    EXPECT_EQ(joined["words"], Json::parse(R"([{"text":"helloworld","start":0.0,"end":1.0,"isGap":false,"reason":null,
        "suggestedDelete":false,"action":"keep","originalText":null}])"));
    // Removing the space inside a word does change the text, so it counts as a correction and the
    // earlier wording is kept in originalText.
    auto spaced = clean(word_list({ { "hello world", 0, 1.0 } }), rules_only());
    EXPECT_EQ(spaced["words"][0]["text"], "helloworld");
    EXPECT_EQ(spaced["words"][0]["originalText"], "hello world");
    EXPECT_EQ(spaced["summary"]["correctedCount"], 1);

    auto mixed = clean(word_list({ { "用AI2024做", 0, 1 } }), rules_only());
    EXPECT_EQ(texts(mixed["words"]), "用|AI2024|做|");

    // A word of zero length still gives tokens with a duration: each of the two gets 0.005, so
    // they end at 2.005 and 2.01.
    auto instant = clean(word_list({ { "你好", 2.0, 2.0 } }), rules_only());
    EXPECT_EQ(instant["words"][0]["start"], 2.0);
    EXPECT_NEAR(instant["words"][0]["end"].get<double>(), 2.005, 1e-12);
    EXPECT_NEAR(instant["words"][1]["end"].get<double>(), 2.01, 1e-12);

    // The gap has a value in every field, even originalText, so any field rewritten on the way
    // through would be noticed.
    auto gap = Json::parse(R"({"text":"","start":1.0,"end":1.6,"isGap":true,"reason":"silence","suggestedDelete":true,"action":"delete","originalText":"x"})");
    Json words = Json::array({ gap, { { "text", "好。" }, { "start", 1.6 }, { "end", 2.0 } }, gap, gap });
    auto passed = clean(words, rules_only());
    // One gap, two tokens and two gaps make five. Gaps keep their place in the input, and two in a
    // row are not merged.
    ASSERT_EQ(passed["words"].size(), 5u);
    EXPECT_EQ(passed["words"][0], gap);
    EXPECT_EQ(passed["words"][3], gap);
    EXPECT_EQ(passed["words"][4], gap);

    // No words is not an error, even with all default rules on: the summary is still present, with
    // every count at zero.
    auto empty = clean(Json::array(), Json::object());
    EXPECT_EQ(empty, (Json { { "words", Json::array() }, { "summary", { { "correctedCount", 0 }, { "fillerCount", 0 }, { "reviewCount", 0 } } } }));
}

TEST(OralSentences, SplitByMarksCountAndTime)
{
    std::vector<OralWord> run;
    for (int k = 0; k < 45; ++k)
        run.push_back({ "字", k * 0.1, k * 0.1 + 0.1 });
    // Each pair is a start index and an end index that is not included. These 45 words last just
    // 4.5, so the cut at 40 comes from the number of words and not from time.
    EXPECT_EQ(split_oral_sentences(run), (std::vector<std::pair<size_t, size_t>> { { 0, 40 }, { 40, 45 } }));

    std::vector<OralWord> slow;
    for (int k = 0; k < 10; ++k)
        slow.push_back({ "字", double(k), k + 1.0 });
    // Ten words are far below the word limit, but each lasts 1, so the sentence is closed once it
    // covers 8.
    EXPECT_EQ(split_oral_sentences(slow), (std::vector<std::pair<size_t, size_t>> { { 0, 8 }, { 8, 10 } }));

    std::vector<OralWord> marked { { "好", 0, 1 }, { "吗？", 1, 2 }, { "", 2, 3, true }, { "嗯", 3, 4 }, { "a\nb", 4, 5 }, { "c", 5, 6 } };
    // The gap at index 2 belongs to no sentence, which is why the pairs jump from 2 to 3. A
    // closing mark ends a sentence, and so does a line break inside a word; the leftover last word
    // forms its own.
    EXPECT_EQ(split_oral_sentences(marked), (std::vector<std::pair<size_t, size_t>> { { 0, 2 }, { 3, 5 }, { 5, 6 } }));
    // Letters and digits are judged by Unicode class, not by ASCII: the titlecase digraph, the
    // Arabic digit and the Roman numeral stay, while punctuation of either width and the space go.
    EXPECT_EQ(letters_and_digits_only("Ab，1。中文ǅ٣ Ⅻ!"), "Ab1中文ǅ٣Ⅻ");
}

TEST_F(OralTranscriptTest, TraditionalToSimplified)
{
    auto converted = clean(word_list({ { "這個時候我們開始", 0, 1 } }), rules_only());
    EXPECT_EQ(texts(converted["words"]), "这|个|时|候|我|们|开|始|");
    // originalText on the first token holds the whole sentence before conversion, not just that
    // token's character.
    EXPECT_EQ(converted["words"][0]["originalText"], "這個時候我們開始");
    // Several characters changed, but a sentence counts once.
    EXPECT_EQ(converted["summary"]["correctedCount"], 1);
    auto kept = clean(word_list({ { "這個時候", 0, 1 } }), rules_only({ { "traditionalToSimplified", false } }));
    EXPECT_EQ(texts(kept["words"]), "這|個|時|候|");
    EXPECT_EQ(kept["summary"]["correctedCount"], 0);
}

TEST_F(OralTranscriptTest, StoredCorrectionsAreAppliedAndCounted)
{
    auto database = library_db_path(harness.home);
    // The same text is changed further down with the switch on, so getting it back as it was shows
    // that no correction was applied here.
    auto off = clean(word_list({ { "烧头给", 0, 1 } }), rules_only());
    EXPECT_EQ(texts(off["words"]), "烧|头|给|");
    EXPECT_FALSE(fs::exists(database)) << "the database is not touched with the switch off";

    auto words = word_list({ { "烧头给", 0, 1 }, { "。", 1, 1.1 }, { "便宜环境烧头给", 2, 3 } });
    auto reply = clean(words, Json::object());
    EXPECT_EQ(texts(reply["words"]), "烧|token|。|编|译|环|境|烧|token|");
    // The full stop came in as a separate word but belongs to the same sentence, so it is part of
    // the stored original.
    EXPECT_EQ(reply["words"][0]["originalText"], "烧头给。");
    // Two sentences changed. The second one matched two corrections and still adds 1.
    EXPECT_EQ(reply["summary"]["correctedCount"], 2);
    // Counted once per call however often a correction matched; the shorter
    // "便宜" found nothing left once the longer "便宜环境" had been applied.
    auto counts = [&] { return run_sql(database, "SELECT id, hitCount FROM text_corrections WHERE hitCount > 0 ORDER BY id"); };
    EXPECT_EQ(counts(), "builtin-003|1\nbuiltin-007|1\n");
    // The same call again raises each count by exactly one, so hits add up across calls.
    clean(words, Json::object());
    EXPECT_EQ(counts(), "builtin-003|2\nbuiltin-007|2\n");

    // A user correction is applied before a shorter one, and later ones see its result.
    run_sql(database, "INSERT INTO text_corrections (id, wrongText, correctText, source, enabled, hitCount, createdAt, updatedAt) "
                      "VALUES ('mine', '视频剪辑器', '剪辑软件', 'user', 1, 0, 1, 1), ('off', '剪辑', '错', 'user', 0, 0, 1, 1)");
    // The disabled row would turn part of the replacement into another character. Its absence from
    // the result, and its count of 0 below, show that disabled rows are skipped.
    auto own = clean(word_list({ { "视频剪辑器", 0, 1 } }), Json::object());
    EXPECT_EQ(texts(own["words"]), "剪|辑|软|件|");
    EXPECT_EQ(run_sql(database, "SELECT hitCount FROM text_corrections WHERE id IN ('mine', 'off') ORDER BY id"), "1\n0\n");

    // X'41' is a blob literal in a column that is read as text. The whole command is expected to
    // fail on it, even though the word sent has nothing to correct.
    run_sql(database, "UPDATE text_corrections SET correctText = X'41' WHERE id = 'mine'");
    EXPECT_EQ(failure({ { "words", word_list({ { "好", 0, 1 } }) }, { "options", Json::object() } }),
        "解析个人错词库失败: Invalid column type Blob at index: 2, name: correctText");
}
