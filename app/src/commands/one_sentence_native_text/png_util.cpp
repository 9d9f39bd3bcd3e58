/*
 * Converts between raw 8-bit RGBA pixels and PNG bytes, both held in memory, through libpng's
 * png_image interface. Each direction checks the picture size before pixels are coded, and a
 * failure comes back as an Error with libpng's message where it left one.
 */
#include "png_util.h"

#include <cstring>
#include <fmt/format.h>
#include <png.h>

namespace vorlane::native_text {

Result<std::vector<uint8_t>> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return Error(fmt::format("invalid PNG size {}x{}", width, height));
    // libpng gets a bare pointer without a length, so this check keeps it from reading past the
    // span. A 2x3 picture needs 24 bytes; the cast makes the product size_t wide.
    if (rgba.size() != static_cast<size_t>(width) * height * 4)
        return Error(fmt::format("RGBA buffer of {} bytes does not match {}x{}", rgba.size(), width, height));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return Error(image.message[0] ? image.message : "PNG encoder failed");
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr))
        return Error(image.message[0] ? image.message : "PNG encoder failed");
    png.resize(size);
    png_image_free(&image);
    return png;
}

Result<DecodedRgba> decode_png_rgba(std::span<const uint8_t> png, uint64_t max_pixels)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return Error(image.message[0] ? image.message : "not a PNG file");
    // Only the header has been read so far. The product is taken in 64 bits, since 65536x65536
    // would wrap to 0 in 32 bits and pass the limit.
    if (image.width == 0 || image.height == 0 || static_cast<uint64_t>(image.width) * image.height > max_pixels) {
        auto message = fmt::format("PNG size {}x{} is out of bounds", image.width, image.height);
        png_image_free(&image);
        return Error(message);
    }
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE works from image.format, so the format must be set first; 2x3 in RGBA gives
    // 24 bytes.
    DecodedRgba decoded { image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image)) };
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        auto message = std::string(image.message[0] ? image.message : "PNG decoder failed");
        png_image_free(&image);
        return Error(message);
    }
    return decoded;
}

}
