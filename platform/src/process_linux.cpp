/*
 * Starts child programs, collects their output and ends them together with what they started.
 * Spawning prepares streams, environment and arguments in this process, then returns an object
 * that owns the pid and the pipe ends. Each way of waiting goes through one non-blocking check,
 * which sees the exit first, ends leftover processes next and reaps last; that order keeps the pid
 * and group number from being reused while signals are sent. An object destroyed before its child
 * was waited for kills it. The remaining functions read pipes, within bounds if asked, and look
 * programs up in PATH.
 */
#include <platform/process.h>

#include "process_table_linux.h"
#include <algorithm>
#include <atomic>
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorlane::platform {

// Returns 0 when all bytes are written, otherwise the errno of the failed write, when part of the
// data may already be in the pipe. SIGPIPE is blocked for the calling thread alone, so a reader
// that has gone shows up as EPIPE instead of ending the process. The descriptor stays open.
int write_all_to_pipe(int fd, const void* data, size_t size)
{
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    auto* bytes = static_cast<const char*>(data);
    int failure = 0;
    size_t written = 0;
    // A pipe may take less than was offered: if 65536 of 100000 bytes go in, the next round offers
    // the other 34464.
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
        // The zero time-out keeps this from waiting when no signal is pending.
        timespec zero {};
        sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
}

// An exit with code 3 sets exited and code 3; a death by SIGKILL leaves exited alone and sets
// signal 9.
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

// Resets the caller's variable, so a second call does nothing rather than closing a number that
// has since been given to another file.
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
    // The child would otherwise inherit the calling thread's blocked signals. SIGPIPE is also put
    // back to its default, because an ignored signal stays ignored across exec.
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
    // Closes whatever is still 0 or above, so an end that must survive has to be set to -1 first.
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
        // Both ends close on exec, and only the copy made on descriptor 0 stays in the child. A
        // child that kept the write end would never read the end of its own input.
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
            auto message = fmt::format("failed to create pipe: {}", std::strerror(errno));
            cleanup();
            return Error(message);
        }
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    }

    // On failure errno is still that of pipe2, which the caller turns into the message.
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

    // The mark comes first, so that it is found without reading a large
    // environment to its end; a mark inherited from whatever started this
    // program is replaced (or, for an independent program, dropped).
    bool with_program = options.lifetime == Lifetime::WithProgram;
    std::string run_mark;
    std::vector<std::string> environment_entries;
    if (with_program) {
        // The guardian is asked for before the child exists. Marks are the process identity, a
        // slash and a counter, such as 1234.5678/1 and then 1234.5678/2, so one run can be told
        // from another.
        start_process_guardian();
        static std::atomic<uint64_t> runs { 0 };
        run_mark = child_mark_prefix() + std::to_string(++runs);
        environment_entries.push_back(std::string(child_mark_variable) + "=" + run_mark);
    }
    // Inherited entries are left out when they are overridden, removed or the mark itself. An
    // entry without '=' is compared as a whole.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = options.environment.contains(std::string(name)) || name == child_mark_variable;
        for (auto& removed : options.removed_environment)
            replaced = replaced || removed == name;
        if (!replaced)
            environment_entries.emplace_back(text);
    }
    // Added after the filter, so a name listed both as removed and as set ends up set.
    for (auto& [name, value] : options.environment)
        if (name != child_mark_variable)
            environment_entries.push_back(name + "=" + value);
    // The pointers lead into the strings above, so the list must be complete before they are
    // gathered; growing it later could move the strings.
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
    // The error comes back as the return value, not through errno.
    int rc = posix_spawnp(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc != 0) {
        cleanup();
        return Error(fmt::format("{}: {}", options.program, options.numbered_errors ? os_error_text(rc) : std::strerror(rc)));
    }
    Subprocess process;
    process.m_pid = pid;
    // The child is not reaped before this object reaps it, so its pid
    // cannot have been reused yet: the descriptor names this very child.
    process.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    process.m_lifetime = options.lifetime;
    process.m_run_mark = std::move(run_mark);
    // The start time later lets the search for leftovers skip processes older than this child.
    if (auto entry = proc::read_entry(pid))
        process.m_start_ticks = entry->start_ticks;
    process.m_stdout_fd = out_pipe[0];
    process.m_stderr_fd = err_pipe[0];
    process.m_stdin_fd = in_pipe[1];
    // The object owns these three ends now, so cleanup closes just the child's. If the write ends
    // stayed open here, a reader of the output would never see its end.
    out_pipe[0] = err_pipe[0] = in_pipe[1] = -1;
    cleanup();
    return process;
}

