#include <archive/extract.h>
#include <archive/zip_reader.h>

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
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

Result<void> extract_zip(const fs::path& archive_path, const fs::path& destination, ExtractMessages messages)
{
    Texts texts { messages };
    auto opened = ZipArchive::open(archive_path);
    if (opened.is_error())
        return Error(texts.open(archive_path, opened.error().message));
    auto archive = opened.release_value();
    if (auto directory = archive->read_directory(); directory.is_error())
        return Error(texts.read(directory.error().message));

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
        std::error_code error;
        if (entry.is_folder()) {
            fs::create_directories(target, error);
            if (error)
                return Error(texts.create_dir(target, error_code_text(error)));
            continue;
        }
        fs::path parent = target.parent_path();
        fs::create_directories(parent, error);
        if (error)
            return Error(texts.create_parent(parent, error_code_text(error)));

        bool executable = entry.unix_mode() && (*entry.unix_mode() & 0111) && ((*entry.unix_mode() & S_IFMT) == S_IFREG || (*entry.unix_mode() & S_IFMT) == 0);
        // O_NOFOLLOW: a name never writes through a link that is already there.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, executable ? 0755 : 0644);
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
