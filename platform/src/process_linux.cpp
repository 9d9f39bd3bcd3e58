#include <platform/process.h>

#include <algorithm>
#include <base/files.h>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorlane::platform {

int write_all_to_pipe(int fd, const void* data, size_t size)
{
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    auto* bytes = static_cast<const char*>(data);
    int failure = 0;
    size_t written = 0;
    while (written < size) {
        auto count = ::write(fd, bytes + written, size - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        written += static_cast<size_t>(count);
    }
    // A pending SIGPIPE is taken here, so it never reaches the process once unblocked.
    if (failure == EPIPE) {
        timespec zero {};
        sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
}

static ExitStatus decode_status(int raw)
{
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

static void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

Result<Subprocess> Subprocess::spawn(const ProcessOptions& options)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // A session of its own makes the child the leader of a new process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);

    int out_pipe[2] = { -1, -1 };
    int err_pipe[2] = { -1, -1 };
    int in_pipe[2] = { -1, -1 };
    auto cleanup = [&] {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (int fd : { out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1] }) {
            if (fd >= 0)
                ::close(fd);
        }
    };

    if (options.standard_input == StandardInput::Null)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.standard_input == StandardInput::Pipe) {
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
            auto message = fmt::format("failed to create pipe: {}", std::strerror(errno));
            cleanup();
            return Error(message);
        }
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    }

    auto set_output = [&](OutputMode mode, int target, int (&pipe_fds)[2]) -> bool {
        switch (mode) {
        case OutputMode::Capture:
            if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
                return false;
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], target);
            return true;
        case OutputMode::Discard:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
            return true;
        case OutputMode::Inherit:
            return true;
        }
        return true;
    };
    if (!set_output(options.standard_output, 1, out_pipe) || !set_output(options.standard_error, 2, err_pipe)) {
        auto message = fmt::format("failed to create pipe: {}", std::strerror(errno));
        cleanup();
        return Error(message);
    }

    // The child gets its three standard streams and nothing else: a
    // descriptor this process (or its own parent) left inheritable, a lock
    // file say, must not live on in a tool that outlives the call.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    if (options.working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());

    std::vector<std::string> environment_entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = options.environment.contains(std::string(name));
        for (auto& removed : options.removed_environment)
            replaced = replaced || removed == name;
        if (!replaced)
            environment_entries.emplace_back(text);
    }
    for (auto& [name, value] : options.environment)
        environment_entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment_entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argument_storage;
    argument_storage.push_back(options.program);
    for (auto& argument : options.arguments)
        argument_storage.push_back(argument);
    std::vector<char*> argv;
    for (auto& argument : argument_storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc != 0) {
        cleanup();
        return Error(fmt::format("{}: {}", options.program, options.numbered_errors ? os_error_text(rc) : std::strerror(rc)));
    }
    Subprocess process;
    process.m_pid = pid;
    process.m_stdout_fd = out_pipe[0];
    process.m_stderr_fd = err_pipe[0];
    process.m_stdin_fd = in_pipe[1];
    out_pipe[0] = err_pipe[0] = in_pipe[1] = -1;
    cleanup();
    return process;
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_stdout_fd(std::exchange(other.m_stdout_fd, -1))
    , m_stderr_fd(std::exchange(other.m_stderr_fd, -1))
    , m_stdin_fd(std::exchange(other.m_stdin_fd, -1))
    , m_status(std::exchange(other.m_status, std::nullopt))
{
}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept
{
    if (this != &other) {
        this->~Subprocess();
        new (this) Subprocess(std::move(other));
    }
    return *this;
}

Subprocess::~Subprocess()
{
    if (m_pid > 0 && !m_status)
        kill_tree();
    close_fd(m_stdout_fd);
    close_fd(m_stderr_fd);
    close_fd(m_stdin_fd);
}

int Subprocess::take_stdout_fd() { return std::exchange(m_stdout_fd, -1); }
int Subprocess::take_stderr_fd() { return std::exchange(m_stderr_fd, -1); }
int Subprocess::take_stdin_fd() { return std::exchange(m_stdin_fd, -1); }

std::optional<ExitStatus> Subprocess::try_wait()
{
    if (m_status || m_pid <= 0)
        return m_status;
    int raw = 0;
    pid_t rc = ::waitpid(m_pid, &raw, WNOHANG);
    if (rc == m_pid)
        m_status = decode_status(raw);
    else if (rc < 0 && errno == ECHILD)
        m_status = ExitStatus {};
    return m_status;
}

ExitStatus Subprocess::wait()
{
    if (m_status || m_pid <= 0)
        return m_status.value_or(ExitStatus {});
    int raw = 0;
    while (true) {
        pid_t rc = ::waitpid(m_pid, &raw, 0);
        if (rc == m_pid) {
            m_status = decode_status(raw);
            break;
        }
        if (rc < 0 && errno != EINTR) {
            m_status = ExitStatus {};
            break;
        }
    }
    return *m_status;
}

std::optional<ExitStatus> Subprocess::wait_for(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto status = try_wait())
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ExitStatus Subprocess::kill_tree()
{
    if (m_pid <= 0)
        return {};
    if (!m_status)
        kill_process_group(m_pid);
    return wait();
}

pid_t Subprocess::release()
{
    close_fd(m_stdout_fd);
    close_fd(m_stderr_fd);
    return std::exchange(m_pid, -1);
}

Result<void> start_detached(const ProcessOptions& options)
{
    auto process = TRY(Subprocess::spawn(options));
    std::thread([process = std::move(process)]() mutable { process.wait(); }).detach();
    return {};
}

void kill_process_group(pid_t pid)
{
    if (pid <= 0)
        return;
    // The group id equals the leader's pid because the child started its own session.
    if (::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

// The parent and group of every process, from /proc/<pid>/stat (the fields
// after the command name, which may itself hold spaces and parentheses).
struct ProcessLinks {
    pid_t pid;
    pid_t parent;
    pid_t group;
};

static std::vector<ProcessLinks> read_process_links()
{
    std::vector<ProcessLinks> links;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error); !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        auto text = read_all_and_close(fd);
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0, group = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3)
            continue;
        links.push_back({ static_cast<pid_t>(std::atoi(name.c_str())), static_cast<pid_t>(parent), static_cast<pid_t>(group) });
    }
    return links;
}

void kill_detached_descendants(pid_t pid)
{
    if (pid <= 0)
        return;
    auto links = read_process_links();
    std::vector<pid_t> found { pid };
    for (size_t i = 0; i < found.size(); ++i) {
        for (auto& link : links) {
            if (link.parent == found[i] && std::find(found.begin(), found.end(), link.pid) == found.end())
                found.push_back(link.pid);
        }
    }
    pid_t own_group = ::getpgrp();
    for (size_t i = 1; i < found.size(); ++i) {
        auto link = std::find_if(links.begin(), links.end(), [&](const ProcessLinks& l) { return l.pid == found[i]; });
        if (link == links.end() || link->group == pid)
            continue; // still in the child's own group, which its owner kills
        if (link->group > 0 && link->group != own_group)
            ::kill(-link->group, SIGKILL);
        ::kill(found[i], SIGKILL);
    }
}

std::string read_all_and_close(int fd)
{
    std::string data;
    if (fd < 0)
        return data;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            data.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    return data;
}

std::optional<std::filesystem::path> find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0)
            return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view remaining = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = remaining.find(':');
        auto dir = remaining.substr(0, colon);
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        remaining.remove_prefix(colon + 1);
    }
}

}
