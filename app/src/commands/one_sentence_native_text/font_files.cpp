/*
 * Reads font files from disk, either whole or just the leading bytes, and reports failures as
 * values. Both readers go through open_regular_file, which refuses anything but a regular file
 * before data is read, and both retry interrupted reads and accept short ones. The OpenFile in the
 * reader's frame owns the descriptor and closes it on every return path.
 */
#include "font_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::native_text {

static FontFileError system_error(int code)
{
    return { FontFileError::Kind::System, fmt::format("{} (os error {})", std::strerror(code), code) };
}

namespace {

struct OpenFile {
    int fd = -1;
    uint64_t size = 0;
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file for reading; its size from fstat.
std::optional<FontFileError> open_regular_file(const std::filesystem::path& path, OpenFile& file)
{
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        return system_error(errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return system_error(errno);
    // Opening a directory read-only succeeds, so it is caught here and given the system's own text
    // for EISDIR.
    if (S_ISDIR(info.st_mode))
        return system_error(EISDIR);
    if (!S_ISREG(info.st_mode))
        return FontFileError { FontFileError::Kind::System, "not a regular file" };
    file.size = static_cast<uint64_t>(info.st_size);
    return std::nullopt;
}

}

std::variant<std::vector<uint8_t>, FontFileError> read_file_head(const std::filesystem::path& path, size_t count)
{
    OpenFile file;
    if (auto failed = open_regular_file(path, file))
        return *failed;
    std::vector<uint8_t> bytes(count);
    size_t filled = 0;
    while (filled < count) {
        auto read = ::read(file.fd, bytes.data() + filled, count - filled);
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return system_error(errno);
        }
        if (read == 0)
            break;
        filled += static_cast<size_t>(read);
    }
    // Reaching the end early is not an error; the buffer shrinks to what was read, down to empty
    // for an empty file.
    bytes.resize(filled);
    return bytes;
}

std::variant<std::shared_ptr<const std::vector<uint8_t>>, FontFileError> read_font_file(const std::filesystem::path& path,
    std::optional<uint64_t> limit)
{
    OpenFile file;
    if (auto failed = open_regular_file(path, file))
        return *failed;
    int fd = file.fd;
    auto size = file.size;
    // A file of exactly the limit passes; one byte more is refused before the buffer is allocated.
    if (limit && size > *limit)
        return FontFileError { FontFileError::Kind::TooLarge, {} };

    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->resize(size);
    size_t filled = 0;
    while (true) {
        // The buffer must have room before each read, since a zero-length read returns 0 and would
        // look like the end. A file of 100000 bytes fills the first buffer, which grows to 165536;
        // the next read returns 0 and the buffer is cut back to 100000.
        if (filled == bytes->size()) {
            // The file may have grown since fstat; keep reading, within the bound.
            if (limit && bytes->size() > *limit)
                return FontFileError { FontFileError::Kind::TooLarge, {} };
            bytes->resize(bytes->size() + 65536);
        }
        auto count = ::read(fd, bytes->data() + filled, bytes->size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return system_error(errno);
        }
        if (count == 0)
            break;
        filled += static_cast<size_t>(count);
    }
    // The check in the loop runs when the buffer is full, so growth that ends inside the last
    // 65536-byte step is caught here.
    if (limit && filled > *limit)
        return FontFileError { FontFileError::Kind::TooLarge, {} };
    bytes->resize(filled);
    return std::shared_ptr<const std::vector<uint8_t>>(std::move(bytes));
}

}
