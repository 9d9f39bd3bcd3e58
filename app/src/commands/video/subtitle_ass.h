#pragma once

#include <base/json.h>
#include <commands/one_sentence_native_text/color_util.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The subtitles that generate_subtitle_video_local burns in: the look of a
// subtitle template and the user's subtitle settings, the timed lines (given
// or estimated from the script), and the ASS document libass draws.
//
// Pure functions of their inputs; no tool runs here.
namespace vorlane::subtitle_ass {

namespace fs = std::filesystem;

// One text look of a template (the body subtitles, a title line or a keyword
// group). Sizes are pixels of a frame whose shorter side is 1080.
struct TextStyle {
    std::string font_name = "Microsoft YaHei";
    std::optional<std::string> font_file;
    double font_size = 48;
    native_text::Rgba font_color { 1, 1, 1, 1 };
    native_text::Rgba outline_color { 0, 0, 0, 1 };
    double outline_width = 3;
    native_text::Rgba shadow_color { 0, 0, 0, 1 };
    double shadow_offset = 2;
};

struct TitleLines {
    bool enabled = true;
    std::string source_title;
    int max_chars_per_line = 8;
    double line_spacing_percent = 5;
    double top_margin_percent = 5;
    std::vector<TextStyle> line_styles;
};

enum class Position {
    Top,
    Middle,
    Bottom,
};

// Keywords drawn in their group's own style inside the body lines.
struct KeywordGroup {
    std::vector<std::string> words;
    native_text::Rgba font_color;
    native_text::Rgba outline_color;
    double outline_width = 0;
    std::optional<double> font_size;
};

struct SubtitleLook {
    TextStyle body;
    double font_size_scale = 100;
    Position position = Position::Bottom;
    bool body_visible = true;
    TitleLines title;
    std::vector<KeywordGroup> keywords;
};

// The template as the page sends it (normalised, or the stored record with
// its `config`) and the subtitle settings (keyword groups); anything missing
// or unreadable takes the template defaults.
SubtitleLook read_subtitle_look(const Json& subtitle_template, const Json& settings);

struct Cue {
    double start = 0;
    double end = 0;
    std::string text;
};

// The longest body line in characters (a CJK character counts 1, others less).
double max_line_units(const SubtitleLook& look, uint32_t width, uint32_t height);

// Given segments ({start, end, text}, seconds), as one-line cues: segments
// without text or time are left out, the rest sorted and kept inside the
// video; a segment longer than one line becomes several cues that share its time.
std::vector<Cue> provided_cues(const Json& segments, double duration, double max_units);
// The script cut at sentence ends and into lines, the lines spread over the
// whole video by their length.
std::vector<Cue> estimated_cues(std::string_view text, double duration, double max_units);

// Text as it may stand in an ASS event: braces escaped and every backslash
// kept from forming an escape, so no text adds override tags or line breaks;
// control characters become spaces.
std::string escape_ass_text(std::string_view text);

// "H:MM:SS.cc"
std::string ass_time(double seconds);
// "&HAABBGGRR" (ASS alpha is transparency).
std::string ass_color(const native_text::Rgba& color);

// The family name under which libass is to find a style's font.
using FamilyOf = std::function<std::string(const TextStyle&)>;

// The whole ASS document for a video of the given size and duration.
std::string ass_document(const SubtitleLook& look, const std::vector<Cue>& cues, uint32_t width, uint32_t height, double duration,
    const FamilyOf& family_of);

}
