#pragma once

#include "font_registry.h"
#include "text_style.h"
#include <base/json.h>
#include <filesystem>
#include <optional>
#include <vector>

// Which font files draw a text layer: a registered font of the layer's
// canonical id, else the first usable candidate file (project fonts, the
// family as a path, system fonts); the default id falls back to the installed
// CJK face when no project font is there.
namespace vorlane::native_text {

namespace fs = std::filesystem;

struct ResolvedNativeFonts {
    NativeFontEntry primary;
    std::optional<NativeFontEntry> fallback;
};

// The `fonts` folder of the resource folder, then, when the resource folder
// lies elsewhere, that of the resources the program shipped if it has one;
// never the working folder's.
std::vector<fs::path> project_font_dirs();
bool is_project_font_path(const fs::path& path);

std::vector<fs::path> font_file_candidates(const TextStyle& style);

// The caller holds the registry lock. The default id may only use project
// fonts; when none is there, the installed CJK face of the platform draws it
// (its bold file for a bold style).
Result<NativeFontEntry> load_font_from_candidates(NativeFontRegistry& registry, const std::string& canonical_id,
    const std::vector<fs::path>& candidates, bool bold = false);
Result<ResolvedNativeFonts> resolve_layer_fonts(NativeFontRegistry& registry, const TextStyle& style);

// The font resolution report of a style; locks the registry itself, never fails.
Json resolve_native_font(const TextStyle& style);

}
