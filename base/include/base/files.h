#pragma once

#include <base/result.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vorlane {

// "{description} (os error {code})", the form every system failure is shown in.
std::string os_error_text(int code);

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
