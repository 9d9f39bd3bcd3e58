#pragma once

#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A streaming zip reader: the central directory (ZIP64 included) and one
// decompressing reader per entry for the methods stored, deflate, deflate64,
// bzip2, LZMA, zstd and xz. Every entry's CRC-32 and size are checked when its
// last byte has been read. Not thread-safe; one reader per thread.
namespace vorlane::archive {

enum class Method : uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    Bzip2 = 12,
    Lzma = 14,
    Zstd = 93,
    Xz = 95,
};

struct ZipEntry {
    std::string name; // as stored, bytes unchanged
    uint16_t version_made_by = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
    uint32_t external_attributes = 0;

    bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    bool is_encrypted() const { return (flags & 0x0001) != 0; }
    // The Unix permission bits when the archive was written on a Unix system.
    std::optional<uint32_t> unix_mode() const;
};

// Reads the decompressed bytes of one entry.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    // Fills up to `size` bytes; 0 at the end of the entry, after the CRC-32 and
    // the size have been checked.
    virtual Result<size_t> read(uint8_t* buffer, size_t size) = 0;
};

class ZipArchive {
public:
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the file; the error is the system's description.
    static Result<std::unique_ptr<ZipArchive>> open(const std::filesystem::path& path);
    // Opens an archive that lies within a file, from byte `start` for `length`
    // bytes (a payload appended to a program); its offsets count from `start`.
    static Result<std::unique_ptr<ZipArchive>> open(const std::filesystem::path& path, uint64_t start, uint64_t length);

    // Reads the central directory; the error says what is wrong with it.
    Result<void> read_directory();

    const std::vector<ZipEntry>& entries() const { return m_entries; }

    // Fails for encrypted entries, other methods and damaged local headers.
    Result<std::unique_ptr<EntryReader>> open_entry(size_t index);

    // Low level: reads exactly `size` bytes at `offset`.
    Result<void> read_at(uint64_t offset, void* buffer, size_t size) const;
    uint64_t file_size() const { return m_file_size; }

private:
    explicit ZipArchive(int fd, uint64_t size, uint64_t base = 0);

    int m_fd = -1;
    uint64_t m_file_size = 0;
    uint64_t m_base = 0;
    std::vector<ZipEntry> m_entries;
};

// "{description} (os error {code})", the form every system failure is shown in.
std::string os_error_text(int code);

}
