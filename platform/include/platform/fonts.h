#pragma once

#include <base/result.h>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// The fonts that Windows ships and the fonts that stand for them here. Every
// feature that names a Windows font file or face goes through these tables:
// font files for the text renderer, face names for the page's font lookup.
namespace vorlane::platform {

namespace fs = std::filesystem;

struct SystemFont {
    std::string_view face_name;    // "Microsoft YaHei"
    std::string_view windows_file; // "msyh.ttc", in C:\Windows\Fonts
    std::string_view local_file;   // the stand-in, relative to the system font folder
    std::string_view package;      // the Debian package that installs it
};

std::span<const SystemFont> system_font_table();

// Where the system's font files live (/usr/share/fonts; C:\Windows\Fonts on Windows).
fs::path system_font_dir();

// The file that stands for a Windows font file name such as "msyh.ttc"
// (case ignored); a name the table lacks is looked for in the system font folder.
fs::path system_font_file(std::string_view windows_file_name);

// Whether a path lies inside the system font folder.
bool is_system_font_path(const fs::path& path);

// The installed face that draws Chinese text when the program's own font is
// missing: its family name (a face of a collection), its file and the
// package that installs it.
struct InstalledFace {
    std::string_view family;
    fs::path file;
    std::string_view package;
};
InstalledFace default_cjk_face(bool bold);

// Fonts named by their Windows (and macOS) face names, as the page's styles
// and stored templates name them, mapped to the fonts this system installs.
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
