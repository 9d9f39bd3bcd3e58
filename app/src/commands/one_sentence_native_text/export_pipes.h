#pragma once

#include <base/result.h>
#include <commands/user/command_utils.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

// The export's ffmpeg children with raw frames on their pipes: the decoder's
// output read by the caller, the encoder's input written by it, and every
// other captured stream drained on its own thread while the child runs, so
// a chatty child never blocks on a full pipe.
namespace vorlane::native_text {

// Pipes of this size keep about one 1080p yuv420p frame in flight.
inline constexpr int export_pipe_bytes = 1 << 20;

class PipedChild {
public:
    enum class Role {
        Decoder, // stdout read by the caller, stderr drained
        Encoder, // stdin written by the caller, stdout and stderr drained
    };

    static Result<PipedChild> start(ChildCommand command, Role role);
    PipedChild(PipedChild&& other) noexcept { *this = std::move(other); }
    PipedChild& operator=(PipedChild&& other) noexcept;
    ~PipedChild();

    int output_fd() const { return m_output_fd; }
    int input_fd() const { return m_input_fd; }

    // Reads exactly `buffer.size()` bytes; false at the end of the stream
    // before the buffer is full. The error is the system's text.
    Result<bool> read_exact(std::span<uint8_t> buffer);
    // Writes all bytes; a closed reader is an error, not a signal.
    Result<void> write_all(std::span<const uint8_t> bytes);

    void close_input();
    void close_output();
    // Waits for the child, then for its drained streams.
    platform::ExitStatus wait();
    // Stops the child's process group and reaps it; the pipes stay open, so
    // a thread blocked on them wakes up with an end or an error.
    void terminate();
    // The same, and closes the pipes.
    void kill();

    const std::string& drained_stderr() const { return *m_stderr; }

private:
    PipedChild() = default;
    void join();

    std::unique_ptr<platform::Subprocess> m_child;
    int m_output_fd = -1;
    int m_input_fd = -1;
    std::unique_ptr<std::string> m_stderr = std::make_unique<std::string>();
    std::unique_ptr<std::string> m_stdout = std::make_unique<std::string>();
    std::thread m_stderr_reader;
    std::thread m_stdout_reader;
};

uint32_t exit_code_of(const platform::ExitStatus& status);

}
