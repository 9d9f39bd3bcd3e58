#include "process_table_linux.h"

#include <platform/process_files.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vorlane::platform::proc {

namespace {

// Reads at most `limit` bytes of a /proc file (they report a size of 0).
bool read_bounded(const char* path, std::string& out, size_t limit)
{
    out.clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    while (out.size() < limit) {
        auto count = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        out.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return true;
}

// Fields 3 (state), 4 (parent), 5 (group) and 22 (start time) of
// /proc/<pid>/stat, counted from the last ')' since the program name in
// field 2 may hold blanks and parentheses.
std::optional<Entry> parse_stat(pid_t pid, std::string_view text)
{
    auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    Entry entry;
    entry.pid = pid;
    std::string_view rest = text.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find(' ');
        auto value = rest.substr(0, end);
        ++field;
        auto number = [&] { return std::strtoull(std::string(value).c_str(), nullptr, 10); };
        if (field == 3)
            entry.state = value.empty() ? '?' : value[0];
        else if (field == 4)
            entry.parent = static_cast<pid_t>(number());
        else if (field == 5)
            entry.group = static_cast<pid_t>(number());
        else if (field == 22) {
            entry.start_ticks = number();
            return entry;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

}

std::optional<Entry> read_entry(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string text;
    if (!read_bounded(path, text, 4096))
        return std::nullopt;
    return parse_stat(pid, text);
}

std::vector<Entry> read_table()
{
    std::vector<Entry> entries;
    DIR* folder = ::opendir("/proc");
    if (!folder)
        return entries;
    while (auto* item = ::readdir(folder)) {
        const char* name = item->d_name;
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        if (auto entry = read_entry(static_cast<pid_t>(std::atoi(name))))
            entries.push_back(*entry);
    }
    ::closedir(folder);
    return entries;
}

bool environment_has(pid_t pid, std::string_view name, std::string_view value, bool prefix)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    // Environments are a few kilobytes; the mark is put first by this
    // program, and a larger environment is not read to its end.
    std::string text;
    if (!read_bounded(path, text, 1u << 20))
        return false;
    std::string wanted = std::string(name) + "=" + std::string(value);
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view entry(text.data() + start, end - start);
        if (prefix ? entry.starts_with(wanted) : entry == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

bool still_running(const Entry& entry)
{
    auto now = read_entry(entry.pid);
    return now && !now->zombie() && now->start_ticks == entry.start_ticks;
}

void signal_with_group(const Entry& entry, int signal)
{
    if (entry.pid <= 1)
        return;
    if (entry.group == entry.pid && entry.group != ::getpgrp())
        ::kill(-entry.group, signal);
    ::kill(entry.pid, signal);
}

}

namespace vorlane::platform {

std::optional<std::string> read_process_file(pid_t pid, std::string_view name, size_t limit)
{
    std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    std::string text;
    if (!proc::read_bounded(path.c_str(), text, limit))
        return std::nullopt;
    return text;
}

std::vector<pid_t> listed_process_ids()
{
    std::vector<pid_t> pids;
    DIR* folder = ::opendir("/proc");
    if (!folder)
        return pids;
    while (auto* item = ::readdir(folder)) {
        const char* name = item->d_name;
        if (*name && std::strspn(name, "0123456789") == std::strlen(name))
            pids.push_back(static_cast<pid_t>(std::atoi(name)));
    }
    ::closedir(folder);
    return pids;
}

}
