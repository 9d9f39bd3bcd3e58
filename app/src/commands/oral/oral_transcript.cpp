// The transcript clean-up of the oral pipeline: sentences, conversion to
// simplified characters, stored corrections, fillers, repeats and the
// re-cut into one unit per character.

#include "oral_pipeline.h"

#include <algorithm>
#include <base/log.h>
#include <mutex>
#include <opencc.h>
#include <string>
#include <unicode/uchar.h>

namespace vorlane {

using Text = std::u32string;

static constexpr std::string_view log_target = "vorlaneai::commands::oral_pipeline";

// Decoding never fails. A byte that cannot lead a sequence, or a lead byte whose sequence would
// run past the end, becomes one character of the same value, so the loop moves on by at least one
// byte each time.
static Text decode(std::string_view utf8)
{
    Text out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // Without this a text cut off in the middle of a character would make the loop below read
        // past the end.
        if (i + length > utf8.size())
            length = 1;
        // The mask keeps the payload bits of the lead byte. "嗯" is E5 97 AF: length 3 gives mask
        // 0F and value 5, and the two following bytes bring it to 157 and then 55EF (hex).
        char32_t value = length == 1 ? byte : byte & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

static void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

static std::string encode(const Text& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (auto c : text)
        append_utf8(out, c);
    return out;
}

static bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

static bool is_skip_punctuation(char32_t c)
{
    static constexpr std::u32string_view marks = U"，。！？!?、；;：:·…\"'“”‘’（）()《》<>";
    return marks.find(c) != std::u32string_view::npos;
}

// Newline ends a sentence although it is not among the skip marks; commas, colons and quotes are
// skip marks but do not end one.
static bool is_sentence_end(char32_t c)
{
    static constexpr std::u32string_view marks = U"。！？!?；;\n";
    return marks.find(c) != std::u32string_view::npos;
}

static bool is_letter_or_digit(char32_t c)
{
    // Answers for the common Chinese characters without asking ICU.
    if (c >= 0x4E00 && c <= 0x9FFF)
        return true;
    auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC))
        return true;
    // The three number categories also take in characters such as Ⅳ and ①, beyond plain decimal
    // digits.
    auto type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

static bool is_ascii_word(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

static Text letters_and_digits(const Text& text)
{
    Text out;
    for (auto c : text)
        if (is_letter_or_digit(c))
            out.push_back(c);
    return out;
}

std::string letters_and_digits_only(std::string_view text) { return encode(letters_and_digits(decode(text))); }

// Longest first by character count; equal lengths keep their listed order.
static std::vector<Text> longest_first(std::initializer_list<std::u32string_view> entries)
{
    std::vector<Text> list(entries.begin(), entries.end());
    std::stable_sort(list.begin(), list.end(), [](const Text& a, const Text& b) { return a.size() > b.size(); });
    return list;
}

// The order matters to is_filler_only, which erases entry by entry: with "对" erased before "对不对",
// a lone "不" would remain and the sentence would no longer count as pure filler.
static const std::vector<Text>& filler_list()
{
    static const auto list = longest_first({ U"嗯嗯嗯", U"嗯嗯", U"嗯", U"呃呃", U"呃", U"啊啊", U"啊", U"哦哦", U"哦", U"哈", U"对对对", U"对啊",
        U"对的", U"对", U"然后呢", U"然后的话", U"然后", U"就是说呢", U"就是说那个", U"就是说", U"就是", U"所以说呢", U"所以说", U"所以呢",
        U"所以", U"那么呢", U"那么", U"这个呢", U"那个呢", U"这个那个", U"那个那个", U"这个这个", U"这个", U"那个", U"那这样的话", U"那那么",
        U"那", U"是吧", U"对吧", U"对不对", U"就是说第一个的话" });
    return list;
}

static const std::vector<Text>& leading_filler_list()
{
    static const auto list = longest_first({ U"就是说第一个的话", U"然后的话", U"就是说那个", U"就是说呢", U"就是说", U"所以说呢", U"所以说",
        U"然后呢", U"然后", U"但是呢", U"因为呢", U"而且呢", U"其实呢", U"那么呢", U"那么", U"所以呢", U"所以", U"对吧", U"是吧", U"那这样的话",
        U"那那么", U"那这个", U"那那个", U"那", U"这个呢", U"那个呢", U"这个", U"那个", U"就是" });
    return list;
}

static constexpr std::u32string_view nouns[] = { U"时候", U"时间", U"东西", U"工具", U"软件", U"问题", U"地方", U"方向", U"过程", U"情况",
    U"方法", U"结果", U"模式", U"产品", U"版本", U"框架", U"费用", U"市场", U"项目", U"阶段" };

static constexpr std::u32string_view repeat_exemptions[] = { U"很多", U"一个", U"非常", U"各种", U"到处", U"处处", U"渐渐", U"慢慢", U"往往",
    U"常常", U"刚刚", U"仅仅", U"人人", U"天天", U"年年", U"月月" };

// One pass with `open` as the start of the current sentence. A gap closes it without being
// included, while the word that meets an end condition is included.
std::vector<std::pair<size_t, size_t>> split_oral_sentences(const std::vector<OralWord>& words)
{
    constexpr size_t none = static_cast<size_t>(-1);
    std::vector<std::pair<size_t, size_t>> sentences;
    size_t open = none;
    for (size_t index = 0; index < words.size(); ++index) {
        auto& word = words[index];
        if (word.is_gap) {
            if (open != none)
                sentences.emplace_back(open, index);
            open = none;
            continue;
        }
        if (open == none)
            open = index;
        auto text = decode(word.text);
        // A mark anywhere in the word ends the sentence. Speech without punctuation is cut by size
        // instead: the 40th word, or the word that brings the span from the sentence's start to 8
        // seconds, is the last one.
        bool ends = std::any_of(text.begin(), text.end(), is_sentence_end) || index + 1 - open >= 40 || word.end - words[open].start >= 8.0;
        if (ends) {
            sentences.emplace_back(open, index + 1);
            open = none;
        }
    }
    if (open != none)
        sentences.emplace_back(open, words.size());
    return sentences;
}

std::string traditional_to_simplified(const std::string& text)
{
    // One converter for the process; OpenCC's converter is not documented as
    // safe for concurrent use, so calls take turns.
    static std::mutex mutex;
    static const auto failed = reinterpret_cast<opencc_t>(-1);
    static opencc_t converter = nullptr;
    // The converter returns C strings, so a text holding NUL stays as it is.
    if (text.find('\0') != std::string::npos)
        return text;
    std::lock_guard lock(mutex);
    // Opened on the first call that gets here. A failed open stores the `failed` value, which is
    // not null, so it is neither retried nor logged again.
    if (!converter) {
        converter = opencc_open("t2s.json");
        if (converter == failed)
            log::warn(log_target, "[oral-pipeline] 繁简转换不可用：{}", opencc_error());
    }
    if (converter == failed)
        return text;
    char* converted = opencc_convert_utf8(converter, text.data(), text.size());
    if (!converted)
        return text;
    std::string out(converted);
    // The converted string belongs to the caller and has to go back through OpenCC's own release
    // function, after the copy is made.
    opencc_convert_utf8_free(converted);
    return out;
}

// Searches only the original text and builds the result separately, so inserted text is not
// searched again: replacing "a" by "aa" ends normally.
static void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    size_t position = 0;
    while (true) {
        auto found = text.find(from, position);
        if (found == std::string::npos)
            break;
        out.append(text, position, found - position);
        out += to;
        position = found + from.size();
    }
    out.append(text, position);
    text = std::move(out);
}

// `entry` must not be empty, because the search moves forward by its size; the filler lists hold
// no empty entries.
static void erase_all(Text& text, const Text& entry)
{
    Text out;
    size_t position = 0;
    while (true) {
        auto found = text.find(entry, position);
        if (found == Text::npos)
            break;
        out.append(text, position, found - position);
        position = found + entry.size();
    }
    out.append(text, position);
    text = std::move(out);
}

// Erases every filler and checks whether a letter or digit is left. "嗯，那个，对吧。" leaves only marks
// and is pure filler. A sentence of marks alone is refused first, since it has no filler to speak
// of.
static bool is_filler_only(const Text& working)
{
    if (letters_and_digits(working).empty())
        return false;
    auto rest = working;
    for (auto& entry : filler_list())
        erase_all(rest, entry);
    return letters_and_digits(rest).empty();
}

static size_t skip_blanks_and_marks(const Text& text, size_t position)
{
    while (position < text.size() && (is_whitespace(text[position]) || is_skip_punctuation(text[position])))
        ++position;
    return position;
}

static bool ends_with(const Text& text, std::u32string_view suffix)
{
    return text.size() >= suffix.size() && std::u32string_view(text).substr(text.size() - suffix.size()) == suffix;
}

// The character count of the sentence's leading filler, 0 when it has none.
static size_t leading_filler_length(const Text& working)
{
    auto rest = std::u32string_view(working).substr(skip_blanks_and_marks(working, 0));
    // An entry that fails a check below does not end the search; a shorter one may still fit. In
    // "然后呢我们走" the entry "然后呢" leaves three characters and is passed over, then "然后" leaves four
    // and gives 2.
    for (auto& entry : leading_filler_list()) {
        if (!rest.starts_with(entry))
            continue;
        Text after(rest.substr(entry.size()));
        after.erase(0, skip_blanks_and_marks(after, 0));
        // A filler is cut only when at least four letters or digits follow, so that a short
        // sentence is not reduced to a fragment.
        if (letters_and_digits(after).size() < 4)
            continue;
        // Before a listed noun "这个" and "那个" point at something and carry meaning: in "这个问题我们再看"
        // the entry "这个" is rejected because "问题" follows.
        if (ends_with(entry, U"这个") || ends_with(entry, U"那个")) {
            bool noun_follows = std::any_of(std::begin(nouns), std::end(nouns), [&](std::u32string_view noun) { return after.starts_with(noun); });
            if (noun_follows)
                continue;
        }
        return entry.size();
    }
    return 0;
}

// Looks for three equal characters in a row, or a unit of 2 to 5 characters directly followed by
// itself. Marks are dropped first, so "我们，我们今天去" counts as a repeat of "我们".
static bool repeats_itself(const Text& working)
{
    auto characters = letters_and_digits(working);
    auto length = characters.size();
    if (length < 6)
        return false;
    for (size_t i = 0; i + 2 < length; ++i)
        if (characters[i] == characters[i + 1] && characters[i] == characters[i + 2])
            return true;
    std::u32string_view view(characters);
    for (size_t unit = 2; unit <= 5; ++unit) {
        for (size_t i = 0; i + 2 * unit <= length; ++i) {
            auto first = view.substr(i, unit);
            if (first != view.substr(i + unit, unit))
                continue;
            // The exemption compares the whole unit, so "一个一个地看" passes as ordinary emphasis.
            bool exempt = std::any_of(std::begin(repeat_exemptions), std::end(repeat_exemptions), [&](std::u32string_view e) { return e == first; });
            if (!exempt)
                return true;
        }
    }
    return false;
}

// A run of ASCII letters and digits stays together and every other character stands alone:
// "用AI做3D" gives 用, AI, 做, 3D. The caller has already removed whitespace, so neighbouring English
// words form one token.
static std::vector<Text> tokens_of(const Text& working)
{
    std::vector<Text> tokens;
    for (size_t i = 0; i < working.size();) {
        size_t end = i + 1;
        if (is_ascii_word(working[i]))
            while (end < working.size() && is_ascii_word(working[end]))
                ++end;
        tokens.emplace_back(working.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// Dynamic programming over two rows instead of the full table, so memory grows with `b` only.
// Column 0 stays zero in both rows.
static size_t common_subsequence_length(const Text& a, const Text& b)
{
    std::vector<size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    // After the last swap the finished row is in `previous`; it is still all zeros when `a` is
    // empty.
    return previous[b.size()];
}

// Compares each sentence with the one directly before it, even across a gap. It runs on the re-cut
// units, so sentences are split anew here and the 40-word limit now counts tokens.
static void mark_neighbour_repeats(std::vector<OralWord>& words, TranscriptSummary& summary)
{
    auto sentences = split_oral_sentences(words);
    auto sentence_characters = [&](std::pair<size_t, size_t> sentence) {
        std::string text;
        for (size_t i = sentence.first; i < sentence.second; ++i)
            text += words[i].text;
        return letters_and_digits(decode(text));
    };
    // The comparison is quadratic in the characters of the two sentences. A
    // spoken sentence has tens of them; a pair past this budget (sentences
    // holding long recognised words) is not compared rather than held for
    // minutes.
    constexpr size_t comparison_budget = 100'000'000;
    for (size_t k = 1; k < sentences.size(); ++k) {
        auto previous = sentence_characters(sentences[k - 1]);
        auto current = sentence_characters(sentences[k]);
        if (previous.size() < 8 || current.size() < 4)
            continue;
        if (previous.size() * current.size() > comparison_budget)
            continue;
        auto common = common_subsequence_length(previous, current);
        // The similarity is twice the common length over the sum of both lengths. With 10 and 8
        // characters, 7 in common give 14/18 = 0.78 and are marked, while 6 give 0.67 and are not.
        if (2.0 * static_cast<double>(common) / static_cast<double>(previous.size() + current.size()) < 0.72)
            continue;
        for (size_t i = sentences[k].first; i < sentences[k].second; ++i) {
            add_oral_reason(words[i], oral_reason_similar);
            // Replaces the action set by the clean-up; `suggested_delete` keeps its value.
            words[i].action = "review";
        }
        // Counts once per sentence, not per unit.
        ++summary.review_count;
    }
}

// Each sentence is joined, corrected, judged as a whole and cut into fresh units that replace its
// words; reasons, actions and delete marks on the incoming words are not carried over. Gap words
// pass through unchanged in their place.
ProcessedTranscript clean_oral_transcript(const std::vector<OralWord>& words, const OralPipelineOptions& options,
    std::span<const StoredCorrection> corrections, std::set<std::string>& hits)
{
    ProcessedTranscript result;
    auto& out = result.words;
    auto& summary = result.summary;
    size_t copied = 0;
    for (auto [first, end] : split_oral_sentences(words)) {
        // `copied` is the first input word not yet handled. Words between two sentences are gaps,
        // and are copied before the next sentence to keep the order.
        for (; copied < first; ++copied)
            out.push_back(words[copied]);
        copied = end;

        std::string raw;
        // Joining first lets a correction match text that was spread over several timed words.
        for (size_t i = first; i < end; ++i)
            raw += words[i].text;
        auto converted = options.traditional_to_simplified ? traditional_to_simplified(raw) : raw;
        if (options.fix_common_errors) {
            // Corrections run in the given order, each on the result of the one before, and after
            // the conversion, so `wrong_text` is compared with simplified text when that option is
            // on.
            for (auto& correction : corrections) {
                if (converted.find(correction.wrong_text) == std::string::npos)
                    continue;
                replace_all(converted, correction.wrong_text, correction.correct_text);
                hits.insert(correction.id);
            }
        }
        auto working = decode(converted);
        std::erase_if(working, is_whitespace);
        // Compared with the untouched text, so removed whitespace alone also counts as a change.
        // The count goes up once per sentence.
        bool changed = encode(working) != raw;
        if (changed)
            ++summary.corrected_count;

        bool filler_only = options.remove_fillers && is_filler_only(working);
        size_t filler_length = options.remove_fillers && !filler_only ? leading_filler_length(working) : 0;
        bool repeats = options.detect_repeats && repeats_itself(working);
        if (repeats)
            ++summary.review_count;

        auto tokens = tokens_of(working);
        double start = words[first].start;
        // Keeps the span positive when the recognised times are equal or reversed, so every unit
        // gets a duration above zero.
        double finish = std::max(words[end - 1].end, start + 0.01);
        // The time is shared evenly among the tokens: 2.0 to 3.2 seconds with four tokens gives
        // steps of 0.3. A sentence of whitespace alone has no tokens and yields no units; the 1
        // only avoids dividing by zero.
        double step = (finish - start) / static_cast<double>(tokens.empty() ? 1 : tokens.size());
        size_t characters_before = 0;
        for (size_t k = 0; k < tokens.size(); ++k) {
            auto& token = tokens[k];
            bool only_marks = std::all_of(token.begin(), token.end(), [](char32_t c) { return is_whitespace(c) || is_skip_punctuation(c); });
            // A mark directly after the filler goes with it. In "然后，我们今天开始" the length is 2, so 然
            // and 后 are inside by position, the comma at 2 is taken as a mark, and 我 at 3 is kept.
            bool in_leading_filler = filler_length > 0 && (characters_before < filler_length || (characters_before == filler_length && only_marks));
            characters_before += token.size();

            OralWord unit;
            unit.text = encode(token);
            unit.start = start + static_cast<double>(k) * step;
            // The last unit takes `finish` itself, so rounding in the steps cannot shift the
            // sentence's end.
            unit.end = k + 1 == tokens.size() ? finish : start + static_cast<double>(k + 1) * step;
            if (changed)
                unit.original_text = raw;
            unit.suggested_delete = filler_only || in_leading_filler;
            // Deletion outranks the partial cut, which outranks review. A repeat hidden by a
            // higher action still shows in the reason added below.
            unit.action = filler_only ? "delete" : in_leading_filler ? "keep_partial" : repeats ? "review" : "keep";
            if (filler_only) {
                add_oral_reason(unit, oral_reason_filler_only);
                // Unlike the other two counts, this one goes up per unit.
                ++summary.filler_count;
            } else if (in_leading_filler) {
                add_oral_reason(unit, oral_reason_leading_filler);
                ++summary.filler_count;
            }
            if (repeats)
                add_oral_reason(unit, oral_reason_repeat);
            out.push_back(std::move(unit));
        }
    }
    for (; copied < words.size(); ++copied)
        out.push_back(words[copied]);

    // Has to come last, because it needs all units in place and overrides their actions.
    if (options.detect_neighbor_repeats)
        mark_neighbour_repeats(out, summary);
    return result;
}

}
