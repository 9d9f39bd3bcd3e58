// Where tool files live (the shared lookup), and the commands that run tool
// scripts with the Python runtime.

#include "command_utils.h"
#include "tool_lookup.h"

#include <base/strings.h>
#include <cstdlib>
#include <platform/folders.h>
#include <vector>

namespace vorlane {

// The error_code overload does not throw; a path that can't be examined counts as missing. Folders
// count as existing too.
static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The resource folder is filled in only when the program folder is known or the variable is set to
// more than blanks. The shipped folder is kept only when it differs, so find_tool_file never
// searches one folder twice for it.
ToolSearchRoots ToolSearchRoots::current()
{
    ToolSearchRoots roots;
    roots.executable_dir = platform::program_data_dir();
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    if (roots.executable_dir || (configured && !trim(configured).empty()))
        roots.resource_dir = platform::resource_dir();
    if (auto shipped = platform::shipped_resource_dir(); shipped && shipped != roots.resource_dir)
        roots.shipped_resource_dir = shipped;
    return roots;
}

// An unset root comes back empty, and find_tool_file then skips its candidates.
std::optional<fs::path> ToolSearchRoots::folder(ToolRoot root) const
{
    switch (root) {
    case ToolRoot::Resources:
        return resource_dir;
    case ToolRoot::Executable:
        return executable_dir;
    }
    return std::nullopt;
}

// The order of the candidates is their priority. The shipped folder is tried only after all of
// them failed, so a copy in the program folder beats a shipped one.
std::optional<fs::path> find_tool_file(const ToolSearchRoots& roots, std::initializer_list<ToolCandidate> candidates)
{
    for (auto& candidate : candidates) {
        auto base = roots.folder(candidate.root);
        if (base && path_exists(*base / candidate.relative))
            return *base / candidate.relative;
    }
    if (roots.shipped_resource_dir) {
        for (auto& candidate : candidates) {
            if (candidate.root == ToolRoot::Resources && path_exists(*roots.shipped_resource_dir / candidate.relative))
                return *roots.shipped_resource_dir / candidate.relative;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_script_path_in(const ToolSearchRoots& roots, const std::string& script_name)
{
    return find_tool_file(roots, {
                                     { ToolRoot::Resources, fs::path("scripts") / script_name },
                                     { ToolRoot::Executable, fs::path("scripts") / script_name },
                                     { ToolRoot::Executable, script_name },
                                 });
}

std::optional<fs::path> resolve_script_path(const AppHandle&, const std::string& script_name)
{
    return resolve_script_path_in(ToolSearchRoots::current(), script_name);
}

// A native tool wins over a script. extra_root plays no part in finding either; it only offers a
// Python runtime for the script.
Result<ChildCommand> python_runtime_command_in(const ToolSearchRoots& roots, const std::string& tool_name,
    const std::string& script_name, const std::optional<fs::path>& extra_root)
{
    // Native tools carry no extension on this platform.
    auto native = find_tool_file(roots, {
                                            { ToolRoot::Resources, fs::path("native-tools") / tool_name },
                                            { ToolRoot::Executable, fs::path("native-tools") / tool_name },
                                        });
    if (native)
        return hidden_command(*native);

    auto script = resolve_script_path_in(roots, script_name);
    if (!script)
        return Error("Tool " + tool_name + " not found \u2013 neither native executable nor script (" + script_name
            + ") is available.");
    return python_script_command(roots, *script, extra_root);
}

// Picks the interpreter in this order: the one under extra_root, PYTHON_CMD, a bundled runtime,
// then "python3" from PATH. Callers append the script's own arguments after the script path.
ChildCommand python_script_command(const ToolSearchRoots& roots, const fs::path& script, const std::optional<fs::path>& extra_root)
{
    fs::path runtime_in_folder = fs::path("python-runtime") / "bin" / "python3";
    std::optional<fs::path> runtime;
    bool launcher = false;
    if (extra_root && path_exists(*extra_root / runtime_in_folder))
        runtime = *extra_root / runtime_in_folder;
    if (!runtime) {
        // The whole trimmed value becomes one program path: it is neither split into arguments nor
        // checked for existence, and it outranks the bundled runtimes below.
        if (auto* configured = std::getenv("PYTHON_CMD"); configured && !trim(configured).empty()) {
            runtime = fs::path(trim(configured));
            launcher = true;
        }
    }
    if (!runtime)
        runtime = find_tool_file(roots, {
                                            { ToolRoot::Executable, "cover-engine" / runtime_in_folder },
                                            { ToolRoot::Resources, "cover-engine" / runtime_in_folder },
                                            { ToolRoot::Resources, runtime_in_folder },
                                        });
    // Nothing was found on disk, so the bare name is left for the start of the process to look up.
    if (!runtime) {
        runtime = fs::path("python3");
        launcher = true;
    }
    auto command = hidden_command(*runtime);
    // A launcher from PATH may write byte-code next to the scripts; -B stops that.
    if (launcher)
        command.arguments.push_back("-B");
    // Must come after -B, because Python hands everything behind the script path to the script
    // itself.
    command.arguments.push_back(script.string());
    // The usual Python settings of every tool; a caller may replace them.
    command.environment["PYTHONIOENCODING"] = "utf-8";
    // Keeps packages from the user's own site folder out, so they can't shadow those of the chosen
    // runtime.
    command.environment["PYTHONNOUSERSITE"] = "1";
    return command;
}

Result<ChildCommand> python_runtime_command(const AppHandle&, const std::string& tool_name, const std::string& script_name,
    const std::optional<fs::path>& extra_root)
{
    return python_runtime_command_in(ToolSearchRoots::current(), tool_name, script_name, extra_root);
}

}
