/*
 * Turns the loosely typed JSON of a text layer into a bounded TextStyle and a list of TextRun
 * overrides. A layer style starts from defaults, takes the keys whose JSON type fits, then lets
 * the shadow shorthand overwrite the separate shadow fields, and lastly lets the effect preset
 * fill fields still at their defaults, so that order matters. Runs are parsed separately, dropped
 * when they have no valid range or set nothing, and laid over the layer style by apply_run_style.
 */
#include "text_style.h"

#include "color_util.h"
#include "json_order.h"
#include <algorithm>
#include <base/strings.h>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorlane::native_text {

// Length of the white-space character at the start of `text`, 0 when there is none.
static size_t leading_space_length(std::string_view text)
{
    if (text.empty())
        return 0;
    auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    auto lead = byte(0);
    if (lead == ' ' || (lead >= 0x09 && lead <= 0x0d))
        return 1;
    // U+0085 and the no-break space U+00A0 are the two-byte cases, both led by 0xC2.
    if (lead == 0xc2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0))
        return 2;
    if (text.size() >= 3) {
        // Joins the payload bits of a three-byte UTF-8 sequence: E3 80 80 gives (3 << 12) | 0 | 0
        // = 0x3000, the ideographic space. The result counts only when the lead byte has the 0xE0
        // form tested next.
        uint32_t code = ((lead & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
        if ((lead & 0xf0) == 0xe0
            && (code == 0x1680 || (code >= 0x2000 && code <= 0x200a) || code == 0x2028 || code == 0x2029 || code == 0x202f
                || code == 0x205f || code == 0x3000))
            return 3;
    }
    return 0;
}

// Length of the white-space character at the end of `text`, 0 when there is none.
static size_t trailing_space_length(std::string_view text)
{
    // Three bytes are enough, since leading_space_length knows no longer white space. The match
    // has to fill the suffix exactly: for text ending in E3 80 80, lengths 1 and 2 fail and length
    // 3 succeeds.
    for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        auto tail = text.substr(text.size() - length);
        // Only a character boundary can start a white-space character.
        if (length > 1 && (static_cast<unsigned char>(tail[0]) & 0xc0) == 0x80)
            continue;
        if (leading_space_length(tail) == length)
            return length;
    }
    return 0;
}

std::string trim_unicode(std::string_view text)
{
    // One character goes per pass, so mixed ASCII and wide spaces are stripped too. Text that is
    // all white space becomes empty here, and both helpers return 0 for empty text, which ends the
    // loops.
    while (auto length = leading_space_length(text))
        text.remove_prefix(length);
    while (auto length = trailing_space_length(text))
        text.remove_suffix(length);
    return std::string(text);
}

