#pragma once

// Where the program's own tools are found: the one lookup that every module
// running a tool uses (packaged native tools, Python scripts and the Python
// runtime, Node.js render and extractor scripts, ffmpeg and ffprobe).
//
// A tool runs only from where the program put it. Candidates come from three
// roots, always in this order:
//
//   1. the resource folder: VORLANE_RESOURCE_INSTALL_DIR (trimmed, when not
//      blank), else `resources` beside the executable;
//   2. the executable's folder;
//   3. the project's source tree, for development runs only: used when the
//      working folder is that tree (or its `src-shell` or `src-backend`
//      folder) and the tree's markers are there. A bare working folder, or a
//      folder above it, is never searched: a program started from a downloads
//      folder must not run a `scripts/...` that happens to lie there.
//
// Finding a tool file (a module's own script, say):
//
//     auto renderer = find_tool_file(ToolSearchRoots::current(), {
//         { ToolRoot::Resources, "scripts/one_sentence_render.cjs" },
//         { ToolRoot::Executable, "scripts/one_sentence_render.cjs" },
//         { ToolRoot::SourceTree, "scripts/one_sentence_render.cjs" },
//     });
//     if (!renderer)
//         return Error("...");
//
// The usual places of a tool script are `resolve_script_path(app, name)`; a
// Python tool with its runtime is `python_runtime_command(app, tool, script,
// extra_root)` (command_utils.h). Nothing is cached: each call looks again.

#include <filesystem>
#include <initializer_list>
#include <optional>

namespace vorlane {

namespace fs = std::filesystem;

enum class ToolRoot {
    Resources,
    Executable,
    SourceTree,
};

struct ToolCandidate {
    ToolRoot root;
    fs::path relative;
};

struct ToolSearchRoots {
    std::optional<fs::path> resource_dir;
    std::optional<fs::path> executable_dir;
    std::optional<fs::path> source_tree; // only a recognised source tree

    // The roots of this process, from the environment, the executable and the
    // working folder.
    static ToolSearchRoots current();
    std::optional<fs::path> folder(ToolRoot root) const;
};

// The first candidate that exists (file or folder). The resource-folder and
// executable-folder candidates are tried, in the order given, before any
// source-tree candidate, whatever the order of the list.
std::optional<fs::path> find_tool_file(const ToolSearchRoots& roots, std::initializer_list<ToolCandidate> candidates);

// The project's source tree when `working_dir` is it (or its `src-shell` or
// `src-backend` folder): the folder holding this repository's own layout
// (`setup.sh`, `CMakeLists.txt` and `app/src/main/main.cpp`) or the desktop
// project's (`package.json` with `src-shell/shell.conf.json`). None otherwise;
// the folders above are never looked at.
std::optional<fs::path> project_source_tree(const fs::path& working_dir);
// The same for the current working folder (none when it cannot be read).
std::optional<fs::path> current_project_source_tree();

}
