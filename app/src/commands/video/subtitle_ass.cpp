/*
 * Turns the page's subtitle settings and a text into an ASS subtitle document. Loose JSON is first
 * read into a look, where absent or unusable values leave the defaults and numbers are clamped.
 * The text is then broken into lines and timed as cues, either inside given segments or spread
 * over the whole duration, and the document writer puts the styles and events together. The line
 * limit for the cues should come from the same look and picture size as the document, because the
 * document turns automatic wrapping off.
 */
#include "subtitle_ass.h"

#include <algorithm>
#include <base/strings.h>
#include <cmath>
#include <commands/user/json_helpers.h>
#include <fmt/format.h>

namespace vorlane::subtitle_ass {

using native_text::parse_color;
using native_text::Rgba;

// Bounds on what one document may hold: page values beyond them are no
// subtitles anyone reads.
static constexpr size_t max_cues = 20'000;
// Bounds both the line styles read from the page and the title lines drawn.
static constexpr size_t max_title_lines = 3;
// Counted over all keyword groups together, not for each group.
static constexpr size_t max_keywords = 500;

// A member that is not an object counts as absent. The look reader chains these calls and hands a
// null result on to the next lookup.
static const Json* object_member(const Json* value, std::string_view key)
{
    auto* member = json_member(value, key);
    return member && member->is_object() ? member : nullptr;
}

// The first of the candidates that holds a usable value.
static const Json* first_present(std::initializer_list<const Json*> candidates)
{
    // Only null pointers and JSON null are passed over. The type is checked later by the reader,
    // so a value of the wrong type ends the search and the default stays.
    for (auto* candidate : candidates)
        if (candidate && !candidate->is_null())
            return candidate;
    return nullptr;
}

static std::optional<double> number_of(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number()) {
        auto number = value->get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (value->is_string()) {
        auto text = trim(value->get<std::string>());
        char* end = nullptr;
        // Reads the number a text begins with, so "24px" gives 24. A text with no number at its
        // start moves the end pointer nowhere and gives nothing, and "inf" is dropped by the
        // finite check.
        auto number = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

static std::optional<std::string> text_of(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    auto text = trim(value->get<std::string>());
    // Blank text counts as absent, so an emptied field on the page falls back to the default.
    return text.empty() ? std::nullopt : std::optional(text);
}

// Three outcomes: true, false, or not given. Callers rely on the third to choose their own
// default.
static std::optional<bool> flag_of(const Json* value)
{
    if (value && value->is_boolean())
        return value->get<bool>();
    return std::nullopt;
}

// A style read from the most specific object first, then the more general ones.
static TextStyle read_text_style(std::initializer_list<const Json*> layers, const TextStyle& defaults)
{
    // The layers are searched anew for each key, so a specific object that sets only a size still
    // takes its colours from a more general one.
    auto field = [&](std::string_view key) -> const Json* {
        for (auto* layer : layers)
            if (auto* value = json_member(layer, key); value && !value->is_null())
                return value;
        return nullptr;
    };
    TextStyle style = defaults;
    if (auto name = text_of(first_present({ field("fontName"), field("fontFamily") })))
        style.font_name = *name;
    if (auto file = text_of(field("fontFile")))
        style.font_file = *file;
    // A size of zero or less is ignored rather than clamped up to 4.
    if (auto size = number_of(field("fontSize")); size && *size > 0)
        style.font_size = std::clamp(*size, 4.0, 1000.0);
    if (auto color = text_of(field("fontColor")))
        style.font_color = parse_color(*color);
    // The first name is looked up in all layers before the second is considered, so an
    // outlineColor in a general layer wins over a strokeColor in a specific one. The width below
    // works the same way.
    if (auto color = text_of(first_present({ field("outlineColor"), field("strokeColor") })))
        style.outline_color = parse_color(*color);
    if (auto width = number_of(first_present({ field("outlineWidth"), field("strokeWidth") })))
        style.outline_width = std::clamp(*width, 0.0, 100.0);
    if (auto color = text_of(field("shadowColor")))
        style.shadow_color = parse_color(*color);
    if (auto offset = number_of(field("shadowOffset")))
        style.shadow_offset = std::clamp(*offset, 0.0, 100.0);
    return style;
}

// Keywords of a group's text: split at commas, enumeration marks and white space.
static std::vector<std::string> keyword_list(const Json* words)
{
    std::vector<std::string> list;
    auto add_text = [&](const std::string& text) {
        auto points = utf8_to_code_points(text);
        std::u32string current;
        // Adds nothing for an empty piece, so separators in a row make no empty keywords. The
        // emphasis search depends on that: an empty word would match everywhere without moving
        // forward.
        auto flush = [&] {
            if (!current.empty())
                list.push_back(code_points_to_utf8(current));
            current.clear();
        };
        for (auto c : points) {
            if (c == U',' || c == U'，' || c == U'、' || is_unicode_white_space(c))
                flush();
            else
                current.push_back(c);
        }
        // The last word has no separator after it and is added here.
        flush();
    };
    if (words && words->is_string())
        add_text(words->get<std::string>());
    // Array entries are split as well, so one entry "a,b" gives two keywords.
    if (words && words->is_array())
        for (auto& word : *words)
            if (word.is_string())
                add_text(word.get<std::string>());
    return list;
}

SubtitleLook read_subtitle_look(const Json& subtitle_template, const Json& settings)
{
    SubtitleLook look;
    auto* record = subtitle_template.is_object() ? &subtitle_template : nullptr;
    auto* config = object_member(record, "config");
    auto* sub = object_member(config, "subtitleStyle");
    auto* style = object_member(record, "style");
    // Most specific first: the template's own style, then the subtitle style of its config, then
    // the config itself.
    look.body = read_text_style({ style, sub, config }, TextStyle {});

    // A percentage. The template's own value goes before the one in its config.
    if (auto scale = number_of(first_present({ json_member(record, "fontSizeScale"), json_member(config, "subtitleFontSizeScale") })))
        look.font_size_scale = std::clamp(*scale, 10.0, 400.0);
    auto position = text_of(first_present({ json_member(record, "subtitlePosition"), json_member(config, "subtitlePosition"), json_member(sub, "position") }));
    // Any other text, or none, keeps the default position.
    if (position == "top")
        look.position = Position::Top;
    else if (position == "middle")
        look.position = Position::Middle;
    if (auto visible = flag_of(first_present({ json_member(record, "subtitleVisible"), json_member(config, "subtitleVisible") })))
        look.body_visible = *visible;

    // The title settings are taken whole from one place: when the template has its own object, the
    // config's is not consulted even for missing fields.
    auto* title = object_member(record, "titleSubtitleConfig");
    if (!title)
        title = object_member(config, "titleSubtitleConfig");
    if (title) {
        if (auto enabled = flag_of(json_member(title, "enabled")))
            look.title.enabled = *enabled;
        if (auto* source = json_member(title, "sourceTitle"); source && source->is_string())
            look.title.source_title = source->get<std::string>();
        // At least 1, because the title cutter moves forward by this number and would never end
        // with 0. A value of 7.9 becomes 7.
        if (auto chars = number_of(json_member(title, "maxCharsPerLine")))
            look.title.max_chars_per_line = static_cast<int>(std::clamp(std::floor(*chars), 1.0, 100.0));
        if (auto spacing = number_of(json_member(title, "lineSpacingPercent")))
            look.title.line_spacing_percent = std::clamp(*spacing, 0.0, 100.0);
        if (auto margin = number_of(json_member(title, "topMarginPercent")))
            look.title.top_margin_percent = std::clamp(*margin, 0.0, 100.0);
        if (auto* styles = json_member(title, "lineStyles"); styles && styles->is_array()) {
            for (auto& line : *styles) {
                if (look.title.line_styles.size() == max_title_lines)
                    break;
                // An entry that is not an object still adds a default style, so the styles after
                // it stay matched to their title lines by index.
                look.title.line_styles.push_back(read_text_style({ line.is_object() ? &line : nullptr }, TextStyle {}));
            }
        }
    }

    auto* groups = json_member(&settings, "keywordGroups");
    bool emphasis = flag_of(json_member(&settings, "keywordEmphasisEnabled")).value_or(true);
    size_t word_count = 0;
    if (emphasis && groups && groups->is_array()) {
        for (auto& group : *groups) {
            auto* group_style = object_member(&group, "style");
            // The two switches have opposite defaults: a group without "enabled" is on, but its
            // style must say "styleEnabled": true or the group is skipped.
            if (!group.is_object() || flag_of(json_member(&group, "enabled")) == false || flag_of(json_member(group_style, "styleEnabled")) != true)
                continue;
            KeywordGroup keywords;
            keywords.words = keyword_list(json_member(&group, "words"));
            if (keywords.words.empty())
                continue;
            // The group that crosses the limit is dropped whole, and reading stops there. Groups
            // of 300, 250 and 10 words leave just the first.
            word_count += keywords.words.size();
            if (word_count > max_keywords)
                break;
            // The style's colour goes first, then the group's own, then the fixed default below.
            auto color = text_of(json_member(group_style, "fontColor"));
            if (!color)
                color = text_of(json_member(&group, "color"));
            keywords.font_color = parse_color(color.value_or("#FFD700"));
            auto outline = text_of(first_present({ json_member(group_style, "outlineColor"), json_member(group_style, "strokeColor") }));
            // Falls back to the body outline, so the body style must be read before the groups.
            // The width below does the same.
            keywords.outline_color = outline ? parse_color(*outline) : look.body.outline_color;
            auto width = number_of(first_present({ json_member(group_style, "outlineWidth"), json_member(group_style, "strokeWidth") }));
            keywords.outline_width = std::clamp(width.value_or(look.body.outline_width), 0.0, 100.0);
            // Without a valid size the field stays unset, and the keyword is drawn at the size of
            // the text around it.
            if (auto size = number_of(json_member(group_style, "fontSize")); size && *size > 0)
                keywords.font_size = std::clamp(*size, 4.0, 1000.0);
            look.keywords.push_back(std::move(keywords));
        }
    }
    return look;
}

// How wide a character is next to a CJK one.
static double character_units(char32_t c)
{
    bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff)
        || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1faff)
        || (c >= 0x20000 && c <= 0x3fffd);
    // Narrow characters count a little over half a CJK one, so "Ab字" is 2.1 units.
    return wide ? 1.0 : 0.55;
}

static double text_units(std::u32string_view text)
{
    double units = 0;
    for (auto c : text)
        units += character_units(c);
    return units;
}

// Sizes are given for a picture whose shorter side is 1080 pixels. Both 1080x1920 and 1920x1080
// give 1, and 720x1280 gives about 0.67. The lower bound of 1 keeps an empty picture from giving
// 0.
static double scale_of(uint32_t width, uint32_t height) { return std::max<uint32_t>(1, std::min(width, height)) / 1080.0; }

static double body_font_pixels(const SubtitleLook& look, uint32_t width, uint32_t height)
{
    // A size of 48 at 50 percent in a 720x1280 picture gives 48 * 0.5 * 0.667 = 16 pixels; the
    // result never falls below 8.
    return std::max(8.0, look.body.font_size * look.font_size_scale / 100.0 * scale_of(width, height));
}

double max_line_units(const SubtitleLook& look, uint32_t width, uint32_t height)
{
    // One unit is about one font size wide, and the line gets 90 percent of the picture, which
    // matches the 5 percent side margins of the Body style. At 1080 wide and 60 pixels this is 972
    // / 60, so 16 units.
    return std::max(4.0, std::floor(width * 0.9 / body_font_pixels(look, width, height)));
}

// These marks end a line however short it is. Line breaks are among them, so the text's own breaks
// are kept.
static bool is_sentence_end(char32_t c)
{
    switch (c) {
    case U'。': case U'！': case U'？': case U'!': case U'?': case U'；': case U';': case U'\n': case U'\r': case U'…':
        return true;
    default:
        return false;
    }
}

// The ASCII full stop is only a pause, so a number such as 3.14 does not force a new line.
// Sentence ends count as pauses too, which lets the trimming of line ends remove both kinds.
static bool is_pause(char32_t c)
{
    switch (c) {
    case U'，': case U',': case U'、': case U'：': case U':': case U'.':
        return true;
    default:
        return is_sentence_end(c);
    }
}

// Lines of at most `max_units`, broken after a pause mark where one falls in
// the second half of the line, else at the limit. Pause marks at a line's end
// are not drawn.
struct Line {
    std::u32string text;
    double weight = 0; // its length with the pauses it ended on
};

static std::vector<Line> break_lines(std::u32string_view text, double max_units)
{
    std::vector<Line> lines;
    // The weight is measured before the trimming, so a line stays on screen through the pause that
    // follows it. A piece of nothing but marks draws no line and gives its weight to the line
    // before: "好。！" becomes one line "好" of weight 3.
    auto emit = [&](std::u32string_view piece) {
        double weight = text_units(piece);
        while (!piece.empty() && (is_pause(piece.back()) || is_unicode_white_space(piece.back())))
            piece.remove_suffix(1);
        while (!piece.empty() && is_unicode_white_space(piece.front()))
            piece.remove_prefix(1);
        if (!piece.empty())
            lines.push_back({ std::u32string(piece), weight });
        else if (!lines.empty())
            lines.back().weight += weight;
    };
    size_t start = 0;
    while (start < text.size()) {
        double units = 0;
        size_t end = start;
        size_t last_pause = std::u32string_view::npos;
        bool sentence_end = false;
        while (end < text.size()) {
            auto c = text[end];
            // The first character is accepted whatever its width, so each round moves forward.
            if (units + character_units(c) > max_units && end > start)
                break;
            units += character_units(c);
            ++end;
            if (is_sentence_end(c)) {
                sentence_end = true;
                break;
            }
            // Remembers the place after the mark. A pause in the first half is passed over, as
            // breaking there would leave a very short line.
            if (is_pause(c) && units >= max_units / 2)
                last_pause = end;
        }
        // Goes back to the pause only when the limit cut the line and text remains. With a limit
        // of 4, "你好，世界们" fills up at "世", goes back to the comma and gives "你好" and "世界们", each of
        // weight 3.
        if (!sentence_end && end < text.size() && last_pause != std::u32string_view::npos)
            end = last_pause;
        // Pause marks that overflow a full line still belong to it.
        while (end < text.size() && is_pause(text[end]) && !is_sentence_end(text[end]))
            ++end;
        emit(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Spreads the lines over [start, end) by their weights.
static void spread(const std::vector<Line>& lines, double start, double end, std::vector<Cue>& cues)
{
    double total = 0;
    for (auto& line : lines)
        total += std::max(line.weight, 0.5);
    double at = start;
    for (auto& line : lines) {
        if (cues.size() == max_cues)
            return;
        // Each line gets its share of the time: weights 3 and 1 over 0 to 8 seconds give 0 to 6
        // and 6 to 8.
        double length = (end - start) * std::max(line.weight, 0.5) / total;
        cues.push_back({ at, std::min(end, at + length), code_points_to_utf8(line.text) });
        at += length;
    }
    // Rounding in the running sum can leave the last cue slightly short, so it is set to the exact
    // end.
    if (!lines.empty() && !cues.empty())
        cues.back().end = end;
}

std::vector<Cue> provided_cues(const Json& segments, double duration, double max_units)
{
    struct Segment {
        double start;
        double end;
        std::u32string text;
    };
    std::vector<Segment> list;
    if (segments.is_array()) {
        for (auto& segment : segments) {
            if (list.size() == max_cues)
                break;
            auto start = number_of(json_member(&segment, "start"));
            auto end = number_of(json_member(&segment, "end"));
            auto* text = json_member(&segment, "text");
            if (!start || !end || !text || !text->is_string())
                continue;
            auto points = trim_white_space(utf8_to_code_points(text->get<std::string>()));
            double from = std::max(0.0, *start);
            // A duration of 0 or less means no known end, and the segment keeps its own. With a
            // duration of 10, a segment from 8 to 12 becomes 8 to 10, and one starting at 11 is
            // dropped by the check below.
            double to = duration > 0 ? std::min(*end, duration) : *end;
            if (points.empty() || !(to > from))
                continue;
            list.push_back({ from, to, points });
        }
    }
    // Segments with the same start keep the page's order. Overlapping segments are not pulled
    // apart, so their cues overlap as well.
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.start < b.start; });
    std::vector<Cue> cues;
    for (auto& segment : list)
        spread(break_lines(segment.text, max_units), segment.start, segment.end, cues);
    return cues;
}

std::vector<Cue> estimated_cues(std::string_view text, double duration, double max_units)
{
    std::vector<Cue> cues;
    auto points = trim_white_space(utf8_to_code_points(text));
    // Written as a negated comparison so that a NaN duration also gives no cues.
    if (points.empty() || !(duration > 0))
        return cues;
    spread(break_lines(points, max_units), 0, duration, cues);
    return cues;
}

std::string escape_ass_text(std::string_view text)
{
    std::string escaped;
    for (auto c : utf8_to_code_points(text)) {
        // An ASS event is one line of the file, so a line break inside the text would cut it off;
        // control characters become spaces.
        if (c < 0x20 || c == 0x7f) {
            escaped += ' ';
        } else if (c == U'{' || c == U'}') {
            // A bare brace would open or close an override block, and the text inside it would not
            // be shown.
            escaped += '\\';
            escaped += static_cast<char>(c);
        } else if (c == U'\\') {
            // A word joiner after the backslash: "\N", "\h" or "\{" can no
            // longer form, and nothing shows.
            escaped += "\\\u2060";
        } else {
            escaped += code_points_to_utf8(std::u32string(1, c));
        }
    }
    return escaped;
}

std::string ass_time(double seconds)
{
    // The whole time is rounded to centiseconds before it is split, so the carry reaches all
    // fields: 59.999 gives 0:01:00.00, not a seconds field of 60. Negative and non-finite times
    // become 0.
    auto centiseconds = static_cast<int64_t>(std::llround(std::isfinite(seconds) ? std::max(0.0, seconds) * 100 : 0.0));
    return fmt::format("{}:{:02}:{:02}.{:02}", centiseconds / 360'000, centiseconds / 6000 % 60, centiseconds / 100 % 60, centiseconds % 100);
}

static int channel(float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); }

std::string ass_color(const Rgba& color)
{
    // ASS stores the channels in the order alpha, blue, green, red, and its alpha is inverted with
    // 00 as opaque. Opaque red is &H000000FF.
    return fmt::format("&H{:02X}{:02X}{:02X}{:02X}", 255 - channel(color.alpha), channel(color.blue), channel(color.green), channel(color.red));
}

// "&HBBGGRR&", the colour of an override tag (its alpha is a tag of its own).
static std::string inline_color(const Rgba& color)
{
    return fmt::format("&H{:02X}{:02X}{:02X}&", channel(color.blue), channel(color.green), channel(color.red));
}

// A family name as a style field: a comma would end the field.
static std::string style_field(std::string text)
{
    std::replace(text.begin(), text.end(), ',', ' ');
    // The escape also turns line breaks into spaces, which would otherwise end the Style line
    // early.
    return escape_ass_text(text);
}

// The style has no weight of its own here, so bold is read from the font name: "bold" in any
// letter case, or "粗".
static bool asks_for_bold(const TextStyle& style)
{
    auto lowered = to_lower_ascii(style.font_name);
    return lowered.find("bold") != std::string::npos || style.font_name.find("粗") != std::string::npos;
}

static std::string style_line(std::string_view name, const TextStyle& style, const std::string& family, double font_pixels, double scale,
    int alignment, int margin_horizontal, int margin_vertical)
{
    // The font size arrives already in picture pixels, while outline and shadow are scaled here.
    // They follow the picture size but not the user's font size percentage. In ASS, -1 means bold
    // is on, and the horizontal margin is written for both left and right.
    return fmt::format("Style: {},{},{},{},&H000000FF,{},{},{},0,0,0,100,100,0,0,1,{:.1f},{:.1f},{},{},{},{},1\n", name, style_field(family),
        static_cast<int>(std::lround(font_pixels)), ass_color(style.font_color), ass_color(style.outline_color), ass_color(style.shadow_color),
        asks_for_bold(style) ? -1 : 0, style.outline_width * scale, style.shadow_offset * scale, alignment, margin_horizontal, margin_horizontal,
        margin_vertical);
}

// The body text with every keyword occurrence in its group's look; the
// earliest, then longest, match wins.
static std::string emphasised_text(const std::string& text, const std::vector<KeywordGroup>& groups, double scale)
{
    if (groups.empty())
        return escape_ass_text(text);
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t best_at = std::string::npos, best_length = 0;
        const KeywordGroup* best_group = nullptr;
        for (auto& group : groups) {
            for (auto& word : group.words) {
                // Searching bytes is enough, because one valid UTF-8 character never matches in
                // the middle of another.
                auto found = text.find(word, at);
                if (found == std::string::npos)
                    continue;
                // At the same place the longer word wins, so "数字人" goes before "数字". Between equal
                // lengths the earlier group stays, as the comparison is strict.
                if (found < best_at || (found == best_at && word.size() > best_length)) {
                    best_at = found;
                    best_length = word.size();
                    best_group = &group;
                }
            }
        }
        if (!best_group) {
            out += escape_ass_text(text.substr(at));
            break;
        }
        out += escape_ass_text(text.substr(at, best_at - at));
        // Opens an override block with the text colour, outline colour and outline width. It stays
        // open for the optional size and is closed further down, where \r after the word returns
        // to the line's own style.
        out += fmt::format("{{\\1c{}\\3c{}\\bord{:.1f}", inline_color(best_group->font_color), inline_color(best_group->outline_color),
            best_group->outline_width * scale);
        // Keyword sizes are scaled by the picture alone; the font size percentage of the look is
        // not applied to them.
        if (best_group->font_size)
            out += fmt::format("\\fs{}", static_cast<int>(std::lround(std::max(8.0, *best_group->font_size * scale))));
        out += "}" + escape_ass_text(text.substr(best_at, best_length)) + "{\\r}";
        // Continues behind the match, so keywords never overlap or nest.
        at = best_at + best_length;
    }
    return out;
}

// The title text cut into lines: the user's own breaks first, then pieces of
// at most `max_chars` characters; the first three.
static std::vector<std::string> title_lines(const TitleLines& title)
{
    std::vector<std::string> lines;
    for (auto& part : split(title.source_title, '\n')) {
        auto points = trim_white_space(utf8_to_code_points(part));
        // Counts characters, not their width: 20 characters at 8 a line give pieces of 8, 8 and 4.
        // A blank line of the title gives no piece, and the limit of three holds over all parts
        // together.
        for (size_t at = 0; at < points.size() && lines.size() < max_title_lines; at += title.max_chars_per_line)
            lines.push_back(code_points_to_utf8(points.substr(at, title.max_chars_per_line)));
    }
    return lines;
}

std::string ass_document(const SubtitleLook& look, const std::vector<Cue>& cues, uint32_t width, uint32_t height, double duration,
    const FamilyOf& family_of)
{
    auto scale = scale_of(width, height);
    auto body_pixels = body_font_pixels(look, width, height);
    auto text_scale = look.font_size_scale / 100.0 * scale;
    // The script resolution equals the picture size, so the positions, margins and sizes below are
    // picture pixels. WrapStyle 2 means lines break only where the text says so.
    std::string document = fmt::format("[Script Info]\nScriptType: v4.00+\nPlayResX: {}\nPlayResY: {}\nWrapStyle: 2\nScaledBorderAndShadow: yes\n"
                                       "YCbCr Matrix: None\n\n[V4+ Styles]\n"
                                       "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
                                       "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
                                       "MarginV, Encoding\n",
        width, height);
    // ASS numbers alignments like a keypad: 8 is top centre, 5 the middle and 2 bottom centre.
    int alignment = look.position == Position::Top ? 8 : look.position == Position::Middle ? 5 : 2;
    // Measured from the edge the text is aligned to. At 1920 high, a top subtitle gets 346 pixels
    // and a bottom one 230.
    int margin_vertical = static_cast<int>(std::lround(height * (look.position == Position::Top ? 0.18 : look.position == Position::Middle ? 0.0 : 0.12)));
    document += style_line("Body", look.body, family_of(look.body), body_pixels, scale, alignment, static_cast<int>(width * 0.05), margin_vertical);

    auto titles = look.title.enabled ? title_lines(look.title) : std::vector<std::string> {};
    std::vector<double> title_pixels;
    for (size_t i = 0; i < titles.size(); ++i) {
        // Lines beyond the given styles use the default one. The reference keeps the chosen value
        // alive until the end of the loop body.
        auto& style = i < look.title.line_styles.size() ? look.title.line_styles[i] : TextStyle {};
        title_pixels.push_back(std::max(8.0, style.font_size * text_scale));
        // The name must match the one the title events use below. The size is kept in title_pixels
        // for placing the lines there.
        document += style_line(fmt::format("Title{}", i + 1), style, family_of(style), title_pixels.back(), scale, 8, 0, 0);
    }

    document += "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    double y = height * look.title.top_margin_percent / 100.0;
    for (size_t i = 0; i < titles.size(); ++i) {
        // Layer 1 draws titles above the body cues on layer 0. \an8 makes the position the top
        // centre of the line. Titles show for the whole duration, at least one centisecond so that
        // the event is not empty.
        document += fmt::format("Dialogue: 1,{},{},Title{},,0,0,0,,{{\\an8\\pos({},{})}}{}\n", ass_time(0), ass_time(std::max(duration, 0.01)), i + 1,
            width / 2, static_cast<int>(std::lround(y)), escape_ass_text(titles[i]));
        // The next line starts below this one's font size plus the spacing, a percentage of the
        // picture height: 60 pixels and 2 percent of 1920 move it down by 98.4.
        y += title_pixels[i] + height * look.title.line_spacing_percent / 100.0;
    }
    // Hiding the body leaves out only its events; the Body style and the titles are still written.
    if (look.body_visible) {
        for (auto& cue : cues)
            document += fmt::format("Dialogue: 0,{},{},Body,,0,0,0,,{}\n", ass_time(cue.start), ass_time(cue.end),
                emphasised_text(cue.text, look.keywords, scale));
    }
    return document;
}

}