// The source is left with pid -1 and no descriptors, so its destructor neither kills nor closes
// anything.
Subprocess::Subprocess(Subprocess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_stdout_fd(std::exchange(other.m_stdout_fd, -1))
    , m_stderr_fd(std::exchange(other.m_stderr_fd, -1))
    , m_stdin_fd(std::exchange(other.m_stdin_fd, -1))
    , m_lifetime(other.m_lifetime)
    , m_run_mark(std::move(other.m_run_mark))
    , m_start_ticks(other.m_start_ticks)
    , m_status(std::exchange(other.m_status, std::nullopt))
{
}

// Destroying the old value first kills and reaps a child it still holds, so the assignment can
// block. The self check keeps an object from destroying what it is about to move.
Subprocess& Subprocess::operator=(Subprocess&& other) noexcept
{
    if (this != &other) {
        this->~Subprocess();
        new (this) Subprocess(std::move(other));
    }
    return *this;
}

// A child without a recorded status is killed and waited for, whatever its lifetime setting;
// release() is the way to let it go on.
Subprocess::~Subprocess()
{
    if (m_pid > 0 && !m_status)
        kill_tree();
    close_fd(m_pidfd);
    close_fd(m_stdout_fd);
    close_fd(m_stderr_fd);
    close_fd(m_stdin_fd);
}

// The caller becomes the owner and must close the descriptor. A second call returns -1.
int Subprocess::take_stdout_fd() { return std::exchange(m_stdout_fd, -1); }
int Subprocess::take_stderr_fd() { return std::exchange(m_stderr_fd, -1); }
int Subprocess::take_stdin_fd() { return std::exchange(m_stdin_fd, -1); }

void Subprocess::end_leftovers()
{
    if (m_lifetime != Lifetime::WithProgram || m_pid <= 0)
        return;
    // The child is a zombie here, not yet reaped: its pid, and so the number
    // of its group, cannot be taken by another process while this runs.
    ::kill(-m_pid, SIGKILL);
    if (m_run_mark.empty())
        return;
    // Matches the full mark, not the prefix, so processes of this program's other runs are spared.
    // This reaches those that left the child's group.
    for (auto pid : marked_processes(m_run_mark, false, m_start_ticks)) {
        if (auto entry = proc::read_entry(pid))
            proc::signal_with_group(*entry, SIGKILL);
    }
}

// An error other than an interruption gives an empty status, so the caller is not left retrying
// for a child that cannot be reaped.
static std::optional<ExitStatus> reap_now(pid_t pid)
{
    int raw = 0;
    while (true) {
        pid_t rc = ::waitpid(pid, &raw, 0);
        if (rc == pid)
            return decode_status(raw);
        if (rc < 0 && errno != EINTR)
            return ExitStatus {};
    }
}

std::optional<ExitStatus> Subprocess::try_wait()
{
    if (m_status || m_pid <= 0)
        return m_status;
    // Looks without reaping: the leftovers of the child's tree are ended
    // while its pid still holds its group's number.
    siginfo_t info {};
    int rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // The child is no longer there to be waited for. Recording an empty status ends the wait;
    // without it, wait() would go round forever.
    if (rc < 0 && errno == ECHILD) {
        m_status = ExitStatus {};
        return m_status;
    }
    // When nothing has ended, waitid returns 0 and si_pid stays 0, which differs from m_pid: the
    // child still runs.
    if (rc != 0 || info.si_pid != m_pid)
        return std::nullopt;
    end_leftovers();
    m_status = reap_now(m_pid);
    return m_status;
}

// Needs a child or a recorded status. With neither, as after release(), each round would just run
// out its time.
ExitStatus Subprocess::wait()
{
    while (true) {
        if (auto status = wait_for(std::chrono::hours(24)))
            return *status;
    }
}

// Checks before looking at the clock, so a zero timeout still makes one attempt.
std::optional<ExitStatus> Subprocess::wait_for(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto status = try_wait())
            return status;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the loop spin until the
        // deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (m_pidfd >= 0) {
            // The descriptor becomes readable when the child ends.
            pollfd watched { m_pidfd, POLLIN, 0 };
            ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        } else {
            // Without a process descriptor there is nothing to wake on, so the child is polled
            // every 5 ms or less.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
        }
    }
}

// Can be called again: once a status is recorded, no signal is sent and that status is returned.
ExitStatus Subprocess::kill_tree()
{
    if (m_pid <= 0)
        return {};
    if (!m_status) {
        // Descendants that moved to groups of their own can be found through
        // their parents only while the child lives: they go first.
        if (m_lifetime == Lifetime::WithProgram)
            kill_detached_descendants(m_pid);
        kill_process_group(m_pid);
    }
    return wait();
}