namespace {

// A null pointer, a non-object and a missing key give null alike, so calls can be nested without
// checks between them. The result points into the object and lasts no longer than it does.
const Json* member(const Json* object, std::string_view key)
{
    if (!object || !object->is_object())
        return nullptr;
    auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &*found;
}

// No style number means anything beyond this; the bound comes before the
// cast, which a larger double would overflow.
constexpr double largest_style_number = 1e6;

// Leaves the field as it was when the key is missing or not a number, which is how defaults
// survive. A value of 1e300 arrives as 1e6, and the caller then narrows it to the field's own
// range.
void read_float(const Json* style, std::string_view key, float& field)
{
    if (auto* value = member(style, key); value && value->is_number())
        field = static_cast<float>(std::clamp(value->get<double>(), -largest_style_number, largest_style_number));
}

// Takes the string as it stands, without trimming or checking it, so a blank string does replace
// the default.
void read_text(const Json* style, std::string_view key, std::string& field)
{
    if (auto* value = member(style, key); value && value->is_string())
        field = value->get<std::string>();
}

float clamp_float(float value, float low, float high) { return std::clamp(value, low, high); }

// Offsets and spacings beyond a canvas side draw nothing more; the bounds
// keep every size derived from them (padding, texture sides) finite.
constexpr float largest_offset = 2048;

// Overwrites the shadow fields that the shorthand gives and keeps the others as already read. An
// empty, "none" or "transparent" shorthand changes nothing, so it does not switch off a shadow set
// through the separate fields.
void apply_shadow_shorthand(const std::string& shorthand, TextStyle& style)
{
    auto trimmed = trim_unicode(shorthand);
    auto lowered_trimmed = to_lower_ascii(trimmed);
    if (trimmed.empty() || lowered_trimmed == "none" || lowered_trimmed == "transparent")
        return;

    auto lowered = to_lower_ascii(shorthand);
    std::optional<std::string> colour;
    // Searches the lower-cased copy but cuts the colour from the original, so its letter case
    // survives; this relies on lowering keeping byte positions. A pattern with no closing
    // parenthesis is passed over.
    for (std::string_view pattern : { "rgba(", "rgb(" }) {
        auto at = lowered.find(pattern);
        if (at == std::string::npos)
            continue;
        auto close = lowered.find(')', at);
        if (close == std::string::npos)
            continue;
        colour = shorthand.substr(at, close - at + 1);
        break;
    }
    // Without a functional colour, the first word starting with '#' is taken, less its trailing
    // commas: "#000000," gives "#000000". A named colour such as "red" is not recognised and
    // leaves shadowColor as it was.
    if (!colour) {
        size_t at = 0;
        while (at < shorthand.size()) {
            while (at < shorthand.size() && std::isspace(static_cast<unsigned char>(shorthand[at])))
                ++at;
            size_t end = at;
            while (end < shorthand.size() && !std::isspace(static_cast<unsigned char>(shorthand[end])))
                ++end;
            std::string_view piece(shorthand.data() + at, end - at);
            if (piece.starts_with('#')) {
                while (!piece.empty() && piece.front() == ',')
                    piece.remove_prefix(1);
                while (!piece.empty() && piece.back() == ',')
                    piece.remove_suffix(1);
                colour = std::string(piece);
                break;
            }
            at = end;
        }
    }
    if (colour)
        style.shadowColor = *colour;

    // The first two numbers are the offsets and are set as a pair, so a lone number changes
    // neither. A third sets the blur, where a negative value becomes 0.
    auto numbers = scan_numbers(shorthand);
    if (numbers.size() >= 2) {
        style.shadowOffsetX = clamp_float(numbers[0], -largest_offset, largest_offset);
        style.shadowOffsetY = clamp_float(numbers[1], -largest_offset, largest_offset);
    }
    if (numbers.size() >= 3)
        style.shadowBlur = clamp_float(numbers[2], 0, 128);
}

// A preset replaces a field that still equals its TextStyle default, so a differing chosen value
// wins. The literals compared here must match those defaults, or the preset stops recolouring. A
// style that sends the default explicitly, such as strokeWidth 0 with "glow", still gets the
// preset's 6.
void apply_preset(TextStyle& style)
{
    auto& preset = style.textEffectPreset;
    if (preset == "glow" || preset == "neon_scan") {
        if (style.strokeWidth == 0)
            style.strokeWidth = 6;
        if (style.glowRadius == 0)
            style.glowRadius = 24;
        if (style.glowIntensity == 0)
            style.glowIntensity = 0.85f;
        if (style.strokeColor == "#111111")
            style.strokeColor = "#00e5ff";
        if (style.glowColor == "#7dd3fc")
            style.glowColor = "#00f5ff";
    } else if (preset == "blue_outline") {
        if (style.strokeWidth == 0)
            style.strokeWidth = 10;
        if (style.strokeColor == "#111111")
            style.strokeColor = "#2f69e8";
    } else if (preset == "pop" || preset == "caption") {
        if (style.strokeWidth == 0)
            style.strokeWidth = 5;
    }
}

}

