#pragma once

#include <base/result.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Child processes. Every child gets null (or inherited) stdin, its own process
// group (so one signal stops the whole tree it starts) and, when asked, pipes
// for its stdout and stderr. There is no console to hide on this platform.
namespace vorlane::platform {

// Writes every byte to a pipe (or any file descriptor). A reader that went
// away is an error here, not the SIGPIPE that would end the application: the
// signal is held back on this thread for the write. Answers 0, or the errno
// of the failed write.
int write_all_to_pipe(int fd, const void* data, size_t size);

enum class StandardInput {
    Null,
    Inherit,
    Pipe, // the parent writes through take_stdin_fd()
};

enum class OutputMode {
    Capture,
    Discard,
    Inherit,
};

struct ProcessOptions {
    std::string program; // a path, or a bare name looked up on PATH
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment; // added to (or replacing in) the parent's
    std::vector<std::string> removed_environment;
    std::optional<std::filesystem::path> working_directory;
    StandardInput standard_input = StandardInput::Null;
    OutputMode standard_output = OutputMode::Capture;
    OutputMode standard_error = OutputMode::Capture;
    // A failure to start reads "{program}: {description}", or with this set
    // "{program}: {description} (os error N)" for callers that show the number.
    bool numbered_errors = false;
};

struct ExitStatus {
    bool exited = false;   // ended by exit() rather than a signal
    int code = -1;         // exit code when `exited`
    int signal = 0;        // terminating signal otherwise
    bool success() const { return exited && code == 0; }
};

// Owns one child. Destroying it while the child still runs kills the child's
// process group and reaps it, so no tool outlives its owner by accident.
class Subprocess {
public:
    static Result<Subprocess> spawn(const ProcessOptions& options);

    Subprocess(Subprocess&&) noexcept;
    Subprocess& operator=(Subprocess&&) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess();

    pid_t pid() const { return m_pid; }
    // Read ends of the captured pipes, and the write end of a piped stdin (-1
    // when there is none). Ownership moves to the caller with take_*.
    int take_stdout_fd();
    int take_stderr_fd();
    int take_stdin_fd();

    // Non-blocking: the exit status once the child has ended.
    std::optional<ExitStatus> try_wait();
    ExitStatus wait();
    // Waits at most `timeout`; none when the child is still running.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

    // SIGKILL to the child's whole process group, then reaps the child.
    ExitStatus kill_tree();

    // Lets go of a running child: this object neither kills nor reaps it any
    // more, and the caller becomes responsible for reaping the returned pid.
    pid_t release();

private:
    Subprocess() = default;
    pid_t m_pid = -1;
    int m_stdout_fd = -1;
    int m_stderr_fd = -1;
    int m_stdin_fd = -1;
    std::optional<ExitStatus> m_status;
};

// Starts a program that lives on its own: a session of its own, nothing
// waited for; a thread of this process reaps it when it ends, and it outlives
// this process when that ends first.
Result<void> start_detached(const ProcessOptions& options);

// Reads a file descriptor to its end and closes it.
std::string read_all_and_close(int fd);

// Kills the process group led by `pid` (the child was started in a group of its own).
void kill_process_group(pid_t pid);

// Kills every descendant of `pid` that left its group (a browser a script
// started in a session of its own, say), with the groups they lead; never
// this process's own group. Call it before killing `pid` itself: once the
// parent is gone its children can no longer be found.
void kill_detached_descendants(pid_t pid);

// Finds `name` on PATH (or returns it when it already holds a slash and exists).
std::optional<std::filesystem::path> find_program(const std::string& name);

}
