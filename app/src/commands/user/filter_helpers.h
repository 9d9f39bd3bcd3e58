#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Pieces shared by every feature that builds ffmpeg filter graphs with music,
// text or subtitles: the volume curve, paths inside filter options, and the
// font files that stand for the Windows faces the page names.
namespace vorlane {

namespace fs = std::filesystem;

// Volume in percent to a linear gain: percent / 100 clamped to 0..1, then
// cubed, so that the slider follows loudness rather than amplitude. NaN is 0.
double volume_percent_to_gain(double percent);

// A path made safe to stand between single quotes as a filter option value
// (`fontfile='{text}'`, `filename='{text}'`): backslashes become forward
// slashes, colons are escaped for the option parser, and a quote closes the
// quoted run, adds an escaped quote and opens a new run. No path can end the
// option or the filter, or start another.
std::string escape_filter_path(const fs::path& path);

// The font file for a family text: the text itself when it is the absolute
// path of an existing file; else, when the system font folder exists, the
// first existing file of the list its keywords choose (bold, song, serif,
// or the default sans list), through the platform's one font table.
std::optional<fs::path> resolve_windows_font_file(std::string_view family);

}
