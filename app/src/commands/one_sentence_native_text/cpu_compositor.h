#pragma once

#include "frame_bounds.h"
#include "layer_records.h"
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

// The frame compositor on the processor: the same layer formulas as the GPU
// layer shader (rotation in canvas pixels, bilinear clamp-to-edge sampling,
// sRGB-decoded premultiplied text, straight-alpha raster frames, source-over)
// over an RGBA frame, or blended straight into a yuv420p frame so the export
// pipes never carry RGBA. On a device that is itself a processor this is the
// faster of the two and leaves more cores to the encoder.
namespace vorlane::native_text {

enum class FramePixelFormat {
    Rgba,
    Yuv420p,
};

// The bytes of one frame: width × height × 4, or a full-size luma plane and
// two half-size (rounded up) chroma planes.
size_t frame_byte_count(FramePixelFormat format, uint32_t width, uint32_t height);

// How Y'CbCr relates to R'G'B' in the video: the luma weights of its matrix
// and its range (limited 16 … 235 / 16 … 240, or full 0 … 255).
struct YuvColourMatrix {
    double kr = 0.299;
    double kb = 0.114;
    bool full_range = false;
    std::string matrix = "bt601";
    std::string range = "tv";
};
// From ffprobe's `color_space` and `color_range` tags (unknown: BT.601, limited).
YuvColourMatrix yuv_matrix_from_tags(std::string_view color_space, std::string_view color_range);

void yuv420p_to_rgba(std::span<const uint8_t> yuv, uint32_t width, uint32_t height, const YuvColourMatrix& matrix, std::span<uint8_t> rgba);
void rgba_to_yuv420p(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const YuvColourMatrix& matrix, std::span<uint8_t> yuv);

// One layer texture as the compositor samples it: text textures hold
// premultiplied sRGB-encoded colour, raster frames straight colour whose fully
// transparent pixels took their neighbours' colour (so filtering does not
// darken their edges).
struct CpuLayerTexture {
    uint32_t width = 0;
    uint32_t height = 0;
    bool straight_alpha = false;
    PixelBytes pixels;
    // The box of texels with alpha above 0 ([left, right) × [top, bottom));
    // text textures are mostly transparent padding.
    uint32_t opaque_left = 0;
    uint32_t opaque_top = 0;
    uint32_t opaque_right = 0;
    uint32_t opaque_bottom = 0;
};
// Sets the opaque box of a texture from its pixels.
void measure_opaque_box(CpuLayerTexture& texture);

struct CpuLayerDraw {
    const CpuLayerTexture* texture = nullptr;
    LayerUniform uniform {};
    FloatRect clip;
};

// Runs `work(first, last)` over [0, count) in bands on a small pool of threads.
void parallel_bands(size_t count, size_t band, const std::function<void(size_t, size_t)>& work);

// Draws the layers in order over an RGBA frame (width × height × 4 bytes).
void cpu_composite_rgba(std::span<uint8_t> frame, uint32_t width, uint32_t height, std::span<const CpuLayerDraw> draws);
// Draws the layers in order into a yuv420p frame in place.
void cpu_composite_yuv420p(std::span<uint8_t> frame, uint32_t width, uint32_t height, const YuvColourMatrix& matrix,
    std::span<const CpuLayerDraw> draws);

// Raster frame pixels with every fully transparent pixel given the integer
// average colour of its opaque-enough (alpha above 0) neighbours, alpha kept 0.
std::vector<uint8_t> fill_transparent_pixels(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
// The same in place: only fully transparent pixels change, and only the others are read.
void fill_transparent_pixels_in_place(std::span<uint8_t> rgba, uint32_t width, uint32_t height);

// An sRGB-encoded byte as linear light 0 … 1.
float srgb_to_linear(uint8_t value);

}
