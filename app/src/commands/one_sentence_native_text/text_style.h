#pragma once

#include <base/json.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The style record of a native text layer, its rich-text runs, and how both
// are read from the page's JSON.
namespace vorlane::native_text {

// One layer's resolved style: every field always present, numbers clamped.
struct TextStyle {
    std::string fontFamily = "黑体";
    std::string fontId = "vezaza-sans-cn";
    float fontSize = 100;
    uint16_t fontWeight = 400;
    std::string fontStyle = "normal";
    bool underline = false;
    std::string color = "#ffffff";
    float opacity = 1;
    std::string textAlign = "center";
    std::string verticalAlign = "middle";
    float lineHeight = 1.2f;
    float charSpacing = 0;
    std::string background = "transparent";
    float radius = 0;
    std::string strokeColor = "#111111";
    float strokeWidth = 0;
    std::string shadowColor = "rgba(0,0,0,0.45)";
    float shadowOffsetX = 0;
    float shadowOffsetY = 0;
    float shadowBlur = 0;
    std::string glowColor = "#7dd3fc";
    float glowRadius = 0;
    float glowIntensity = 0;
    std::string textEffectPreset = "clean";

    bool operator==(const TextStyle&) const = default;
};

// The compositor's name for the same record.
using NativeTextStyle = TextStyle;

// One rich-text span: code points [start, end) of the normalised layer text
// and the style values that override the layer's inside it.
struct TextRun {
    uint64_t start = 0;
    uint64_t end = 0;
    std::optional<std::string> color;
    std::optional<std::string> background;
    std::optional<std::string> strokeColor;
    std::optional<std::string> fontId;
    std::optional<std::string> fontFamily;
    std::optional<std::string> fontStyle;
    std::optional<float> strokeWidth;
    std::optional<float> fontSize;
    std::optional<uint16_t> fontWeight;
    std::optional<bool> underline;

    bool operator==(const TextRun&) const = default;
};

// A layer's `style` object (anything else gives all defaults), with the
// `shadow` shorthand and the effect presets applied.
TextStyle parse_text_style(const Json* style);
inline TextStyle parse_text_style(const Json& style) { return parse_text_style(&style); }

// The same reader with the caller's defaults for `color` and `textAlign`.
TextStyle read_native_text_style(const Json* style, std::string_view default_color, std::string_view default_align);

bool is_empty_run_style(const TextRun& run);
// The base style with the run's overrides applied.
TextStyle apply_run_style(const TextStyle& base, const TextRun& run);
inline TextStyle apply_text_run_style(const TextStyle& base, const TextRun& run) { return apply_run_style(base, run); }

// One entry of a `textRuns` array; none when it has no valid range or sets no style field.
std::optional<TextRun> parse_text_run(const Json& entry);
// Every run of a `textRuns` value that is an array, in order; none otherwise.
std::vector<TextRun> parse_text_runs(const Json* runs);

// Trims Unicode white space (the ideographic space included) from both ends.
std::string trim_unicode(std::string_view text);

}
