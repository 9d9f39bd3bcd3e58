#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::testing {

// Writes small zip archives byte by byte for tests, including forms that
// ordinary tools will not produce: zstd entries, the ZIP64 records on a small
// file, wrong checksums, and names that climb out of the folder.
struct ZipFixtureEntry {
    std::string name;
    std::string data;
    // 0 stored, 8 deflate, 93 zstd; anything else takes `compressed` as given.
    uint16_t method = 0;
    std::optional<std::string> compressed;
    uint16_t flags = 0;
    std::optional<uint32_t> crc_override;
    // Unix permission bits (made on Unix) when set.
    std::optional<uint32_t> unix_mode;
};

struct ZipFixtureOptions {
    // Sizes and offsets as 0xFFFFFFFF with the ZIP64 extra field, and the
    // ZIP64 end records.
    bool zip64 = false;
};

std::string build_zip(const std::vector<ZipFixtureEntry>& entries, ZipFixtureOptions options = {});

}
