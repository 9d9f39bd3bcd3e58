#pragma once

#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// Unpacks a zip archive into a folder, one entry at a time through an 8 KiB
// buffer. Names that are absolute, carry a drive or root prefix, hold a NUL or
// climb above the folder with ".." are skipped. Files are written as plain
// files with the current time; the execute bits of entries written on Unix are
// kept so that packaged tools stay runnable. Blocking.
namespace vorlane::archive {

// The two programs word their failures differently.
enum class ExtractMessages {
    Application,
    Installer,
};

// Where the archive lies in its file, when it is not the whole file.
struct ArchiveRange {
    uint64_t start = 0;
    uint64_t length = 0;
};

Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination, ExtractMessages messages,
    std::optional<ArchiveRange> range = std::nullopt);

// The installer's unpacking of a core resource package.
inline Result<void> extract_resource_zip(const std::filesystem::path& archive, const std::filesystem::path& destination)
{
    return extract_zip(archive, destination, ExtractMessages::Installer);
}

// The safe relative path of an entry name, or none when it must be skipped.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

}
