#pragma once

#include <base/result.h>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Fonts named by their Windows (and macOS) face names, as the page's styles
// and stored templates name them, mapped to the fonts this system installs.
namespace vorlane::platform {

namespace fs = std::filesystem;

struct FontAlias {
    std::string_view name;      // as the page names it, "Microsoft YaHei"
    std::string_view installed; // the family installed in its place
};

// The one table of such names.
std::span<const FontAlias> font_aliases();

// The font configuration text: the configuration in force (`base`, an
// absolute path) followed by every alias of the table, accepted as the same
// family when the named font itself is missing. A font of the named family
// that is installed still comes first.
std::string font_alias_configuration(const fs::path& base);

// Writes the configuration to <folder>/fonts.conf (when it changed) and
// points FONTCONFIG_FILE at it, for this process and the programs it starts,
// so that a lookup of "Microsoft YaHei" finds its stand-in at once instead of
// failing first. Changes the environment: call before any thread starts.
// Returns the folder, which the web process must be able to read.
Result<fs::path> use_font_aliases(const fs::path& folder);

}
