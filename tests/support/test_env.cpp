#include "test_env.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <platform/process.h>
#include <sstream>
#include <support/eventually.h>
#include <thread>
#include <unistd.h>

namespace vorlane::testing {

static std::optional<std::string> current(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

static void restore(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

fs::path make_temp_dir(const std::string& prefix)
{
    auto base = fs::temp_directory_path();
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? fs::path(made) : base;
}

ScopedHome::ScopedHome()
    : m_root(make_temp_dir("vorlane-home"))
{
    std::map<std::string, fs::path> variables {
        { "HOME", m_root },
        { "XDG_DATA_HOME", m_root / "data" },
        { "XDG_CACHE_HOME", m_root / "cache" },
        { "XDG_CONFIG_HOME", m_root / "config" },
        { "TMPDIR", m_root / "tmp" },
    };
    for (auto& [name, path] : variables) {
        m_saved[name] = current(name);
        fs::create_directories(path);
        ::setenv(name.c_str(), path.c_str(), 1);
    }
}

ScopedHome::~ScopedHome()
{
    for (auto& [name, value] : m_saved)
        restore(name, value);
    std::error_code error;
    fs::remove_all(m_root, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
    , m_saved(current(m_name))
{
    restore(m_name, value);
}

ScopedEnv::~ScopedEnv() { restore(m_name, m_saved); }

void write_file(const fs::path& path, const std::string& content)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary);
    stream << content;
}

std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

std::vector<nlohmann::ordered_json> read_json_lines(const fs::path& path)
{
    std::vector<nlohmann::ordered_json> values;
    std::ifstream stream(path, std::ios::binary);
    std::string line;
    while (std::getline(stream, line))
        if (!line.empty())
            values.push_back(nlohmann::ordered_json::parse(line));
    return values;
}

std::string sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& line : lines)
        out += line + "\n";
    return out;
}

std::string recorded_lines(const fs::path& path, size_t count)
{
    std::string text;
    vorlane::testing::eventually([&] {
        text = read_file(path);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    });
    return sorted_lines(text);
}

std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ToolRun run_program(const std::string& program, const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
    const std::optional<fs::path>& working_directory, const std::string& input)
{
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.environment = environment;
    options.working_directory = working_directory;
    if (!input.empty()) {
        auto input_path = (make_temp_dir("vorlane-input") / "stdin").string();
        write_file(input_path, input);
        // The program reads from stdin; a shell feeds the file in.
        options.program = "/bin/sh";
        options.arguments = { "-c", "exec \"$0\" \"$@\" < '" + input_path + "'", program };
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    }
    ToolRun run;
    auto process = platform::Subprocess::spawn(options);
    if (process.is_error()) {
        run.err = process.error().message;
        return run;
    }
    auto out_fd = process.value().take_stdout_fd();
    auto err_fd = process.value().take_stderr_fd();
    std::string err;
    std::thread err_reader([&] { err = platform::read_all_and_close(err_fd); });
    run.out = platform::read_all_and_close(out_fd);
    err_reader.join();
    run.err = err;
    auto status = process.value().wait();
    run.exit_code = status.exited ? status.code : 128 + status.signal;
    return run;
}

ToolRun run_invoke(const std::vector<std::string>& arguments, const std::string& input,
    const std::map<std::string, std::string>& environment, const std::optional<fs::path>& working_directory)
{
    return run_program(VORLANE_INVOKE_PATH, arguments, environment, working_directory, input);
}

bool written_through_partial(const std::string& written, const fs::path& result)
{
    fs::path path(written);
    auto name = path.filename().string();
    return path.parent_path() == result.parent_path() && name.starts_with("." + result.stem().string() + ".")
        && name.find(".partial") != std::string::npos && name.ends_with(".partial" + result.extension().string()) && fs::exists(result);
}

}