TextStyle read_native_text_style(const Json* style, std::string_view default_color, std::string_view default_align)
{
    TextStyle out;
    out.color = std::string(default_color);
    out.textAlign = std::string(default_align);
    // Without a style object the caller's colour and alignment still stand over the built-in
    // defaults.
    if (!style || !style->is_object())
        return out;

    read_text(style, "fontFamily", out.fontFamily);
    read_text(style, "fontId", out.fontId);
    read_float(style, "fontSize", out.fontSize);
    // The clamp also runs when the key was missing; the defaults lie inside their ranges, so they
    // pass through unchanged.
    out.fontSize = clamp_float(out.fontSize, 8, 512);
    if (auto* weight = member(style, "fontWeight")) {
        // The clamp comes before the narrowing to uint16_t, so 70000 becomes 1000 and not 4464. A
        // negative or floating-point weight keeps the default of 400.
        if (weight->is_number_unsigned())
            out.fontWeight = static_cast<uint16_t>(std::clamp<uint64_t>(weight->get<uint64_t>(), 100, 1000));
        else if (weight->is_number_integer() && weight->get<int64_t>() >= 0)
            out.fontWeight = static_cast<uint16_t>(std::clamp<int64_t>(weight->get<int64_t>(), 100, 1000));
    }
    read_text(style, "fontStyle", out.fontStyle);
    if (auto* underline = member(style, "underline"); underline && underline->is_boolean())
        out.underline = underline->get<bool>();
    read_text(style, "color", out.color);
    read_float(style, "opacity", out.opacity);
    out.opacity = clamp_float(out.opacity, 0, 1);
    read_text(style, "textAlign", out.textAlign);
    read_text(style, "verticalAlign", out.verticalAlign);
    read_float(style, "lineHeight", out.lineHeight);
    out.lineHeight = clamp_float(out.lineHeight, 0.7f, 3);
    read_float(style, "charSpacing", out.charSpacing);
    out.charSpacing = clamp_float(out.charSpacing, -largest_offset, largest_offset);
    read_text(style, "background", out.background);
    read_float(style, "radius", out.radius);
    out.radius = clamp_float(out.radius, 0, largest_offset);
    read_text(style, "strokeColor", out.strokeColor);
    read_float(style, "strokeWidth", out.strokeWidth);
    out.strokeWidth = clamp_float(out.strokeWidth, 0, 96);
    read_text(style, "shadowColor", out.shadowColor);
    read_float(style, "shadowOffsetX", out.shadowOffsetX);
    out.shadowOffsetX = clamp_float(out.shadowOffsetX, -largest_offset, largest_offset);
    read_float(style, "shadowOffsetY", out.shadowOffsetY);
    out.shadowOffsetY = clamp_float(out.shadowOffsetY, -largest_offset, largest_offset);
    read_float(style, "shadowBlur", out.shadowBlur);
    out.shadowBlur = clamp_float(out.shadowBlur, 0, 128);
    read_text(style, "glowColor", out.glowColor);
    read_float(style, "glowRadius", out.glowRadius);
    out.glowRadius = clamp_float(out.glowRadius, 0, 160);
    read_float(style, "glowIntensity", out.glowIntensity);
    out.glowIntensity = clamp_float(out.glowIntensity, 0, 2);
    read_text(style, "textEffectPreset", out.textEffectPreset);

    // Comes after the separate shadow keys, so the shorthand wins where both are given.
    if (auto* shadow = member(style, "shadow"); shadow && shadow->is_string())
        apply_shadow_shorthand(shadow->get<std::string>(), out);
    apply_preset(out);
    return out;
}

TextStyle parse_text_style(const Json* style) { return read_native_text_style(style, "#ffffff", "center"); }

// The range does not count as style. A new optional in TextRun has to be listed here too, or a run
// that sets nothing else would be dropped by parse_text_run and skipped by apply_run_style.
bool is_empty_run_style(const TextRun& run)
{
    return !run.color && !run.background && !run.strokeColor && !run.fontId && !run.fontFamily && !run.fontStyle
        && !run.strokeWidth && !run.fontSize && !run.fontWeight && !run.underline;
}

