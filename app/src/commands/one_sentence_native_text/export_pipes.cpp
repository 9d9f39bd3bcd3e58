/*
 * Runs a child process with one raw stream in the caller's hands and drains its other captured
 * output on background threads. start spawns the child and takes its pipe ends; the caller then
 * moves data with read_exact or write_all and finishes with wait, or with kill to stop early. The
 * reader threads fill heap strings without a lock, so drained_stderr is meant to be read after
 * wait or kill has joined them.
 */
#include "export_pipes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <platform/process.h>
#include <pthread.h>
#include <unistd.h>

namespace vorlane::native_text {

static std::string system_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

uint32_t exit_code_of(const platform::ExitStatus& status)
{
    if (status.exited)
        return static_cast<uint32_t>(status.code);
    // A child ended by a signal follows the shell's convention: SIGKILL, signal 9, gives 137.
    return 128u + static_cast<uint32_t>(status.signal);
}

Result<PipedChild> PipedChild::start(ChildCommand command, Role role)
{
    command.standard_input = role == Role::Encoder ? platform::StandardInput::Pipe : platform::StandardInput::Null;
    command.standard_output = platform::OutputMode::Capture;
    command.standard_error = platform::OutputMode::Capture;
    auto spawned = platform::Subprocess::spawn(command);
    if (spawned.is_error())
        return spawned.error();
    PipedChild child;
    child.m_child = std::make_unique<platform::Subprocess>(spawned.release_value());
    int err_fd = child.m_child->take_stderr_fd();
    int out_fd = child.m_child->take_stdout_fd();
    // The thread writes through a pointer to the heap string, not to a member, so moving the
    // PipedChild leaves its target in place.
    child.m_stderr_reader = std::thread([fd = err_fd, sink = child.m_stderr.get()] { *sink = platform::read_capped_and_close(fd, platform::stderr_bounds).bytes; });
    if (role == Role::Decoder) {
        child.m_output_fd = out_fd;
        ::fcntl(out_fd, F_SETPIPE_SZ, export_pipe_bytes);
    } else {
        child.m_stdout_reader = std::thread([fd = out_fd, sink = child.m_stdout.get()] { *sink = platform::read_capped_and_close(fd, platform::stdout_bounds).bytes; });
        child.m_input_fd = child.m_child->take_stdin_fd();
        ::fcntl(child.m_input_fd, F_SETPIPE_SZ, export_pipe_bytes);
    }
    return child;
}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept
{
    if (this != &other) {
        m_child = std::move(other.m_child);
        // Leaving -1 behind gives the descriptor a single owner, so the moved-from object does not
        // close it.
        m_output_fd = std::exchange(other.m_output_fd, -1);
        m_input_fd = std::exchange(other.m_input_fd, -1);
        m_stderr = std::move(other.m_stderr);
        m_stdout = std::move(other.m_stdout);
        m_stderr_reader = std::move(other.m_stderr_reader);
        m_stdout_reader = std::move(other.m_stdout_reader);
    }
    return *this;
}

PipedChild::~PipedChild()
{
    if (!m_child)
        return;
    close_input();
    close_output();
    // The owner left before waiting: stop the child rather than leave it running.
    if (!m_child->try_wait())
        m_child->kill_tree();
    // Joining comes last: the readers return once their streams end, which a running child could
    // put off indefinitely.
    join();
}

void PipedChild::join()
{
    if (m_stderr_reader.joinable())
        m_stderr_reader.join();
    if (m_stdout_reader.joinable())
        m_stdout_reader.join();
}

// A pipe read may return less than asked, hence the loop. False covers an end between frames as
// well as one inside a frame, where the buffer is left partly filled.
Result<bool> PipedChild::read_exact(std::span<uint8_t> buffer)
{
    size_t filled = 0;
    while (filled < buffer.size()) {
        auto count = ::read(m_output_fd, buffer.data() + filled, buffer.size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Error(system_text(errno));
        }
        if (count == 0)
            return false;
        filled += static_cast<size_t>(count);
    }
    return true;
}

Result<void> PipedChild::write_all(std::span<const uint8_t> bytes)
{
    int failure = platform::write_all_to_pipe(m_input_fd, bytes.data(), bytes.size());
    if (failure)
        return Error(system_text(failure));
    return {};
}

void PipedChild::close_input()
{
    if (m_input_fd >= 0)
        ::close(m_input_fd);
    m_input_fd = -1;
}

void PipedChild::close_output()
{
    if (m_output_fd >= 0)
        ::close(m_output_fd);
    m_output_fd = -1;
}

platform::ExitStatus PipedChild::wait()
{
    // The input is not closed here, so an encoder's caller calls close_input first; otherwise a
    // child reading to the end of its input keeps waiting for more.
    auto status = m_child->wait();
    join();
    return status;
}

void PipedChild::terminate()
{
    if (m_child)
        m_child->kill_tree();
}

void PipedChild::kill()
{
    close_input();
    close_output();
    m_child->kill_tree();
    join();
}

}
