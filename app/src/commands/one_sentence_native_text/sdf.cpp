/*
 * Turns glyph coverage bitmaps into 8-bit signed distance fields and picks the text runs that need
 * a background or stroke pass of their own. build_glyph_sdf pads the bitmap, fills two grids with
 * zeros and far values, and runs the 2D transform on both; that transform feeds columns and then
 * rows through the 1D one. The two select functions keep the index of a chosen run so that its
 * field or mask can be found later. Nothing is kept between calls.
 */
#include "sdf.h"

#include <algorithm>
#include <cmath>

namespace vorlane::native_text {

// `d` must not overlap `f`, because the second loop still reads f[v[k]] after earlier entries of
// `d` are written. With f = {sdf_far, 0} the parabolas cross near -5e19, so both cells use
// position 1 and d becomes {1, 0}.
void squared_distance_transform_1d(std::span<const float> f, std::span<float> d, std::span<uint32_t> v, std::span<float> z)
{
    size_t n = f.size();
    if (n == 0)
        return;
    if (n == 1) {
        d[0] = f[0];
        return;
    }
    size_t k = 0;
    v[0] = 0;
    z[0] = -sdf_far;
    z[1] = sdf_far;
    auto intersection = [&](size_t q, size_t k) {
        float fq = static_cast<float>(q);
        float fv = static_cast<float>(v[k]);
        return ((f[q] + fq * fq) - (f[v[k]] + fv * fv)) / (2.0f * fq - 2.0f * fv);
    };
    for (size_t q = 1; q < n; ++q) {
        float s = intersection(q, k);
        // A parabola whose range would start at or after the new crossing is hidden by the new one
        // and dropped. Stopping at k == 0 keeps the unsigned index from wrapping.
        while (z[k] >= s) {
            if (k == 0)
                break;
            --k;
            s = intersection(q, k);
        }
        ++k;
        v[k] = static_cast<uint32_t>(q);
        z[k] = s;
        z[k + 1] = sdf_far;
    }
    k = 0;
    for (size_t q = 0; q < n; ++q) {
        while (z[k + 1] < static_cast<float>(q))
            ++k;
        float offset = static_cast<float>(q) - static_cast<float>(v[k]);
        d[q] = offset * offset + f[v[k]];
    }
}

// The two passes add up: with a single source at (0, 0), the columns leave 16 in cell (0, 4), and
// the rows then give cell (3, 4) 9 + 16 = 25.
void squared_distance_transform(std::span<float> grid, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return;
    size_t longest = std::max(width, height);
    std::vector<uint32_t> positions(longest + 1);
    std::vector<float> boundaries(longest + 2);
    std::vector<float> line(longest);
    std::vector<float> result(longest);
    for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t y = 0; y < height; ++y)
            line[y] = grid[x + static_cast<size_t>(y) * width];
        squared_distance_transform_1d(std::span(line).first(height), std::span(result).first(height), positions, boundaries);
        for (uint32_t y = 0; y < height; ++y)
            grid[x + static_cast<size_t>(y) * width] = result[y];
    }
    for (uint32_t y = 0; y < height; ++y) {
        auto row = grid.subspan(static_cast<size_t>(y) * width, width);
        std::copy(row.begin(), row.end(), line.begin());
        squared_distance_transform_1d(std::span(line).first(width), std::span(result).first(width), positions, boundaries);
        std::copy(result.begin(), result.begin() + width, row.begin());
    }
}

GlyphField build_glyph_sdf(std::span<const uint8_t> coverage, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return {};
    const uint32_t pad = glyph_sdf_padding;
    uint32_t padded_width = width + 2 * pad;
    uint32_t padded_height = height + 2 * pad;
    size_t cells = static_cast<size_t>(padded_width) * padded_height;
    std::vector<bool> inside(cells, false);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            // Coverage / 255 ≥ 0.5: 128 and above.
            inside[(y + pad) * static_cast<size_t>(padded_width) + x + pad] = coverage[static_cast<size_t>(y) * width + x] >= 128;

    // `outside` measures to the nearest inside pixel, `inside_grid` to the nearest outside one.
    std::vector<float> outside(cells);
    std::vector<float> inside_grid(cells);
    for (size_t index = 0; index < cells; ++index) {
        outside[index] = inside[index] ? 0.0f : sdf_far;
        inside_grid[index] = inside[index] ? sdf_far : 0.0f;
    }
    // The padding is outside, so an inside pixel has an outside one to measure to. A bitmap with
    // nothing at 128 or above leaves `outside` far throughout, and its bytes clamp to 0.
    squared_distance_transform(outside, padded_width, padded_height);
    squared_distance_transform(inside_grid, padded_width, padded_height);

    GlyphField field;
    field.width = padded_width;
    field.height = padded_height;
    field.bytes.resize(cells);
    for (size_t index = 0; index < cells; ++index) {
        float distance = inside_grid[index] > 0 ? std::sqrt(inside_grid[index]) : -std::sqrt(outside[index]);
        // Distance is positive inside, and 0.125 spreads 8 pixels over 127 steps: 1 gives 143.875,
        // stored as 144; -1 is stored as 112; -9 clamps to 0.
        float value = distance * 0.125f * 127.0f + 128.0f;
        value = std::clamp(value, 0.0f, 255.0f);
        value = std::clamp(std::round(value), 0.0f, 255.0f);
        field.bytes[index] = static_cast<uint8_t>(value);
    }
    return field;
}

// The results point into `masks`, which must outlive them and not be resized meanwhile.
std::vector<BackgroundRun> select_background_runs(const std::vector<TextRun>& runs,
    const std::vector<std::optional<std::vector<uint8_t>>>& masks)
{
    std::vector<BackgroundRun> selected;
    for (size_t index = 0; index < runs.size() && index < masks.size(); ++index) {
        auto& run = runs[index];
        if (!masks[index] || !run.background || trim_unicode(*run.background).empty())
            continue;
        selected.push_back({ *run.background, &*masks[index], index });
    }
    return selected;
}

std::vector<StrokeRun> select_stroke_runs(const std::vector<TextRun>& runs, const TextStyle& style)
{
    std::vector<StrokeRun> selected;
    for (size_t index = 0; index < runs.size(); ++index) {
        auto& run = runs[index];
        // Runs without their own stroke are drawn by the base stroke pass.
        if (!run.strokeColor && !run.strokeWidth)
            continue;
        // A run that sets only a colour takes the layer's width; the negated test below also drops
        // NaN.
        float width = run.strokeWidth ? *run.strokeWidth : style.strokeWidth;
        if (!(width > 0))
            continue;
        auto color = run.strokeColor && !trim_unicode(*run.strokeColor).empty() ? *run.strokeColor : style.strokeColor;
        selected.push_back({ color, width, index });
    }
    return selected;
}

}