TextStyle apply_run_style(const TextStyle& base, const TextRun& run)
{
    TextStyle style = base;
    if (is_empty_run_style(run))
        return style;
    // A blank override counts as absent, so the base value stays.
    auto set_text = [](const std::optional<std::string>& value, std::string& field) {
        if (!value)
            return;
        auto trimmed = trim_unicode(*value);
        if (!trimmed.empty())
            field = std::move(trimmed);
    };
    set_text(run.color, style.color);
    set_text(run.strokeColor, style.strokeColor);
    set_text(run.fontId, style.fontId);
    set_text(run.fontFamily, style.fontFamily);
    // A run's stroke may exceed the layer limit of 96: just the lower bound is enforced here, and
    // parse_text_run allows up to 256.
    if (run.strokeWidth)
        style.strokeWidth = std::max(*run.strokeWidth, 0.0f);
    if (run.fontSize)
        style.fontSize = clamp_float(*run.fontSize, 8, 512);
    if (run.fontWeight)
        style.fontWeight = std::clamp<uint16_t>(*run.fontWeight, 100, 1000);
    if (run.underline)
        style.underline = *run.underline;
    if (run.fontStyle) {
        auto trimmed = trim_unicode(*run.fontStyle);
        if (!trimmed.empty())
            style.fontStyle = to_lower_ascii(trimmed);
    }
    // Unlike the other strings, a blank background is stored, as an empty string, and so replaces
    // the base's.
    if (run.background)
        style.background = trim_unicode(*run.background);
    return style;
}

