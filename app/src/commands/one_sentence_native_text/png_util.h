#pragma once

#include <base/result.h>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::native_text {

// An 8-bit RGBA PNG file; the buffer must hold exactly width × height × 4 bytes.
Result<std::vector<uint8_t>> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// A PNG file of any colour type and depth as 8-bit straight RGBA.
struct DecodedRgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // width × height × 4
};
// Refuses pictures of more than `max_pixels` before decoding them; the error
// is the decoder's text.
Result<DecodedRgba> decode_png_rgba(std::span<const uint8_t> png, uint64_t max_pixels);

}
