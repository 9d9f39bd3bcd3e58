/*
 * Opens, writes and locks files by direct POSIX calls, turning failures into message texts. The
 * reading side turns away FIFOs, devices, sockets and directories, sharing one classification of
 * file modes. The writing side fills a temporary file and renames it over the target. FileLock
 * holds an advisory flock on a lock file for as long as the object lives.
 */
#include <base/files.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

std::string os_error_text(int code)
{
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

static std::optional<std::string_view> special_kind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return std::nullopt;
}

static Error special_file_error(const std::filesystem::path& path, std::string_view kind)
{
    return Error(fmt::format("Refusing {}: it is {}, not a regular file", path.string(), kind));
}

// Succeeds for an empty path and when stat fails, for instance because nothing exists there yet;
// the later open reports such errors. stat follows symbolic links, so a link to a device is
// refused too.
Result<void> refuse_special_file(const std::filesystem::path& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return {};
    if (auto kind = special_kind(info.st_mode))
        return special_file_error(path, *kind);
    return {};
}

Result<int> open_regular_file_for_reading(const std::filesystem::path& path, FinalLink final_link)
{
    // O_NONBLOCK makes the open of a FIFO return at once; the kind is then
    // judged on the descriptor itself, so a path swapped after a check is
    // judged as what was really opened.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (final_link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int code = errno;
        if (code == ELOOP && final_link == FinalLink::Refuse)
            return Error(fmt::format("Refusing {}: it is a symbolic link", path.string()));
        // Opening a socket file fails with ENXIO, so there is no descriptor to classify and the
        // kind is named here.
        if (code == ENXIO)
            return special_file_error(path, "a socket");
        return Error(os_error_text(code));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return Error(os_error_text(code));
    }
    auto kind = special_kind(info.st_mode);
    // A read-only open of a directory succeeds, so it has to be turned away here, with the same
    // text EISDIR would give.
    if (kind || S_ISDIR(info.st_mode)) {
        ::close(fd);
        if (kind)
            return special_file_error(path, *kind);
        return Error(os_error_text(EISDIR));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    // A name of its own per writer, so two writers never share a half-written file.
    std::random_device random;
    auto temporary = path.parent_path() / fmt::format(".{}.{}.{:08x}.tmp", path.filename().string(), ::getpid(), random());
    // Takes the code by value, so errno is read before unlink can overwrite it.
    auto fail = [&](int code) -> Result<void> {
        ::unlink(temporary.c_str());
        return Error(os_error_text(code));
    };
    // O_EXCL makes the open fail if the name already exists, so this call never writes into
    // another writer's file.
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
        // write may accept fewer bytes than asked: with 10 bytes and a first count of 4, the next
        // round writes the 6 from offset 4.
        written += static_cast<size_t>(count);
    }
    // The data is flushed before the rename, so the target name is not switched to contents that
    // are still unwritten.
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0)
        return fail(errno);
    // The temporary file lies in the target's own directory, hence normally on the same
    // filesystem, where rename replaces the target in one step.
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
    // A signal may interrupt the wait, so EINTR tries again. Without `wait`, a lock held elsewhere
    // fails at once and its code lands in m_error.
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
