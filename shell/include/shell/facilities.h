#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <shell/shell.h>
#include <string>
#include <string_view>
#include <vector>

// The shell's own facilities beyond the window: dialogs, file system, opener,
// paths and the handle table ("plugin:<facility>|<command>").
namespace vorlane::shell {

namespace fs = std::filesystem;

enum class ScopeDepth {
    Entry,         // a file, or a folder and its direct entries
    EverythingBelow,
};

// The paths the page may reach through the file-system facility: only what
// the user picked in a file dialog or dropped onto the window. It starts empty
// and only grows. Thread-safe.
class FileSystemScope {
public:
    void allow_file(const fs::path& path);
    void allow_directory(const fs::path& path, ScopeDepth depth);
    // True when `path` (absolute) lies inside the scope both as written
    // (normalised) and with its links resolved.
    bool is_allowed(const fs::path& path) const;

private:
    struct Entry {
        fs::path path;
        bool directory = false;
        ScopeDepth depth = ScopeDepth::Entry;
    };
    bool matches_locked(const fs::path& normal) const;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// What the user chose in a file dialog or dropped onto the window: the page
// may reach it through the file-system facility and load it as media (a
// chosen video previews at once). A folder admits its direct entries, or
// everything below it for `EverythingBelow`.
void admit_chosen_path(Shell& shell, const fs::path& path, bool directory, ScopeDepth depth);

// "*" stands for any run of characters, "/" included.
bool url_glob_matches(std::string_view pattern, std::string_view text);

// Adds the dialog, fs, image, opener, path and resources facilities to `facilities`
// (keys already present stay). Arguments, as the page sends them:
//   dialog|open {options:{title, defaultPath, multiple, directory, recursive, filters:[{name, extensions}]}}
//       -> path | [paths] | null; the picks join the file-system scope
//   dialog|save {options:{title, defaultPath, filters}} -> path | null; joins the scope
//   dialog|message {message, title, kind: "info"|"warning"|"error", okLabel, cancelLabel} -> true when OK
//   fs|exists|read_dir|read_file|read_text_file|read_text_file_lines|truncate {path, ...}
//   fs|mkdir|remove {path, options:{recursive}}; fs|rename {oldPath, newPath}; fs|copy_file {fromPath, toPath}
//   fs|write_file|write_text_file {path, data: text | [byte values], options:{append, create}}
//   fs|create {path} -> rid; fs|write {rid, data} -> count; fs|ftruncate {rid, len};
//   fs|read_text_file_lines_next {rid} -> {line, done}; resources|close {rid}
//   opener|open_url {url}; opener|open_path {path}; opener|reveal_item_in_dir {paths:[...]} or {path}
//   path|basename {path, ext}, dirname, extname, is_absolute, normalize {path}; join, resolve {paths:[...]};
//   path|resolve_directory {directory: name or number, path}
//   image|new {rgba, width, height}, image|from_bytes {bytes}, image|from_path {path} -> rid;
//   image|rgba {rid} -> [byte values], image|size {rid} -> {width, height}
// Every fs path is absolute (or a file:// URL) and must pass the scope.
void add_standard_facilities(std::map<std::string, FacilityHandler>& facilities);

// While WebDriver drives the window nobody can answer a file chooser, so the
// window run with --automation adds this before the standard facilities: when
// VORLANE_AUTOMATION_DIALOG_ANSWERS names a queue file, dialog|open and
// dialog|save take their answers from it instead of showing a dialog (without
// the variable it adds nothing and the real dialogs open).
//   The queue holds one JSON value per line, taken from the top and removed:
//   an absolute path, a list of them (for `multiple`), or null for a
//   cancelled dialog. The answered paths join the file-system scope as picks
//   do. An empty queue fails the call ("no automation dialog answer queued").
//   Every dialog asked appends {"command": "open"|"save", "options": {...}}
//   as one line to "<queue>.log", so a test can check titles and filters.
void add_automation_dialog_facility(std::map<std::string, FacilityHandler>& facilities);

}
