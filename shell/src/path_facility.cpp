/*
 * Answers the page's path commands: splitting, joining and normalizing paths, and looking up
 * well-known folders by name or number. add_path_facility puts one handler per command into the
 * facility map; each handler runs its body function at once and passes the Result on to the reply.
 * The bodies read their arguments from JSON and leave early with an Error when one is missing or
 * malformed. Splitting and joining are lexical, so the paths need not exist.
 */
#include "facility_support.h"

#include <base/strings.h>
#include <fmt/format.h>
#include <platform/folders.h>

namespace vorlane::shell::facility {

namespace {

namespace stdfs = std::filesystem;

// One entry that is not a string fails the whole list, so callers never work on part of it. An
// empty array is accepted and gives an empty list.
Result<std::vector<std::string>> path_list(const Json& args)
{
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
        return Error("missing or invalid `paths`");
    std::vector<std::string> paths;
    for (auto& value : args["paths"]) {
        if (!value.is_string())
            return Error("missing or invalid `paths`");
        paths.push_back(value.get<std::string>());
    }
    return paths;
}

// File names on Linux may hold arbitrary bytes, while writing JSON fails on text that is not
// UTF-8, so results are converted before they go into a reply.
std::string path_text(const stdfs::path& path) { return to_valid_utf8(path.string()); }

// The folders the page may ask for by name (or by their number in this list, from 1).
Result<stdfs::path> base_directory(Shell& shell, const Json& selector)
{
    // The order is part of the interface, because a page may send the position instead of the
    // name: 2 gives names[1], "cache", and 23 gives "template". A new name belongs at the end.
    static const char* names[] = { "audio", "cache", "config", "data", "localData", "document", "download", "picture", "public", "video",
        "resource", "temp", "appConfig", "appData", "appLocalData", "appCache", "appLog", "desktop", "executable", "font", "home", "runtime",
        "template" };
    std::string name;
    if (selector.is_number_integer()) {
        auto index = selector.get<int64_t>();
        if (index < 1 || index > static_cast<int64_t>(std::size(names)))
            return Error("unknown base directory");
        name = names[index - 1];
    } else if (selector.is_string()) {
        name = selector.get<std::string>();
    } else {
        return Error("missing or invalid `directory`");
    }
    auto home = platform::home_dir();
    // Without this fallback an empty identifier would make the app folders fall together with the
    // shared config, data and cache folders.
    auto identifier = shell.config().identifier.empty() ? std::string(platform::app_identifier) : shell.config().identifier;
    // A variable that is set but empty counts as unset, so the folder below the home directory is
    // used then.
    auto user_folder = [&](const char* variable, const char* fallback) -> stdfs::path {
        if (const char* value = std::getenv(variable); value && *value)
            return value;
        return home / fallback;
    };
    if (name == "cache")
        return platform::cache_home();
    if (name == "config")
        return platform::config_home();
    if (name == "data" || name == "localData")
        return platform::data_home();
    if (name == "appConfig")
        return platform::config_home() / identifier;
    if (name == "appData" || name == "appLocalData")
        return platform::data_home() / identifier;
    if (name == "appCache")
        return platform::cache_home() / identifier;
    if (name == "appLog")
        return platform::data_home() / identifier / "logs";
    if (name == "temp")
        return platform::temp_dir();
    if (name == "resource")
        return platform::resource_dir();
    if (name == "home")
        return home;
    if (name == "executable") {
        if (auto folder = platform::executable_dir())
            return *folder;
        return Error("unknown path");
    }
    if (name == "desktop")
        return user_folder("XDG_DESKTOP_DIR", "Desktop");
    if (name == "document")
        return user_folder("XDG_DOCUMENTS_DIR", "Documents");
    if (name == "download")
        return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
    if (name == "picture")
        return user_folder("XDG_PICTURES_DIR", "Pictures");
    if (name == "video")
        return user_folder("XDG_VIDEOS_DIR", "Videos");
    if (name == "audio")
        return user_folder("XDG_MUSIC_DIR", "Music");
    if (name == "public")
        return user_folder("XDG_PUBLICSHARE_DIR", "Public");
    if (name == "template")
        return user_folder("XDG_TEMPLATES_DIR", "Templates");
    if (name == "font")
        return platform::data_home() / "fonts";
    // Unlike the user folders, this one has no fallback: without the variable the lookup fails.
    if (name == "runtime") {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value)
            return stdfs::path(value);
        return Error("unknown path");
    }
    return Error("unknown base directory");
}

using Body = Result<Json> (*)(Shell&, const Json&);

// A trailing slash leaves filename() empty, so "/a/b/" takes the name from its parent path and
// gives "b". The root has no name at all and is an error. The optional `ext` is cut from the end,
// "x.txt" with ".txt" giving "x", but a name equal to `ext` stays whole.
Result<Json> path_basename(Shell&, const Json& args)
{
    auto path = TRY(text_arg(args, "path"));
    auto name = stdfs::path(path).lexically_normal().filename();
    if (name.empty())
        name = stdfs::path(path).lexically_normal().parent_path().filename();
    auto text = name.string();
    if (auto ext = optional_text_arg(args, "ext"); ext && !ext->empty() && text.ends_with(*ext) && text.size() > ext->size())
        text.resize(text.size() - ext->size());
    if (text.empty())
        return Error("Couldn't get the basename");
    return Json(text);
}

// The trailing slash goes first, otherwise the parent of "/a/b/" would be "/a/b" instead of "/a".
// The root, which is its own parent, and a bare name such as "a" have no parent to return and are
// errors.
Result<Json> path_dirname(Shell&, const Json& args)
{
    auto path = stdfs::path(TRY(text_arg(args, "path")));
    auto normal = path.lexically_normal();
    if (normal.filename().empty() && normal.has_relative_path())
        normal = normal.parent_path();
    auto parent = normal.parent_path();
    if (parent.empty() || parent == normal)
        return Error("Couldn't get the parent directory");
    return Json(path_text(parent));
}

// Returns the last extension without its dot: "a.tar.gz" gives "gz". A name ending in a bare dot
// has an extension of size 1, and ".profile" has none, so both are errors.
Result<Json> path_extname(Shell&, const Json& args)
{
    auto path = stdfs::path(TRY(text_arg(args, "path")));
    auto extension = path.filename().extension().string();
    if (extension.size() < 2)
        return Error("Couldn't get the extension of the file");
    return Json(extension.substr(1));
}

Result<Json> path_is_absolute(Shell&, const Json& args)
{
    return Json(stdfs::path(TRY(text_arg(args, "path"))).is_absolute());
}

Result<Json> path_join(Shell&, const Json& args)
{
    stdfs::path joined;
    for (auto& part : TRY(path_list(args))) {
        // Appending an empty part would add a trailing slash, turning "a" into "a/".
        if (!part.empty())
            joined /= part;
    }
    return Json(path_text(joined.lexically_normal()));
}

Result<Json> path_normalize(Shell&, const Json& args)
{
    auto path = TRY(text_arg(args, "path"));
    if (path.empty())
        return Json(".");
    auto normal = stdfs::path(path).lexically_normal().string();
    // lexically_normal turns "a/b/.." into "a/". The slash is dropped when the caller did not
    // write one, and the size test keeps the root "/" intact.
    if (normal.size() > 1 && normal.ends_with('/') && !path.ends_with('/'))
        normal.pop_back();
    return Json(normal);
}

// Starts from the current directory and appends the parts in order; an absolute part starts over.
// From "/w" the parts "a", "/b", "c" give "/b/c". A trailing slash is removed except from the
// root.
Result<Json> path_resolve(Shell&, const Json& args)
{
    std::error_code error;
    stdfs::path resolved = stdfs::current_path(error);
    for (auto& part : TRY(path_list(args))) {
        if (!part.empty())
            resolved /= part;
    }
    auto normal = resolved.lexically_normal();
    if (normal.filename().empty() && normal.has_relative_path())
        normal = normal.parent_path();
    return Json(path_text(normal));
}

Result<Json> path_resolve_directory(Shell& shell, const Json& args)
{
    // A missing `directory` is passed on as JSON null, which base_directory answers with its own
    // error.
    auto base = TRY(base_directory(shell, args.is_object() && args.contains("directory") ? args["directory"] : Json()));
    if (auto path = optional_text_arg(args, "path"); path && !path->empty()) {
        auto relative = stdfs::path(*path);
        // The result must stay inside the named folder.
        if (relative.is_absolute())
            return Error("the path must be relative to the base directory");
        // After normalization a ".." is left only when the path climbs above its start: "a/../b"
        // becomes "b" and passes, "a/../../x" becomes "../x" and is refused.
        for (auto& component : relative.lexically_normal()) {
            if (component == "..")
                return Error("the path must stay inside the base directory");
        }
        base /= relative;
    }
    return Json(path_text(base.lexically_normal()));
}

}

void add_path_facility(std::map<std::string, FacilityHandler>& facilities)
{
    static const std::pair<const char*, Body> bodies[] = {
        { "plugin:path|basename", path_basename },
        { "plugin:path|dirname", path_dirname },
        { "plugin:path|extname", path_extname },
        { "plugin:path|is_absolute", path_is_absolute },
        { "plugin:path|join", path_join },
        { "plugin:path|normalize", path_normalize },
        { "plugin:path|resolve", path_resolve },
        { "plugin:path|resolve_directory", path_resolve_directory },
    };
    for (auto& [key, body] : bodies) {
        // The body pointer is captured by value because the handler outlives this loop.
        // try_emplace leaves a handler already registered under the same key in place.
        facilities.try_emplace(key, [body](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
            answer(reply, body(shell, args));
        });
    }
}

}
