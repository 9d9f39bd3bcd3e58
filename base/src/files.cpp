#include <base/files.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>

namespace vorlane {

std::string os_error_text(int code)
{
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    // A name of its own per writer, so two writers never share a half-written file.
    std::random_device random;
    auto temporary = path.parent_path() / fmt::format(".{}.{}.{:08x}.tmp", path.filename().string(), ::getpid(), random());
    auto fail = [&](int code) -> Result<void> {
        ::unlink(temporary.c_str());
        return Error(os_error_text(code));
    };
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return Error(os_error_text(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int code = errno;
            ::close(fd);
            return fail(code);
        }
        written += static_cast<size_t>(count);
    }
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno);
    return {};
}

FileLock::FileLock(const std::filesystem::path& lock_path, bool wait)
{
    m_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    int result;
    while ((result = ::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (result != 0) {
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

}
