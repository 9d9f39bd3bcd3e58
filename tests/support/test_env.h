#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::testing {

namespace fs = std::filesystem;

// A fresh folder standing in for the user's home: HOME, XDG_* and TMPDIR point
// into it while the object lives, and the previous values come back after.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    const fs::path& root() const { return m_root; }
    fs::path data_dir() const { return m_root / "data" / "com.vorlaneai.app"; }
    // The program's temp folder, the user's own (under the cache home).
    fs::path temp_dir() const { return m_root / "cache" / "com.vorlaneai.app" / "tmp"; }

private:
    fs::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Sets (or with none, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// Changes the working folder for one scope (created when missing).
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const fs::path& folder)
        : m_saved(fs::current_path())
    {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~ScopedCurrentDir()
    {
        std::error_code error;
        fs::current_path(m_saved, error);
    }

private:
    fs::path m_saved;
};

fs::path make_temp_dir(const std::string& prefix);
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// The JSON values of a file of one value a line (the run logs of tool
// stand-ins); none when the file does not exist.
std::vector<nlohmann::ordered_json> read_json_lines(const fs::path& path);

// A file that detached helpers (such as openers) append lines to: waits up to
// ten seconds for it to hold `count` lines and returns them sorted, one per
// line, since helpers running side by side finish in any order.
std::string recorded_lines(const fs::path& path, size_t count);
// The same sorting for an expected text.
std::string sorted_lines(const std::string& text);

// True when a tool wrote `written`, the hidden partial file of the result
// `result` (beside it, ".{stem}.{id}.partial{.ext}"), which then got its name.
bool written_through_partial(const std::string& written, const fs::path& result);

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> folder_entries(const fs::path& folder);

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end, its output captured: stdin is `input` (null
// stdin when it is empty), with extra environment and working folder.
ToolRun run_program(const std::string& program, const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
    const std::optional<fs::path>& working_directory = {}, const std::string& input = {});

// Runs vorlane-invoke with the given arguments and optional stdin text.
ToolRun run_invoke(const std::vector<std::string>& arguments, const std::string& input = {},
    const std::map<std::string, std::string>& environment = {}, const std::optional<fs::path>& working_directory = {});

}
