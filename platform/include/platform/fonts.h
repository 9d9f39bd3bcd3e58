#pragma once

#include <filesystem>
#include <span>
#include <string_view>

// The fonts that Windows ships and the files that stand for them here. Every
// feature that names a Windows font file or face goes through this one table.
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

}
