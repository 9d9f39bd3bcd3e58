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
//
// A child that lives with the program (the default) never outlives it:
//   - it carries a mark in its environment (VORLANE_CHILD_OF, naming this
//     process and the run), which everything it starts inherits, so the
//     whole tree can be found again even after a part of it left the
//     child's group or lost its parent;
//   - when it ends, however it ends, whatever is left of its group and of
//     its marked descendants is killed before the child is reaped;
//   - a guardian process (this executable started again, in a session of
//     its own, so that a kill of this program's group spares it) waits for
//     this process to end and then stops every marked process: SIGTERM first
//     so that a browser can close its profile in order, SIGKILL for what is
//     still there a few seconds later.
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

enum class Lifetime {
    WithProgram,  // stopped with its run and with the program (see above)
    Independent,  // a program of the user's (an opener, the installed application): left to run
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
    Lifetime lifetime = Lifetime::WithProgram;
};

struct ExitStatus {
    bool exited = false;   // ended by exit() rather than a signal
    int code = -1;         // exit code when `exited`
    int signal = 0;        // terminating signal otherwise
    bool success() const { return exited && code == 0; }
};

// Owns one child. Destroying it while the child still runs kills the child's
// tree and reaps it, so no tool outlives its owner by accident.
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

    // Non-blocking: the exit status once the child has ended. For a child
    // that lives with the program, what is left of its tree is killed first.
    std::optional<ExitStatus> try_wait();
    ExitStatus wait();
    // Waits at most `timeout`; none when the child is still running.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

    // SIGKILL to the child's whole tree (its descendants in other groups,
    // its group, every process carrying its run's mark), then reaps it.
    ExitStatus kill_tree();

    // Lets go of a running child: this object neither kills nor reaps it any
    // more, and the caller becomes responsible for reaping the returned pid.
    pid_t release();

    // Hands a running child to a thread of its own that waits for it and then
    // ends and reaps it as try_wait() does: for a window the user closes
    // (a login window), which the program neither waits for nor stops.
    static void reap_in_background(Subprocess process);

private:
    Subprocess() = default;
    void end_leftovers();
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdout_fd = -1;
    int m_stderr_fd = -1;
    int m_stdin_fd = -1;
    Lifetime m_lifetime = Lifetime::WithProgram;
    std::string m_run_mark;
    uint64_t m_start_ticks = 0;
    std::optional<ExitStatus> m_status;
};

// Starts a program that lives on its own (Lifetime::Independent whatever the
// options say): a session of its own, nothing waited for; a thread of this
// process reaps it when it ends, and it outlives this process when that ends first.
Result<void> start_detached(const ProcessOptions& options);

// The name of the environment variable that marks a child living with the
// program, and the mark this process gives its children ("<pid>.<start>/"
// followed by the run's number).
inline constexpr std::string_view child_mark_variable = "VORLANE_CHILD_OF";
std::string child_mark_prefix();

// The processes (not zombies) whose environment holds the mark `value`
// exactly, or with `prefix` any mark beginning with it, started no earlier
// than `started_after` (clock ticks since boot, as /proc reports them).
std::vector<pid_t> marked_processes(std::string_view value, bool prefix, uint64_t started_after = 0);

// "<pid>.<start time>" of this process: a name of it that no later process shares.
std::string process_identity();
// The start time of a process (clock ticks since boot), none when it does not run.
std::optional<uint64_t> process_start_ticks(pid_t pid);

// Starts the guardian now rather than with the first child (it is started
// once per process either way).
void start_process_guardian();

// Reads a file descriptor to its end and closes it.
std::string read_all_and_close(int fd);

// What a child writes, kept within bounds: the first `head` bytes and the
// last `tail` bytes. What lies between is counted, and replaced by one line
// that says how much was dropped, so that a child writing without end costs
// no more memory than the two bounds.
struct CaptureBounds {
    size_t head;
    size_t tail;
};
// Standard output carries results (a JSON line, often the last one); error
// output carries diagnostics, of which the first and the last lines matter.
inline constexpr CaptureBounds stdout_bounds { 32u << 20, 4u << 20 };
inline constexpr CaptureBounds stderr_bounds { 1u << 20, 1u << 20 };

class CappedOutput {
public:
    explicit CappedOutput(CaptureBounds bounds);
    void append(std::string_view bytes);
    uint64_t dropped() const { return m_dropped; }
    // The kept bytes, with the line "[… N bytes dropped …]" between head and
    // tail when anything was dropped.
    std::string take();

private:
    CaptureBounds m_bounds;
    std::string m_head;
    std::string m_tail;
    uint64_t m_dropped = 0;
};

struct CapturedOutput {
    std::string bytes;
    uint64_t dropped = 0;
};
// Reads a child's pipe to its end within `bounds` and closes it.
CapturedOutput read_capped_and_close(int fd, CaptureBounds bounds);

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
