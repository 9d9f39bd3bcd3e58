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

std::variant<std::shared_ptr<const std::vector<uint8_t>>, FontFileError> read_font_file(const std::filesystem::path& path,
    std::optional<uint64_t> limit)
{
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return system_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return system_error(errno);
    if (S_ISDIR(info.st_mode))
        return system_error(EISDIR);
    if (!S_ISREG(info.st_mode))
        return FontFileError { FontFileError::Kind::System, "not a regular file" };
    auto size = static_cast<uint64_t>(info.st_size);
    if (limit && size > *limit)
        return FontFileError { FontFileError::Kind::TooLarge, {} };

    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->resize(size);
    size_t filled = 0;
    while (true) {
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
    if (limit && filled > *limit)
        return FontFileError { FontFileError::Kind::TooLarge, {} };
    bytes->resize(filled);
    return std::shared_ptr<const std::vector<uint8_t>>(std::move(bytes));
}

}
