/*
 * Decides which plugin commands a caller may use and with which scope. build_application_table
 * expands the granted sets into a map from keys such as "plugin:fs|mkdir" to grants, and adds the
 * scopes of single facilities. CommandPermissionTable::check looks a key up there, finds the first
 * grant that fits the caller's window and content, applies the denials and returns the merged
 * scope. A command that is absent from the map is refused, so adding a command to the program also
 * means adding it to a set here.
 */
#include <cctype>
#include <shell/asset_scope.h>
#include <shell/permissions.h>

namespace vorlane::shell {

namespace {

// One granted permission set: the facility and the commands it names. A
// command named by several sets carries one grant per set.
struct PermissionSet {
    // Forms the part of the key between "plugin:" and "|", which is also the name under which
    // check looks for the facility's scope.
    const char* facility;
    std::vector<const char*> commands;
};

// Used by two entries of the granted sets, so its commands carry at least two grants each;
// "is_maximized" has a set of its own as well and carries three.
const std::vector<const char*>& window_default_commands()
{
    static const std::vector<const char*> commands = { "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title" };
    return commands;
}

const std::vector<const char*>& path_default_commands()
{
    static const std::vector<const char*> commands = { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" };
    return commands;
}

// Repeated sets only lengthen the list of grants for a command. The grants are identical and check
// stops at the first that fits, so repeats do not change the outcome.
const std::vector<PermissionSet>& granted_permission_sets()
{
    static const std::vector<PermissionSet> sets = {
        // The default set of each built-in facility.
        { "app", { "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows", "version", "shell_version" } },
        { "event", { "emit", "emit_to", "listen", "unlisten" } },
        { "image", { "from_bytes", "from_path", "new", "rgba", "size" } },
        { "menu", { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend", "remove", "remove_at",
                      "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                      "set_checked", "set_enabled", "set_icon", "set_text", "text" } },
        { "path", path_default_commands() },
        { "resources", { "close" } },
        { "tray", { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
                      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible" } },
        { "webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" } },
        { "window", window_default_commands() },
        // The custom title bar and the drag regions.
        { "window", { "close" } },
        { "window", { "minimize" } },
        { "window", { "maximize" } },
        { "window", { "unmaximize" } },
        { "window", { "toggle_maximize" } },
        { "window", { "start_dragging" } },
        { "window", { "is_maximized" } },
        // The default sets of path and window once more.
        { "path", path_default_commands() },
        { "window", window_default_commands() },
        // Dialogs: the default set and the single permissions (ask and confirm are messages).
        { "dialog", { "message", "open", "save" } },
        { "dialog", { "message" } },
        { "dialog", { "message" } },
        { "dialog", { "message" } },
        { "dialog", { "open" } },
        { "dialog", { "save" } },
        // The file system: the default set and every writing command, no folder.
        { "fs", { "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists" } },
        { "fs", { "mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file" } },
        // The opener: URLs of the facility scope, reveal in folder, and open_path within its path scope (video files).
        { "opener", { "open_url", "reveal_item_in_dir" } },
        { "opener", { "open_path" } },
        { "updater", { "check", "download", "install", "download_and_install" } },
    };
    return sets;
}

CommandPermissionTable build_application_table()
{
    CommandPermissionTable table;
    // With no remote URL pattern and no scope number, this grant holds for the application's own
    // content in the window labelled "main" and adds nothing to the facility's scope.
    CommandGrant main_window_own_content { { "main" }, {}, std::nullopt, std::nullopt };
    for (auto& set : granted_permission_sets()) {
        for (auto* command : set.commands)
            table.allowed[std::string("plugin:") + set.facility + "|" + command].push_back(main_window_own_content);
    }
    // Holds neither allow nor deny entries, so the fs commands receive an empty scope from this
    // table.
    table.facility_scopes["fs"] = PermissionScope {};
    PermissionScope opener;
    for (auto* pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        opener.allow.push_back(Json { { "url", pattern } });
    // Local files the page may open with their program: videos only (the
    // copy history's "原视频"); every other kind of file stays closed.
    for (auto* extension : { "mp4", "mov", "m4v", "mkv", "avi", "flv", "wmv", "webm" }) {
        opener.allow.push_back(Json { { "path", std::string("/*.") + extension } });
        std::string upper = extension;
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        opener.allow.push_back(Json { { "path", "/*." + upper } });
    }
    table.facility_scopes["opener"] = std::move(opener);
    return table;
}

// The plain comparison beside the glob lets a label that itself contains pattern characters match
// when it is written out literally. An empty pattern list matches no label.
bool label_matches(const std::vector<std::string>& patterns, const std::string& label)
{
    for (auto& pattern : patterns) {
        if (glob_path_matches(pattern, label) || pattern == label)
            return true;
    }
    return false;
}

}

// Built on the first call and shared from then on; callers get a reference that stays valid until
// the process exits.
const CommandPermissionTable& CommandPermissionTable::application()
{
    static const CommandPermissionTable table = build_application_table();
    return table;
}

// An empty optional means refused, while a scope without entries means allowed with nothing
// listed; callers must keep the two apart.
std::optional<PermissionScope> CommandPermissionTable::check(const std::string& key, const CallOrigin& origin) const
{
    auto found = allowed.find(key);
    if (found == allowed.end())
        return std::nullopt;
    // The first fitting grant wins, and only its scope number is looked at below, so the order of
    // the grants matters once they carry different scopes.
    const CommandGrant* match = nullptr;
    for (auto& grant : found->second) {
        if (!label_matches(grant.window_patterns, origin.window_label))
            continue;
        // A grant with a URL pattern serves remote content only, and one without serves the
        // application's own content only; neither kind stands in for the other.
        bool content_matches = grant.remote_url_pattern
            ? origin.content == CallingContent::Remote && glob_path_matches(*grant.remote_url_pattern, origin.url)
            : origin.content == CallingContent::Own;
        if (content_matches) {
            match = &grant;
            break;
        }
    }
    if (!match)
        return std::nullopt;
    // A denial outranks the grant found above: one entry under the key refuses the command for
    // every window and origin.
    if (auto refused = denied.find(key); refused != denied.end() && !refused->second.empty())
        return std::nullopt;
    PermissionScope scope;
    // Skips the 7 characters of "plugin:" and stops before the bar. In "plugin:opener|open_url"
    // the bar is at 13, so 13 - 7 = 6 characters give "opener". Keys in the table must have this
    // form.
    auto facility = key.substr(7, key.find('|') - 7);
    if (auto facility_scope = facility_scopes.find(facility); facility_scope != facility_scopes.end())
        scope = facility_scope->second;
    if (match->scope_number) {
        // The command's own entries are added to those of the facility and do not replace them, so
        // a facility-wide deny entry stays in force.
        if (auto extra = command_scopes.find(*match->scope_number); extra != command_scopes.end()) {
            scope.allow.insert(scope.allow.end(), extra->second.allow.begin(), extra->second.allow.end());
            scope.deny.insert(scope.deny.end(), extra->second.deny.begin(), extra->second.deny.end());
        }
    }
    return scope;
}

std::string acl_refusal_text(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

}
