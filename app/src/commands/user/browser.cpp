#include "browser.h"

#include <algorithm>
#include <base/strings.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <platform/process.h>
#include <platform/process_files.h>
#include <thread>
#include <unistd.h>

namespace vorlane {

static std::optional<std::string> configured_browser()
{
    const char* value = std::getenv("VORLANE_BROWSER");
    if (!value)
        return std::nullopt;
    auto text = trim(value);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<fs::path> find_browser()
{
    if (auto configured = configured_browser())
        return platform::find_program(*configured);
    for (auto name : { "chromium", "chromium-browser", "google-chrome", "microsoft-edge" }) {
        if (auto found = platform::find_program(name))
            return found;
    }
    return std::nullopt;
}

bool browser_needs_no_sandbox() { return ::geteuid() == 0; }

Result<void> create_profile_folder(const fs::path& profile)
{
    // Each missing folder is made 0700 as it is created, so that no moment
    // exists in which another user could enter it.
    std::vector<fs::path> missing;
    std::error_code error;
    for (auto folder = profile; !folder.empty() && !fs::exists(fs::symlink_status(folder, error)); folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return Error(std::error_code(errno, std::generic_category()).message());
    }
    if (!fs::is_directory(profile, error))
        return Error(error ? error.message() : std::make_error_code(std::errc::not_a_directory).message());
    if (::chmod(profile.c_str(), 0700) != 0)
        return Error(std::error_code(errno, std::generic_category()).message());
    return {};
}

void add_browser_environment(ChildCommand& command)
{
    if (auto browser = find_browser())
        command.environment["VORLANE_BROWSER"] = browser->string();
}

std::vector<std::string> browser_process_names()
{
    std::vector<std::string> names { "chromium", "chrome", "msedge" };
    if (auto configured = configured_browser()) {
        // The configured program may be a link or a wrapper script: both its
        // own name and the name of what it resolves to count.
        fs::path path(*configured);
        names.push_back(path.filename().string());
        if (auto found = platform::find_program(*configured)) {
            std::error_code error;
            auto resolved = fs::canonical(*found, error);
            if (!error)
                names.push_back(resolved.filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase(names, std::string());
    return names;
}

namespace {

struct ProcessStat {
    char state = '?';
    std::string start_time;
};

// State and start time (fields 3 and 22) of /proc/<pid>/stat. The program
// name in field 2 may hold blanks and parentheses, so fields are counted
// from the last ')'.
std::optional<ProcessStat> read_stat(pid_t pid)
{
    auto text = platform::read_process_file(pid, "stat");
    if (!text)
        return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest(*text);
    rest.remove_prefix(close + 1);
    while (!rest.empty() && fields.size() < 21) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end);
    }
    // fields[0] is field 3 (state), fields[19] is field 22 (start time).
    if (fields.size() < 20 || fields[0].empty())
        return std::nullopt;
    return ProcessStat { fields[0][0], std::string(fields[19]) };
}

std::string normal_profile_text(const fs::path& path)
{
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

struct BrowserProcess {
    pid_t pid = 0;
    std::string start_time;
    bool main = false;
};

// The processes whose program is named one of `names` and whose arguments
// pass `matches`; `main` is set for those without a "--type=" argument (the
// browser's own helpers carry one).
template<typename Matches>
std::vector<BrowserProcess> processes_matching(const std::vector<std::string>& names, Matches matches)
{
    std::vector<BrowserProcess> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (auto* entry = ::readdir(proc)) {
        std::string_view name(entry->d_name);
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid <= 1 || pid == ::getpid())
            continue;
        auto base = "/proc/" + std::string(name);
        std::error_code error;
        auto program = fs::read_symlink(base + "/exe", error);
        if (error)
            continue;
        auto program_name = program.filename().string();
        constexpr std::string_view deleted = " (deleted)";
        if (program_name.ends_with(deleted))
            program_name.erase(program_name.size() - deleted.size());
        if (std::find(names.begin(), names.end(), program_name) == names.end())
            continue;
        auto command_line = platform::read_process_file(pid, "cmdline");
        if (!command_line)
            continue;
        auto arguments = split(*command_line, '\0');
        if (!matches(arguments))
            continue;
        auto stat = read_stat(pid);
        if (!stat || stat->state == 'Z')
            continue;
        bool child_process = std::any_of(arguments.begin(), arguments.end(), [](auto& argument) { return argument.starts_with("--type="); });
        found.push_back({ pid, stat->start_time, !child_process });
    }
    ::closedir(proc);
    return found;
}

std::vector<BrowserProcess> browsers_on_profile(const fs::path& profile)
{
    auto wanted = normal_profile_text(profile);
    constexpr std::string_view flag = "--user-data-dir=";
    return processes_matching(browser_process_names(), [&](const std::vector<std::string>& arguments) {
        return std::any_of(arguments.begin(), arguments.end(), [&](auto& argument) {
            return argument.starts_with(flag) && normal_profile_text(argument.substr(flag.size())) == wanted;
        });
    });
}

// The program's own browser drivers on the profile: Node.js scripts given
// "--userDataDir <profile>".
std::vector<BrowserProcess> drivers_on_profile(const fs::path& profile)
{
    auto wanted = normal_profile_text(profile);
    return processes_matching({ "node", "nodejs" }, [&](const std::vector<std::string>& arguments) {
        for (size_t index = 0; index + 1 < arguments.size(); ++index)
            if (arguments[index] == "--userDataDir" && normal_profile_text(arguments[index + 1]) == wanted)
                return true;
        return false;
    });
}

// Still the same process (not a reused pid) and not yet a zombie.
bool still_running(const BrowserProcess& process)
{
    auto stat = read_stat(process.pid);
    return stat && stat->state != 'Z' && stat->start_time == process.start_time;
}

bool any_running(const std::vector<BrowserProcess>& processes)
{
    return std::any_of(processes.begin(), processes.end(), still_running);
}

void wait_until_gone(const std::vector<BrowserProcess>& processes, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (any_running(processes) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}

void stop_browsers_on_profile(const fs::path& profile)
{
    // A driver asked to stop closes its browser through the browser's own
    // protocol, the one way that reliably writes a fresh login to disk
    // (Chromium keeps new cookies in memory for up to half a minute).
    auto drivers = drivers_on_profile(profile);
    if (!drivers.empty()) {
        for (auto& driver : drivers)
            ::kill(driver.pid, SIGTERM);
        wait_until_gone(drivers, std::chrono::milliseconds(5000));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        while (!browsers_on_profile(profile).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto processes = browsers_on_profile(profile);
    if (processes.empty())
        return;
    // The main process takes its helpers (renderers, the network service that
    // writes the cookies) down in order; a signal to a helper would lose what
    // it has not written yet. Helpers without a main process get it themselves.
    bool has_main = std::any_of(processes.begin(), processes.end(), [](auto& process) { return process.main; });
    for (auto& process : processes) {
        if ((process.main || !has_main) && still_running(process))
            ::kill(process.pid, SIGTERM);
    }
    wait_until_gone(processes, std::chrono::milliseconds(3000));
    for (auto& process : processes) {
        if (still_running(process))
            ::kill(process.pid, SIGKILL);
    }
    wait_until_gone(processes, std::chrono::milliseconds(1000));
}

}