namespace {

// The value of a run key: the entry's `style` object first, then the entry.
std::pair<const Json*, const Json*> run_places(const Json& entry, std::string_view key)
{
    const Json* style = member(&entry, "style");
    return { member(style, key), member(&entry, key) };
}

// Presence decides, not type: a null or unusable value in `style` hides the entry's own key.
// run_underline and run_text instead go on to the entry when the type is wrong.
const Json* first_present(const Json& entry, std::string_view key)
{
    auto [in_style, in_entry] = run_places(entry, key);
    return in_style ? in_style : in_entry;
}

std::optional<double> run_number(const Json& entry, std::string_view key)
{
    auto* value = first_present(entry, key);
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        auto text = trim_unicode(value->get_ref<const std::string&>());
        // Decimal floats as the page writes them; a leading "+" is accepted like the integer reader's.
        std::string_view digits = text;
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        double number = 0;
        auto end = digits.data() + digits.size();
        // The whole text has to be a number: "+12.5" gives 12.5, while "12px" stops at 'p' and is
        // refused. from_chars also reads "inf", which the clamp in parse_text_run brings down to
        // its upper bound.
        auto [at, error] = std::from_chars(digits.data(), end, number);
        if (!digits.empty() && error == std::errc() && at == end)
            return number;
        auto lowered = to_lower_ascii(digits);
        if (lowered == "nan")
            return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
}

// Accepts integers and integer strings and bounds them to 100..1000: "50" gives 100 and "+700"
// gives 700. Negative and fractional values give none and are not pulled up to 100.
std::optional<uint16_t> run_weight(const Json& entry)
{
    auto* value = first_present(entry, "fontWeight");
    if (!value)
        return std::nullopt;
    uint64_t weight = 0;
    if (value->is_number_unsigned()) {
        weight = value->get<uint64_t>();
    } else if (value->is_number_integer()) {
        if (value->get<int64_t>() < 0)
            return std::nullopt;
        weight = static_cast<uint64_t>(value->get<int64_t>());
    } else if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        // The trimmed copy has to outlive `digits`, which is a view into it.
        auto trimmed = trim_unicode(text);
        std::string_view digits = trimmed;
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        if (digits.empty())
            return std::nullopt;
        auto end = digits.data() + digits.size();
        auto [at, error] = std::from_chars(digits.data(), end, weight);
        // A range error is reported even when other characters follow the digits, so the text is
        // checked as a whole before it counts as a huge weight.
        if (error == std::errc::result_out_of_range) {
            // Only digits, too many of them: far above the upper bound.
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 1000;
            return std::nullopt;
        }
        if (error != std::errc() || at != end)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (weight < 101)
        return 100;
    if (weight >= 1000)
        return 1000;
    return static_cast<uint16_t>(weight);
}

std::optional<bool> run_underline(const Json& entry)
{
    auto [in_style, in_entry] = run_places(entry, "underline");
    // A candidate that is neither a boolean nor the word true or false is passed over, so an
    // underline of 1 in `style` still lets the entry's own key decide.
    for (auto* candidate : { in_style, in_entry }) {
        if (!candidate)
            continue;
        if (candidate->is_boolean())
            return candidate->get<bool>();
        if (candidate->is_string()) {
            auto lowered = to_lower_ascii(trim_unicode(candidate->get_ref<const std::string&>()));
            if (lowered == "true")
                return true;
            if (lowered == "false")
                return false;
        }
    }
    return std::nullopt;
}

// A string in the `style` object wins (a blank one too, leaving the field
// absent); otherwise the entry's own string.
std::optional<std::string> run_text(const Json& entry, std::string_view key)
{
    auto [in_style, in_entry] = run_places(entry, key);
    const Json* chosen = nullptr;
    if (in_style && in_style->is_string())
        chosen = in_style;
    else if (in_entry && in_entry->is_string())
        chosen = in_entry;
    if (!chosen)
        return std::nullopt;
    auto trimmed = trim_unicode(chosen->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Offsets are read from the entry itself; a start or end inside `style` has no effect.
std::optional<uint64_t> run_offset(const Json& entry, std::string_view key)
{
    return json_unsigned(member(&entry, key));
}

}

std::optional<TextRun> parse_text_run(const Json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    auto start = run_offset(entry, "start");
    auto end = run_offset(entry, "end");
    // The end is exclusive, so start 3 with end 3 covers nothing and the entry is dropped.
    if (!start || !end || *end <= *start)
        return std::nullopt;

    TextRun run;
    run.start = *start;
    run.end = *end;
    run.fontWeight = run_weight(entry);
    // std::clamp hands NaN back unchanged, so it has to be refused before the clamp.
    if (auto width = run_number(entry, "strokeWidth"); width && !std::isnan(*width))
        run.strokeWidth = static_cast<float>(std::clamp(*width, 0.0, 256.0));
    if (auto size = run_number(entry, "fontSize"); size && !std::isnan(*size))
        run.fontSize = static_cast<float>(std::clamp(*size, 8.0, 512.0));
    run.underline = run_underline(entry);
    if (auto font_style = run_text(entry, "fontStyle")) {
        // Other words, "oblique" among them, leave the field absent, and a run that sets nothing
        // else is then dropped.
        auto lowered = to_lower_ascii(*font_style);
        if (lowered == "italic" || lowered == "normal")
            run.fontStyle = lowered;
    }
    run.color = run_text(entry, "color");
    run.background = run_text(entry, "background");
    run.strokeColor = run_text(entry, "strokeColor");
    run.fontId = run_text(entry, "fontId");
    run.fontFamily = run_text(entry, "fontFamily");
    if (is_empty_run_style(run))
        return std::nullopt;
    return run;
}

std::vector<TextRun> parse_text_runs(const Json* runs)
{
    std::vector<TextRun> out;
    if (!runs || !runs->is_array())
        return out;
    // An invalid entry is skipped without failing the list. Overlapping runs and ends past the
    // text are not checked here.
    for (auto& entry : *runs)
        if (auto run = parse_text_run(entry))
            out.push_back(std::move(*run));
    return out;
}

}
