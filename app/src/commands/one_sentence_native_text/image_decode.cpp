#include "image_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

namespace vorlane::native_text {

static Result<void> check_size(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return Error(fmt::format("image has an empty size {}x{}", width, height));
    if (width > max_decoded_image_side || height > max_decoded_image_side
        || static_cast<uint64_t>(width) * height > max_decoded_image_pixels)
        return Error(fmt::format("image of {}x{} exceeds the decoder's size limit", width, height));
    return {};
}

static Result<RgbaImage> decode_png(std::span<const uint8_t> bytes)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return Error(image.message[0] ? image.message : "PNG decoder failed");
    struct Freer {
        png_image* image;
        ~Freer() { png_image_free(image); }
    } freer { &image };
    TRY(check_size(image.width, image.height));
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return Error(image.message[0] ? image.message : "PNG decoder failed");
    out.pixels = std::move(pixels);
    return out;
}

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg reports fatal errors through this call, which must not return.
[[noreturn]] void jpeg_fail(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) { }

}

static Result<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes)
{
    jpeg_decompress_struct info {};
    JpegError error {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    // The long jump skips destructors between here and the failing call, so
    // nothing with one is created in between; the buffers live on the heap.
    auto out = std::make_unique<RgbaImage>();
    auto pixels = std::make_unique<std::vector<uint8_t>>();
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Error(std::string(error.message));
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (auto checked = check_size(info.image_width, info.image_height); checked.is_error()) {
        jpeg_destroy_decompress(&info);
        return checked.error();
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out->width = info.output_width;
    out->height = info.output_height;
    size_t row_bytes = static_cast<size_t>(info.output_width) * 4;
    pixels->resize(row_bytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels->data() + row_bytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    out->pixels = std::move(*pixels);
    return std::move(*out);
}

static constexpr uint8_t png_signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

std::optional<Result<ImageSize>> png_header_size(std::span<const uint8_t> bytes)
{
    // The signature, then the IHDR chunk: length, type, width, height (big-endian).
    if (bytes.size() < png_header_bytes || std::memcmp(bytes.data(), png_signature, sizeof png_signature) != 0
        || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 | static_cast<uint32_t>(bytes[at + 2]) << 8
            | bytes[at + 3];
    };
    ImageSize size { be32(16), be32(20) };
    if (auto checked = check_size(size.width, size.height); checked.is_error())
        return Result<ImageSize>(checked.error());
    return Result<ImageSize>(size);
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes)
{
    if (bytes.size() >= sizeof png_signature && std::memcmp(bytes.data(), png_signature, sizeof png_signature) == 0)
        return decode_png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decode_jpeg(bytes);
    return Error("unsupported image format (neither PNG nor JPEG)");
}

RgbaImage crop_image(const RgbaImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    RgbaImage out;
    out.width = width;
    out.height = height;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    auto* source = image.pixels.data();
    for (uint32_t row = 0; row < height; ++row)
        std::memcpy(pixels.data() + static_cast<size_t>(row) * width * 4,
            source + (static_cast<size_t>(y + row) * image.width + x) * 4, static_cast<size_t>(width) * 4);
    out.pixels = std::move(pixels);
    return out;
}

}
