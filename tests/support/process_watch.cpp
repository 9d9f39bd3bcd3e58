#include "process_watch.h"

#include "eventually.h"

#include <platform/process_files.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace vorlane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_proc(pid_t pid, const char* file)
{
    return platform::read_process_file(pid, file).value_or(std::string());
}

bool process_alive(pid_t pid)
{
    auto content = read_proc(pid, "stat");
    auto close = content.rfind(')');
    return close != std::string::npos && content.size() > close + 2 && content[close + 2] != 'Z' && content[close + 2] != 'X';
}

bool wait_until_gone(const std::vector<pid_t>& pids, std::chrono::seconds limit)
{
    return eventually([&] {
        return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return pid > 0 && process_alive(pid); });
    }, limit);
}

static std::vector<pid_t> live_processes()
{
    std::vector<pid_t> pids;
    for (auto pid : platform::listed_process_ids())
        if (pid != ::getpid() && process_alive(pid))
            pids.push_back(pid);
    return pids;
}

static std::vector<std::string> nul_separated(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<pid_t> guardians_of(pid_t program)
{
    std::vector<pid_t> found;
    auto owner = std::to_string(program) + ".";
    for (auto pid : live_processes()) {
        auto arguments = nul_separated(read_proc(pid, "cmdline"));
        if (arguments.size() >= 3 && arguments[1] == "--vorlane-process-guardian" && arguments[2].starts_with(owner))
            found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> processes_with_environment(std::string_view entry)
{
    std::vector<pid_t> found;
    for (auto pid : live_processes()) {
        for (auto& item : nul_separated(read_proc(pid, "environ")))
            if (item == entry) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

pid_t wait_for_pid_file(const std::string& path)
{
    pid_t pid = 0;
    eventually([&] {
        std::ifstream in(path);
        return in >> pid && pid > 0;
    }, std::chrono::seconds(60), std::chrono::milliseconds(5));
    return pid > 0 ? pid : 0;
}

std::string stubborn_tree_script(const std::string& folder, const std::string& then)
{
    // Pids are renamed into place, so a reader never sees half a number.
    auto in_group = (fs::path(folder) / "in-group").string();
    auto own_session = (fs::path(folder) / "own-session").string();
    return "(trap '' TERM; exec sleep 600) >/dev/null 2>&1 & echo $! > '" + in_group + ".tmp' && mv '" + in_group + ".tmp' '" + in_group
        + "'; setsid sh -c \"trap '' TERM; echo \\$\\$ > '" + own_session + ".tmp' && mv '" + own_session + ".tmp' '" + own_session
        + "'; exec sleep 600\" >/dev/null 2>&1 & while [ ! -e '" + in_group + "' ] || [ ! -e '" + own_session + "' ]; do sleep 0.01; done; " + then;
}

std::vector<pid_t> stubborn_tree_pids(const std::string& folder)
{
    return { wait_for_pid_file((fs::path(folder) / "in-group").string()), wait_for_pid_file((fs::path(folder) / "own-session").string()) };
}

}
