/*
 * Turns a text style into parsed fonts by listing possible font files in order of preference and
 * taking the first that can be used. resolve_layer_fonts tries the registry's registered fonts,
 * then passes the list from font_file_candidates to load_font_from_candidates, which reads, parses
 * and stores the winner in the registry's loaded map. Later calls find it there, so the registry
 * lock must be held across the whole resolution. resolve_native_font takes that lock itself and
 * describes the outcome as JSON, so a caller already holding the lock should use
 * resolve_layer_fonts directly.
 */
#include "font_resolution.h"

#include "font_files.h"
#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <commands/user/tool_lookup.h>
#include <fmt/format.h>
#include <platform/fonts.h>

namespace vorlane::native_text {

std::vector<fs::path> project_font_dirs()
{
    // The program's fonts come with its resources, wherever it was started
    // from: the resource folder's, then the ones it shipped.
    auto roots = ToolSearchRoots::current();
    std::vector<fs::path> dirs;
    // This folder is listed without checking that it exists; load_font_from_candidates later skips
    // paths that are not there.
    if (roots.resource_dir)
        dirs.push_back(*roots.resource_dir / "fonts");
    // Passing an error_code makes is_directory return false on a file system error instead of
    // throwing.
    std::error_code error;
    if (roots.shipped_resource_dir && fs::is_directory(*roots.shipped_resource_dir / "fonts", error))
        dirs.push_back(*roots.shipped_resource_dir / "fonts");
    return dirs;
}

// Compares the paths as text only, so links are not followed and neither path has to exist. With
// folder /r/fonts, /r/fonts/a.ttf gives "a.ttf" and is inside, while /r/x.ttf gives "../x.ttf" and
// is not. An empty result means that no relative path can be formed, for instance between
// different drives. The folder itself gives "." and counts as inside.
static bool is_inside(const fs::path& path, const fs::path& folder)
{
    auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

bool is_project_font_path(const fs::path& path)
{
    auto text = to_lower_ascii(path.string());
    // With one kind of separator the two searches below match Windows paths as well.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.find("/public/fonts/") != std::string::npos || text.find("/resources/fonts/") != std::string::npos)
        return true;
    // A resource folder of another name (VORLANE_RESOURCE_INSTALL_DIR) holds project fonts too.
    auto dirs = project_font_dirs();
    return std::any_of(dirs.begin(), dirs.end(), [&](const fs::path& folder) { return is_inside(path, folder); });
}

// The search is case-sensitive, so callers pass lower-cased text and lower-case needles; the
// Chinese needles are not affected by ASCII lower-casing.
static bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles)
{
    for (auto needle : needles)
        if (text.find(needle) != std::string::npos)
            return true;
    return false;
}

// File names of the fonts a canonical id stands for, in preference order.
static std::vector<std::string_view> id_file_names(const std::string& id)
{
    if (id == "vezaza-sans-cn")
        return { "黑体.ttf", "思源黑体 Normal.otf", "阿里普惠体-Regular.otf" };
    if (id == "vorlane-source-han-sans" || id == "source-han-sans-cn" || id == "noto-sans-cn")
        return { "思源黑体 Normal.otf", "黑体.ttf", "阿里普惠体-Regular.otf" };
    if (id == "vorlane-title-black" || id == "title-black-cn")
        return { "优设标题黑.ttf", "千图厚黑体.ttf", "黑体.ttf" };
    if (id == "vorlane-serif-cn" || id == "source-han-serif-cn")
        return { "思源宋体.ttf", "方正粗黑宋简体.ttf" };
    if (id == "vorlane-kai-cn" || id == "kai-cn")
        return { "霞鹜文楷-Light.ttf", "江西拙楷.ttf", "文鼎PL简中楷.ttf" };
    if (id == "vorlane-rounded-cn" || id == "rounded-cn")
        return { "猫啃珠圆体 MaokenZhuyuanTi.ttf", "MaokenAssortedSans-Lite.ttf" };
    if (id == "inter-variable")
        return { "inter-latin-wght-normal.woff2" };
    if (id == "outfit-variable")
        return { "Outfit Variable.woff2" };
    if (id == "roboto-variable")
        return { "Roboto Variable.woff2" };
    // An id without a list is no error: the family name and the system fonts still supply
    // candidates.
    return {};
}

// The order is the preference, since the loader stops at the first file that works: files for the
// id, the heavy face, the family as a file name, guesses from the family name, the family as a
// path, then system fonts. Most paths are added without checking the disk, and the same path may
// appear more than once.
std::vector<fs::path> font_file_candidates(const TextStyle& style)
{
    auto dirs = project_font_dirs();
    std::vector<fs::path> candidates;
    // Lists one file name in each project folder before the next name, so a preferred font in the
    // second folder still beats a less preferred one in the first.
    auto expand = [&](std::string_view file_name) {
        for (auto& dir : dirs)
            candidates.push_back(dir / std::string(file_name));
    };
    bool heavy = style.fontWeight >= 700;

    for (auto name : id_file_names(canonical_font_id(style.fontId)))
        expand(name);
    if (heavy)
        expand("黑体.ttf");

    auto& family = style.fontFamily;
    // The check is case-sensitive, so "A.TTF" also gets "A.TTF.ttf" and the like as extra
    // candidates, after the plain name.
    bool has_extension = family.ends_with(".ttf") || family.ends_with(".otf") || family.ends_with(".ttc") || family.ends_with(".woff2");
    for (auto& dir : dirs) {
        candidates.push_back(dir / family);
        if (!has_extension)
            for (auto extension : { ".ttf", ".otf", ".ttc", ".woff2" })
                candidates.push_back(dir / (family + extension));
    }

    auto lowered = to_lower_ascii(family);
    // These groups are not exclusive. "Microsoft YaHei" matches here through "yahei" and again
    // below through "hei", which merely repeats the same two files.
    if (contains_any(lowered, { "sourcehan", "source han", "思源黑", "noto sans", "yahei", "雅黑", "microsoft" })) {
        expand("黑体.ttf");
        expand("思源黑体 Normal.otf");
    }
    if (contains_any(lowered, { "simhei", "黑体", "hei", "黑" })) {
        expand("黑体.ttf");
        expand("思源黑体 Normal.otf");
    }
    if (contains_any(lowered, { "song", "宋" }))
        expand("思源宋体.ttf");
    if (contains_any(lowered, { "title", "标题" }) || heavy) {
        expand("优设标题黑.ttf");
        expand("千图厚黑体.ttf");
    }
    if (contains_any(lowered, { "maoken", "猫啃" })) {
        expand("猫啃珠圆体 MaokenZhuyuanTi.ttf");
        expand("MaokenAssortedSans-Lite.ttf");
    }

    // A family that names an existing file is used as a path; a relative one is looked up from the
    // working directory.
    std::error_code error;
    if (!family.empty() && fs::exists(fs::path(family), error))
        candidates.push_back(fs::path(family));

    using platform::system_font_file;
    bool arial = lowered.find("arial") != std::string::npos;
    if (contains_any(lowered, { "yahei", "雅黑", "microsoft" })) {
        if (heavy)
            candidates.push_back(system_font_file("msyhbd.ttc"));
        candidates.push_back(system_font_file("msyh.ttc"));
    }
    if (contains_any(lowered, { "hei", "黑" }))
        candidates.push_back(system_font_file("simhei.ttf"));
    if (contains_any(lowered, { "song", "宋" }))
        candidates.push_back(system_font_file("simsun.ttc"));
    // A heavy Arial style tries the bold file first, then regular Arial, before going over to the
    // bold CJK file.
    if (arial && heavy) {
        candidates.push_back(system_font_file("arialbd.ttf"));
        candidates.push_back(system_font_file("arial.ttf"));
        candidates.push_back(system_font_file("msyhbd.ttc"));
    } else if (arial) {
        candidates.push_back(system_font_file("arial.ttf"));
    } else if (heavy) {
        candidates.push_back(system_font_file("msyhbd.ttc"));
    }
    // Added for each style, whatever its family, so a non-default id still has something to try
    // when nothing above exists.
    for (auto name : { "msyh.ttc", "simhei.ttf", "simsun.ttc", "arial.ttf" })
        candidates.push_back(system_font_file(name));
    return candidates;
}

// Lower-casing the path lets spellings that differ only in ASCII case share one entry. The id is
// part of the key because the stored entry carries the id and a hash computed with it.
static std::string load_key(const std::string& canonical_id, const fs::path& path)
{
    return canonical_id + "|" + to_lower_ascii(path.string());
}

// A font read from a file, kept in the registry's loaded fonts under its load key.
static NativeFontEntry remember_loaded(NativeFontRegistry& registry, const std::string& key, const fs::path& path, std::string source,
    const std::string& canonical_id, std::shared_ptr<const FontFace> face, const std::vector<uint8_t>& bytes)
{
    NativeFontEntry entry;
    entry.path = path.string();
    entry.source = std::move(source);
    entry.canonicalFontId = canonical_id;
    entry.face = std::move(face);
    entry.hash = native_font_hash({ reinterpret_cast<const char*>(bytes.data()), bytes.size() }, canonical_id);
    entry.byteLength = bytes.size();
    // The map and the caller get separate entries that share one parsed face through the shared
    // pointer.
    registry.loaded[key] = entry;
    return entry;
}

// The default text font when no project font is there: the installed CJK face
// named by the platform, so that ordinary text still draws. Logged once, when
// it is first loaded.
static Result<NativeFontEntry> load_installed_default_face(NativeFontRegistry& registry, const std::string& canonical_id, bool bold)
{
    auto face = platform::default_cjk_face(bold);
    // The family name is added because this loader asks the parser for a named face. Without it,
    // an entry for the same file loaded without a face name could be returned instead.
    auto key = load_key(canonical_id, face.file) + "|" + std::string(face.family);
    if (auto found = registry.loaded.find(key); found != registry.loaded.end())
        return found->second;
    auto read = read_font_file(face.file, std::nullopt);
    // Failures are not stored, so the next call tries the file again; the message names the
    // package to install.
    if (auto* failure = std::get_if<FontFileError>(&read))
        return Error(fmt::format("{} is missing ({}): install the package {}", face.family, failure->text, face.package));
    auto bytes = std::get<0>(std::move(read));
    auto parsed = FontFace::parse(bytes, face.family);
    if (parsed.is_error())
        return Error(fmt::format("{} cannot be read ({}): reinstall the package {}", face.family, parsed.error().message, face.package));
    std::string folders;
    for (auto& folder : project_font_dirs())
        folders += (folders.empty() ? "" : ", ") + to_valid_utf8(folder.string());
    log::warn("vorlaneai::native_text", "[native-text] no project font for '{}' in {}; drawing it with the installed face {} ({})", canonical_id,
        folders.empty() ? "no resource folder" : folders, face.family, to_valid_utf8(face.file.string()));
    return remember_loaded(registry, key, face.file, "system-font", canonical_id, parsed.release_value(), *bytes);
}

Result<NativeFontEntry> load_font_from_candidates(NativeFontRegistry& registry, const std::string& canonical_id,
    const std::vector<fs::path>& candidates, bool bold)
{
    // Under the default id, system fonts and explicit paths outside the project folders are passed
    // over even when they exist.
    bool project_only = canonical_id == default_canonical_font_id;
    std::vector<std::string> records;
    for (auto& candidate : candidates) {
        std::error_code error;
        if (!fs::exists(candidate, error))
            continue;
        bool project = is_project_font_path(candidate);
        if (project_only && !project)
            continue;
        // The lookup comes after the existence check, so a loaded font whose file has since been
        // removed is no longer chosen here and the search moves on.
        auto key = load_key(canonical_id, candidate);
        if (auto found = registry.loaded.find(key); found != registry.loaded.end())
            return found->second;

        auto path_text = to_valid_utf8(candidate.string());
        auto read = read_font_file(candidate, std::nullopt);
        if (auto* failure = std::get_if<FontFileError>(&read)) {
            // A file that cannot be read or parsed does not end the search; the reason is kept for
            // the final message in case no later candidate works.
            records.push_back(fmt::format("read {}: {}", path_text, failure->text));
            continue;
        }
        auto bytes = std::get<0>(std::move(read));
        auto face = FontFace::parse(bytes);
        if (face.is_error()) {
            records.push_back(fmt::format("parse {}: {}", path_text, face.error().message));
            continue;
        }
        auto source = project ? "project-font" : platform::is_system_font_path(candidate) ? "system-font" : "explicit-path";
        return remember_loaded(registry, key, candidate, source, canonical_id, face.release_value(), *bytes);
    }
    // Candidates that exist but fail end here, before the installed face is considered. That face
    // is therefore tried only when no permitted candidate was found at all.
    if (!records.empty()) {
        std::string joined;
        for (auto& record : records)
            joined += (joined.empty() ? "" : "; ") + record;
        return Error("No usable project font found for native text; tried existing candidates: " + joined);
    }
    if (project_only) {
        // A missing project font never fails the text: the named installed face draws it.
        auto installed = load_installed_default_face(registry, canonical_id, bold);
        if (installed.has_value())
            return installed;
        return Error(fmt::format("No fixed project font asset found for native font id '{}', and {}", canonical_id, installed.error().message));
    }
    return Error("No usable project or system font found for native text");
}

// A registered font wins over files on disk. Failure to find the primary font is returned to the
// caller, while a missing fallback just leaves that field empty.
Result<ResolvedNativeFonts> resolve_layer_fonts(NativeFontRegistry& registry, const TextStyle& style)
{
    auto canonical = canonical_font_id(style.fontId);
    ResolvedNativeFonts fonts;
    if (auto found = registry.registered.find(canonical); found != registry.registered.end())
        fonts.primary = found->second;
    else
        fonts.primary = TRY(load_font_from_candidates(registry, canonical, font_file_candidates(style), style.fontWeight >= 700));

    // The copy keeps the layer's weight, so a bold layer also gets a fallback chosen for bold. The
    // default id limits the search to project fonts or the installed default face, despite the
    // system files listed for this family.
    auto fallback_style = style;
    fallback_style.fontFamily = "Microsoft YaHei";
    fallback_style.fontId = std::string(default_canonical_font_id);
    std::string fallback_id(default_canonical_font_id);
    if (auto found = registry.registered.find(fallback_id); found != registry.registered.end()) {
        fonts.fallback = found->second;
    } else {
        auto loaded = load_font_from_candidates(registry, fallback_id, font_file_candidates(fallback_style), fallback_style.fontWeight >= 700);
        if (loaded.has_value())
            fonts.fallback = loaded.release_value();
    }
    // A fallback identical to the primary adds no glyphs. This happens, for example, when the
    // default id is registered and the layer uses it, as both lookups then return the same entry.
    if (fonts.fallback && fonts.fallback->hash == fonts.primary.hash)
        fonts.fallback.reset();
    return fonts;
}

// Resolving for the report is real work: it may read a font and leave it in the registry's loaded
// map. The candidate list is included even when a registered font is used and no file is tried.
Json resolve_native_font(const TextStyle& style)
{
    auto canonical = canonical_font_id(style.fontId);
    Json candidate_order = Json::array();
    for (auto& candidate : font_file_candidates(style))
        candidate_order.push_back(to_valid_utf8(candidate.string()));

    Json report = Json::object();
    report["candidateOrder"] = std::move(candidate_order);
    report["canonicalFontId"] = canonical;
    auto registry = native_font_registry().lock(font_registry_poisoned);
    // A lock failure is turned into a failed resolution, so both kinds of error reach the report
    // through the same branch. On failure "fallback" and "primary" are left out.
    Result<ResolvedNativeFonts> resolved = registry.is_error() ? Result<ResolvedNativeFonts>(registry.error())
                                                               : resolve_layer_fonts(*registry.value(), style);
    if (resolved.is_error()) {
        report["error"] = resolved.error().message;
        report["fixedAsset"] = false;
    } else {
        auto& fonts = resolved.value();
        report["fallback"] = fonts.fallback ? font_entry_json(*fonts.fallback) : Json(nullptr);
        auto& source = fonts.primary.source;
        // False for fonts from the system or from an explicit path, which can differ between
        // machines.
        report["fixedAsset"] = source == "project-font" || source == "registered-font" || source == "registered-font-bytes";
    }
    report["fontFamily"] = style.fontFamily;
    report["fontId"] = style.fontId;
    if (resolved.has_value())
        report["primary"] = font_entry_json(resolved.value().primary);
    return report;
}

}
