#pragma once

#include "layer_records.h"
#include <base/result.h>
#include <optional>
#include <span>

namespace vorlane::native_text {

// The largest picture a decode accepts: 16384 pixels a side and 256 Mi
// pixels in all, checked from the header before the pixels are allocated.
inline constexpr uint32_t max_decoded_image_side = 16384;
inline constexpr uint64_t max_decoded_image_pixels = 268435456;

// A PNG or JPEG picture (told apart by its first bytes) as 8-bit straight RGBA.
// The error is the decoder's own description.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes);

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
// The number of leading bytes of a PNG file that hold its size.
inline constexpr size_t png_header_bytes = 24;
// The size a PNG states in its header (`bytes` may be only its first
// `png_header_bytes`), checked against the decoder's limits; none when the
// bytes are not a PNG header.
std::optional<Result<ImageSize>> png_header_size(std::span<const uint8_t> bytes);

// The sub-picture at (x, y) of `width` × `height`; the caller keeps it inside the picture.
RgbaImage crop_image(const RgbaImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

}
