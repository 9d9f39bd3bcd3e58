#pragma once

#include <base/result.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vorlane {

// "{description} (os error {code})", the form every system failure is shown in.
std::string os_error_text(int code);

// Refuses a path that names a FIFO (named pipe), a character or block device
// or a socket, itself or through links: opening one blocks until a peer comes
// (a FIFO), or reads and writes without end (/dev/zero), so a command handed
// one would never answer. Missing paths, folders and regular files pass; the
// caller words those. Checked by stat, which never blocks; use it before any
// tool is started on the path and before the program opens it.
// Failure: "Refusing {path}: it is a named pipe (FIFO), not a regular file"
// (or "a character device", "a block device", "a socket").
Result<void> refuse_special_file(const std::filesystem::path& path);

// Opens a file to read without ever blocking on the open: a FIFO, device or
// socket is refused (refuse_special_file's text), as is a folder ("Is a
// directory (os error 21)"), and with `no_follow` a symbolic link at the last
// component ("Refusing {path}: it is a symbolic link"). The descriptor is
// blocking again once it is known to be a regular file. Other failures are
// os_error_text.
enum class FinalLink {
    Follow,
    Refuse,
};
Result<int> open_regular_file_for_reading(const std::filesystem::path& path, FinalLink final_link = FinalLink::Follow);

// Writes `bytes` to a fresh file beside `path`, flushes it to disk and renames
// it over `path`, so that a reader (or a crash at any point) sees the old
// content or the new one, never a mixture. Fails with os_error_text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// An exclusive advisory lock (flock) on `lock_path`, created when missing (a
// link there is refused), held while the object lives; the kernel releases it
// when the holder dies, however it dies. Other processes that take the same
// lock wait, or with `wait` false find it taken at once. A lock file that
// cannot be opened leaves the holder unlocked rather than failing: `held()`
// says whether the lock is held and `error()` why not.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lock_path, bool wait = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // The errno of the failed open or lock; 0 when held.
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

}
