#pragma once

#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vorlane::native_text {

// How a font file read failed: the operating system's text, or a bound.
struct FontFileError {
    enum class Kind {
        System,     // text holds "{description} (os error {code})"
        TooLarge,   // the file is larger than the bound
    } kind;
    std::string text;
};

// Reads a whole font file. Only a regular file is read (a FIFO or a device
// would block or never end), and with a bound the size is checked before a
// byte is read.
std::variant<std::shared_ptr<const std::vector<uint8_t>>, FontFileError> read_font_file(const std::filesystem::path& path,
    std::optional<uint64_t> limit);

// The first `count` bytes of a regular file (fewer when it is shorter), with the same checks and errors.
std::variant<std::vector<uint8_t>, FontFileError> read_file_head(const std::filesystem::path& path, size_t count);

}
