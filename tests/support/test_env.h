#pragma once

#include <filesystem>
#include <map>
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

fs::path make_temp_dir(const std::string& prefix);
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program with the given arguments, optional stdin text, extra
// environment and working folder.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = {},
    const std::map<std::string, std::string>& environment = {}, const std::optional<fs::path>& working_directory = {});

// Runs vorlane-invoke with the given arguments and optional stdin text.
ToolRun run_invoke(const std::vector<std::string>& arguments, const std::string& input = {},
    const std::map<std::string, std::string>& environment = {});

}
