#pragma once

#include "text_style.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Signed distance fields of glyphs: an exact squared Euclidean distance
// transform and the padded 8-bit field of a coverage bitmap.
namespace vorlane::native_text {

// The far value of a distance grid: a cell that is not a source.
inline constexpr float sdf_far = 1e20f;
inline constexpr uint32_t glyph_sdf_padding = 4;
inline constexpr uint32_t glyph_sdf_radius = 8;

// One glyph's field as the glyph cache keeps it.
struct GlyphSdf {
    std::vector<uint8_t> sdf; // width × height, 128 at the edge, larger inside
    uint32_t margin = glyph_sdf_padding;
    uint32_t width = 0;  // padded; 0 for a glyph without ink
    uint32_t height = 0; // padded
    int32_t xmin = 0;    // left bearing of the ink
    int32_t ymin = 0;    // bottom of the ink, upward from the baseline
    float advance = 0;

    bool has_ink() const { return width > 0 && height > 0; }
};

// d[q] = min over p of (q − p)² + f[p], by the lower envelope of parabolas.
// `v` holds at least n positions, `z` at least n + 1 boundaries.
void squared_distance_transform_1d(std::span<const float> f, std::span<float> d, std::span<uint32_t> v, std::span<float> z);
// In place: columns first, then rows; an empty grid is left alone.
void squared_distance_transform(std::span<float> grid, uint32_t width, uint32_t height);
inline void squared_distance_transform_2d(std::span<float> grid, uint32_t width, uint32_t height)
{
    squared_distance_transform(grid, width, height);
}

struct GlyphField {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};
// The field of a coverage bitmap, padded by 4 on every side, spread 8 pixels.
GlyphField build_glyph_sdf(std::span<const uint8_t> coverage, uint32_t width, uint32_t height);

struct BackgroundRun {
    std::string background;
    const std::vector<uint8_t>* mask;
    size_t run_index = 0;
};
// (background, mask) of every run that has a mask and a background that is not blank.
std::vector<BackgroundRun> select_background_runs(const std::vector<TextRun>& runs,
    const std::vector<std::optional<std::vector<uint8_t>>>& masks);

struct StrokeRun {
    std::string color;
    float width = 0;
    size_t run_index = 0;
};
// (colour, width, index) of every run that sets its own stroke colour or
// width and ends up with a width above 0.
std::vector<StrokeRun> select_stroke_runs(const std::vector<TextRun>& runs, const TextStyle& style);

}
