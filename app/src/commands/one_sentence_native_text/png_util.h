#pragma once

#include <base/result.h>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::native_text {

// An 8-bit RGBA PNG file; the buffer must hold exactly width × height × 4 bytes.
Result<std::vector<uint8_t>> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

}
