#include "process_table_linux.h"

#include <base/log.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <platform/process.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// The guardian: a second copy of this executable that outlives the program
// by a few seconds and stops every child the program marked. It is told of
// the program's end by the end of a pipe whose only writer the program is,
// which the kernel closes however the program ends.
namespace vorlane::platform {

namespace {

constexpr const char* guardian_flag = "--vorlane-process-guardian";
constexpr std::string_view log_target = "vorlaneai::platform::process";
// Long enough for a browser asked to stop to write its profile; a child that
// ignores the request is killed after it.
constexpr auto stop_grace = std::chrono::seconds(5);
constexpr auto kill_limit = std::chrono::seconds(5);
constexpr auto scan_pause = std::chrono::milliseconds(50);

std::string own_identity()
{
    auto self = proc::read_entry(::getpid());
    return fmt::format("{}.{}", ::getpid(), self ? self->start_ticks : 0);
}

// Every process marked by the program, and every descendant of one that is
// still linked to it (a tool that cleared its environment), by pid with
// the start time that tells a reused pid apart.
void collect(std::string_view mark_prefix, std::map<pid_t, proc::Entry>& victims)
{
    auto table = proc::read_table();
    pid_t self = ::getpid();
    for (auto& entry : table) {
        if (entry.pid == self || entry.zombie() || victims.contains(entry.pid))
            continue;
        if (proc::environment_has(entry.pid, child_mark_variable, mark_prefix, true))
            victims.emplace(entry.pid, entry);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& entry : table) {
            if (entry.pid == self || entry.zombie() || victims.contains(entry.pid))
                continue;
            auto parent = victims.find(entry.parent);
            if (parent != victims.end() && entry.start_ticks >= parent->second.start_ticks) {
                victims.emplace(entry.pid, entry);
                grew = true;
            }
        }
    }
}

bool signal_running(const std::map<pid_t, proc::Entry>& victims, int signal)
{
    bool any = false;
    for (auto& [pid, entry] : victims) {
        if (!proc::still_running(entry))
            continue;
        any = true;
        proc::signal_with_group(entry, signal);
    }
    return any;
}

[[noreturn]] void run_guardian(const char* owner)
{
    // The starter waits for this first process; the guardian proper is its
    // child, which nobody needs to reap.
    if (pid_t forked = ::fork(); forked != 0)
        ::_exit(forked > 0 ? 0 : 1);
    std::signal(SIGPIPE, SIG_IGN);
    char buffer[256];
    while (true) {
        auto count = ::read(0, buffer, sizeof buffer);
        if (count == 0 || (count < 0 && errno != EINTR))
            break;
    }
    auto prefix = std::string(owner) + "/";
    std::map<pid_t, proc::Entry> victims;
    auto until = std::chrono::steady_clock::now() + stop_grace;
    collect(prefix, victims);
    bool running = signal_running(victims, SIGTERM);
    while (running && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(scan_pause);
        auto known = victims.size();
        collect(prefix, victims);
        if (victims.size() != known)
            signal_running(victims, SIGTERM);
        running = std::any_of(victims.begin(), victims.end(), [](auto& item) { return proc::still_running(item.second); });
    }
    until = std::chrono::steady_clock::now() + kill_limit;
    while (std::chrono::steady_clock::now() < until) {
        collect(prefix, victims);
        if (!signal_running(victims, SIGKILL))
            break;
        std::this_thread::sleep_for(scan_pause / 5);
    }
    ::_exit(0);
}

// Runs before anything else of the executable when it is started as a
// guardian: the program's own start-up never runs in that copy.
[[gnu::constructor]] void guardian_entry(int argc, char** argv, char**)
{
    if (argc >= 3 && argv && argv[1] && std::strcmp(argv[1], guardian_flag) == 0)
        run_guardian(argv[2]);
}

std::mutex& guardian_mutex()
{
    static std::mutex mutex;
    return mutex;
}

bool guardian_started = false;

}

std::string process_identity()
{
    static const std::string identity = own_identity();
    return identity;
}

std::optional<uint64_t> process_start_ticks(pid_t pid)
{
    auto entry = proc::read_entry(pid);
    if (!entry || entry->zombie())
        return std::nullopt;
    return entry->start_ticks;
}

std::string child_mark_prefix() { return process_identity() + "/"; }

std::vector<pid_t> marked_processes(std::string_view value, bool prefix, uint64_t started_after)
{
    std::vector<pid_t> found;
    pid_t self = ::getpid();
    for (auto& entry : proc::read_table()) {
        if (entry.pid == self || entry.zombie() || entry.start_ticks < started_after)
            continue;
        if (proc::environment_has(entry.pid, child_mark_variable, value, prefix))
            found.push_back(entry.pid);
    }
    return found;
}

void start_process_guardian()
{
    std::lock_guard lock(guardian_mutex());
    if (guardian_started)
        return;
    guardian_started = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        log::warn(log_target, "no process guardian: {}", std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // A session of its own: a signal to the program's group spares it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The guardian carries no mark: it must not count as a child of this
    // program (nor of whatever started this one).
    std::vector<std::string> environment_entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with(std::string(child_mark_variable) + "="))
            environment_entries.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment_entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    auto owner = own_identity();
    std::string name = "vorlane-process-guardian";
    std::string flag = guardian_flag;
    char* argv[] = { name.data(), flag.data(), owner.data(), nullptr };

    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        log::warn(log_target, "no process guardian: {}", std::strerror(rc));
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end stays open for the rest of this process's life; the
    // kernel closes it when the process ends, which is the guardian's signal.
    (void)fds[1];
}

}