// Reaping the pid is now the caller's duty; with m_pid at -1 the destructor no longer kills the
// child.
pid_t Subprocess::release()
{
    close_fd(m_stdout_fd);
    close_fd(m_stderr_fd);
    close_fd(m_pidfd);
    return std::exchange(m_pid, -1);
}

// The thread owns the object until the child ends, so no zombie remains. By then the status is
// recorded and the destructor kills nothing.
void Subprocess::reap_in_background(Subprocess process)
{
    std::thread([process = std::move(process)]() mutable { process.wait(); }).detach();
}

// Works on a copy with the lifetime forced to Independent, so the child carries no mark and its
// descendants are not ended with it.
Result<void> start_detached(const ProcessOptions& options)
{
    auto independent = options;
    independent.lifetime = Lifetime::Independent;
    auto process = TRY(Subprocess::spawn(independent));
    Subprocess::reap_in_background(std::move(process));
    return {};
}

void kill_process_group(pid_t pid)
{
    // Zero must not get through: kill would then signal the caller's own group.
    if (pid <= 0)
        return;
    // The group id equals the leader's pid because the child started its own session.
    if (::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

// Works on one snapshot of the process table. If 100 started 101 in group 100, and 101 started 102
// in group 102, then 101 is left to the group kill and 102 is signalled here.
void kill_detached_descendants(pid_t pid)
{
    if (pid <= 0)
        return;
    auto table = proc::read_table();
    std::vector<proc::Entry> found;
    if (auto root = std::find_if(table.begin(), table.end(), [&](auto& entry) { return entry.pid == pid; }); root != table.end())
        found.push_back(*root);
    else
        return;
    // The list grows while it is walked, so children of newly found entries are searched as well.
    // An index stays valid when push_back moves the storage, and the check for known pids keeps
    // the walk finite.
    for (size_t i = 0; i < found.size(); ++i) {
        for (auto& entry : table) {
            if (entry.parent == found[i].pid && std::none_of(found.begin(), found.end(), [&](auto& known) { return known.pid == entry.pid; }))
                found.push_back(entry);
        }
    }
    for (size_t i = 1; i < found.size(); ++i) {
        if (found[i].group == pid)
            continue; // still in the child's own group, which its owner kills
        proc::signal_with_group(found[i], SIGKILL);
    }
}

// Takes over the descriptor. The end comes when the last holder of the write end closes it, so a
// descendant that inherited it can delay the return; a read error ends the loop with the data so
// far.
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

CappedOutput::CappedOutput(CaptureBounds bounds)
    : m_bounds(bounds)
{
}

// Fills the head first and sends the rest to the tail. With head 4 and tail 3, "abcdefghijkl"
// leaves "abcd" and a tail of 8 bytes; that exceeds 6, so 5 are dropped and "jkl" remains.
void CappedOutput::append(std::string_view bytes)
{
    if (m_head.size() < m_bounds.head) {
        auto taken = std::min(bytes.size(), m_bounds.head - m_head.size());
        m_head.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
    if (bytes.empty())
        return;
    m_tail.append(bytes);
    // Trimmed in steps of a whole tail, so the front of the buffer is moved
    // once per `tail` bytes rather than on every append.
    if (m_tail.size() > 2 * m_bounds.tail) {
        auto excess = m_tail.size() - m_bounds.tail;
        m_dropped += excess;
        m_tail.erase(0, excess);
    }
}

std::string CappedOutput::take()
{
    // Between appends the tail may hold up to twice its bound, so it is cut to size once more
    // here, before the dropped count goes into the text.
    if (m_tail.size() > m_bounds.tail) {
        auto excess = m_tail.size() - m_bounds.tail;
        m_dropped += excess;
        m_tail.erase(0, excess);
    }
    std::string out = std::move(m_head);
    if (m_dropped > 0)
        out += fmt::format("\n[… {} bytes dropped …]\n", m_dropped);
    out += m_tail;
    m_head.clear();
    m_tail.clear();
    return out;
}

// Keeps reading beyond the bounds, because a writer facing a full pipe would block; the surplus is
// counted and discarded.
CapturedOutput read_capped_and_close(int fd, CaptureBounds bounds)
{
    CappedOutput capture(bounds);
    if (fd < 0)
        return {};
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            capture.append(std::string_view(buffer, static_cast<size_t>(count)));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    CapturedOutput out;
    out.bytes = capture.take();
    out.dropped = capture.dropped();
    return out;
}

// A name with a slash is tested as it stands and not searched for.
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
        // An empty entry means the current folder: "/usr/bin::/bin" tries /usr/bin, then ".", then
        // /bin. A PATH set to nothing is one such entry, while an unset one takes the default
        // list.
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        remaining.remove_prefix(colon + 1);
    }
}

}
