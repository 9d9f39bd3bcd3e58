#pragma once

// Where the program's own tools are found: the one lookup that every module
// running a tool uses (packaged native tools, Python scripts and the Python
// runtime, Node.js render and extractor scripts, ffmpeg and ffprobe).
//
// A tool runs only from where the program put it, never from the working
// folder: a program started from a downloads folder must not run a
// `scripts/...` that happens to lie there. Candidates come from two roots:
//
//   1. the resource folder: VORLANE_RESOURCE_INSTALL_DIR (trimmed, when not
//      blank), else the `resources` folder the program shipped, or the user's
//      own resource folder when this user cannot write there (an installed
//      package's; platform::resource_dir);
//   2. the program's folder: where the program keeps what it ships beside it
//      (the executable's folder, or <prefix>/share/vorlaneai for an installed
//      program; platform::program_data_dir).
//
// When the resource folder lies elsewhere, the resources the program shipped
// stay a last resort: every resource-folder candidate is tried there too,
// after all the others. So what a user installs is found before what the
// program shipped, and the shipped files still serve what the user lacks.
//
// Finding a tool file (a module's own script, say):
//
//     auto renderer = find_tool_file(ToolSearchRoots::current(), {
//         { ToolRoot::Resources, "scripts/one_sentence_render.cjs" },
//         { ToolRoot::Executable, "scripts/one_sentence_render.cjs" },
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
};

struct ToolCandidate {
    ToolRoot root;
    fs::path relative;
};

struct ToolSearchRoots {
    std::optional<fs::path> resource_dir;
    std::optional<fs::path> executable_dir; // the program's folder (see above)
    std::optional<fs::path> shipped_resource_dir; // only when it differs from resource_dir

    // The roots of this process, from the environment and the executable.
    static ToolSearchRoots current();
    std::optional<fs::path> folder(ToolRoot root) const;
};

// The first candidate that exists (file or folder), in the order given; then
// the resource-folder candidates again in the shipped resources folder.
std::optional<fs::path> find_tool_file(const ToolSearchRoots& roots, std::initializer_list<ToolCandidate> candidates);

}
