#include <archive/extract.h>
#include <archive/zip_reader.h>

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorlane::archive {

namespace fs = std::filesystem;

std::optional<fs::path> safe_entry_path(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos || name.empty())
        return std::nullopt;
    if (name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    std::vector<std::string_view> components;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            components.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    // A drive prefix ("C:") in front makes the name absolute elsewhere.
    const auto& first = components.front();
    if (first.size() >= 2 && first[1] == ':' && ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')))
        return std::nullopt;
    fs::path relative;
    long depth = 0;
    for (auto component : components) {
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (--depth < 0)
                return std::nullopt;
        } else {
            ++depth;
        }
        relative /= fs::path(std::string(component));
    }
    // "." and "a/.." name the folder itself, and a file entry cannot end in a
    // folder's name: nothing to write.
    if (depth == 0)
        return std::nullopt;
    bool folder = name.back() == '/' || name.back() == '\\';
    if (!folder && (components.back() == "." || components.back() == ".."))
        return std::nullopt;
    return relative;
}

namespace {

struct Texts {
    ExtractMessages kind;

    std::string open(const fs::path& archive, const std::string& error) const
    {
        return kind == ExtractMessages::Installer ? fmt::format("打开 zip 失败 {}: {}", archive.string(), error)
                                                  : fmt::format("Failed to open zip: {}", error);
    }
    std::string read(const std::string& error) const
    {
        return fmt::format(fmt::runtime(kind == ExtractMessages::Installer ? "读取 zip 失败: {}" : "Failed to read zip: {}"), error);
    }
    std::string entry(const std::string& error) const
    {
        return fmt::format(fmt::runtime(kind == ExtractMessages::Installer ? "读取 zip 条目失败: {}" : "Failed to read zip entry: {}"), error);
    }
    std::string create_dir(const fs::path& path, const std::string& error) const
    {
        return fmt::format(fmt::runtime(kind == ExtractMessages::Installer ? "创建目录失败 {}: {}" : "Failed to create dir {}: {}"), path.string(), error);
    }
    std::string create_parent(const fs::path& path, const std::string& error) const
    {
        return fmt::format(fmt::runtime(kind == ExtractMessages::Installer ? "创建父目录失败 {}: {}" : "Failed to create parent {}: {}"), path.string(), error);
    }
    std::string create_file(const fs::path& path, const std::string& error) const
    {
        return fmt::format(fmt::runtime(kind == ExtractMessages::Installer ? "创建文件失败 {}: {}" : "Failed to create file {}: {}"), path.string(), error);
    }
    std::string extract(const fs::path& path, const std::string& error) const
    {
        return fmt::format(fmt::runtime(kind == ExtractMessages::Installer ? "解压失败 {}: {}" : "Failed to extract {}: {}"), path.string(), error);
    }
};

std::string error_code_text(const std::error_code& error)
{
    return os_error_text(error.value());
}

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor = -1)
        : fd(descriptor)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the folders of `relative` below the destination one by one, relative
// to the one before and never through a link, creating those that are
// missing: the whole path for a folder entry, all but the last component for
// a file. ".." goes back to the folder opened before it (the name was screened
// not to climb above the destination).
Result<Descriptor> open_folders(int root, const fs::path& relative, bool whole)
{
    std::vector<fs::path> parts(relative.begin(), relative.end());
    if (!whole && !parts.empty())
        parts.pop_back();
    std::vector<Descriptor> opened;
    auto current = [&] { return opened.empty() ? root : opened.back().fd; };
    for (auto& part : parts) {
        if (part == "..") {
            if (!opened.empty())
                opened.pop_back();
            continue;
        }
        if (::mkdirat(current(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Error(os_error_text(errno));
        Descriptor next(::openat(current(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0)
            return Error(os_error_text(errno));
        opened.push_back(std::move(next));
    }
    if (opened.empty())
        return Descriptor(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    return std::move(opened.back());
}

Result<void> write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error(os_error_text(errno));
        }
        data += written;
        size -= size_t(written);
    }
    return {};
}

}

Result<void> extract_zip(const fs::path& archive_path, const fs::path& destination, ExtractMessages messages, std::optional<ArchiveRange> range)
{
    Texts texts { messages };
    auto opened = range ? ZipArchive::open(archive_path, range->start, range->length) : ZipArchive::open(archive_path);
    if (opened.is_error())
        return Error(texts.open(archive_path, opened.error().message));
    auto archive = opened.release_value();
    if (auto directory = archive->read_directory(); directory.is_error())
        return Error(texts.read(directory.error().message));

    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return Error(texts.create_dir(destination, error_code_text(error)));
    Descriptor root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return Error(texts.create_dir(destination, os_error_text(errno)));

    std::vector<uint8_t> buffer(8 * 1024);
    for (size_t index = 0; index < archive->entries().size(); ++index) {
        const ZipEntry& entry = archive->entries()[index];
        auto reader = archive->open_entry(index);
        if (reader.is_error())
            return Error(texts.entry(reader.error().message));
        auto relative = safe_entry_path(entry.name);
        if (!relative)
            continue;
        fs::path target = destination / *relative;
        if (entry.is_folder()) {
            auto folder = open_folders(root.fd, *relative, true);
            if (folder.is_error())
                return Error(texts.create_dir(target, folder.error().message));
            continue;
        }
        fs::path parent = target.parent_path();
        auto folder = open_folders(root.fd, *relative, false);
        if (folder.is_error())
            return Error(texts.create_parent(parent, folder.error().message));

        bool executable = entry.unix_mode() && (*entry.unix_mode() & 0111) && ((*entry.unix_mode() & S_IFMT) == S_IFREG || (*entry.unix_mode() & S_IFMT) == 0);
        // O_NOFOLLOW: a name never writes through a link that is already there.
        int fd = ::openat(folder.value().fd, relative->filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, executable ? 0755 : 0644);
        if (fd < 0)
            return Error(texts.create_file(target, os_error_text(errno)));
        Result<void> copied;
        for (;;) {
            auto count = reader.value()->read(buffer.data(), buffer.size());
            if (count.is_error()) {
                copied = count.release_error();
                break;
            }
            if (count.value() == 0)
                break;
            copied = write_all(fd, buffer.data(), count.value());
            if (copied.is_error())
                break;
        }
        if (copied.has_value() && executable)
            ::fchmod(fd, 0755);
        if (::close(fd) != 0 && copied.has_value())
            copied = Error(os_error_text(errno));
        if (copied.is_error())
            return Error(texts.extract(target, copied.error().message));
    }
    return {};
}

}
