#include <commands/one_sentence_native_text/glyph_cache.h>
#include <commands/one_sentence_native_text/sdf.h>
#include <gtest/gtest.h>
#include <random>

namespace vorlane::testing {

using namespace native_text;

static std::vector<float> transform_line(std::vector<float> line)
{
    std::vector<float> out(line.size());
    std::vector<uint32_t> v(line.size() + 1);
    std::vector<float> z(line.size() + 2);
    squared_distance_transform_1d(line, out, v, z);
    return out;
}

TEST(DistanceTransform, OneDimension)
{
    EXPECT_EQ(transform_line({ 7.5f }), std::vector<float> { 7.5f });
    EXPECT_TRUE(transform_line({}).empty());
    EXPECT_EQ(transform_line({ 0, sdf_far, sdf_far, sdf_far }), (std::vector<float> { 0, 1, 4, 9 }));
    EXPECT_EQ(transform_line({ sdf_far, 0, sdf_far, sdf_far, 0 }), (std::vector<float> { 1, 0, 1, 1, 0 }));
    // Cells keep their own value when it is the smallest.
    EXPECT_EQ(transform_line({ 0, 5, 0.5f }), (std::vector<float> { 0, 1, 0.5f }));
    for (float value : transform_line({ sdf_far, sdf_far, sdf_far }))
        EXPECT_FLOAT_EQ(value, sdf_far);
}

TEST(DistanceTransform, TwoDimensionsIsExact)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        uint32_t width = 1 + random() % 13;
        uint32_t height = 1 + random() % 9;
        std::vector<float> grid(width * height, sdf_far);
        std::vector<std::pair<int, int>> sources;
        for (uint32_t index = 0; index < grid.size(); ++index)
            if (random() % 7 == 0) {
                grid[index] = 0;
                sources.emplace_back(index % width, index / width);
            }
        auto transformed = grid;
        squared_distance_transform(transformed, width, height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                float best = sdf_far;
                for (auto [sx, sy] : sources)
                    best = std::min(best, static_cast<float>((sx - int(x)) * (sx - int(x)) + (sy - int(y)) * (sy - int(y))));
                if (sources.empty())
                    EXPECT_GT(transformed[y * width + x], 1e19f);
                else
                    EXPECT_EQ(transformed[y * width + x], best) << x << "," << y;
            }
    }
    std::vector<float> empty;
    squared_distance_transform(empty, 0, 5);
}

TEST(GlyphField, EdgeValues)
{
    // A 3 x 3 block of full coverage inside a 7 x 7 bitmap.
    std::vector<uint8_t> coverage(7 * 7, 0);
    for (int y = 2; y < 5; ++y)
        for (int x = 2; x < 5; ++x)
            coverage[y * 7 + x] = 255;
    auto field = build_glyph_sdf(coverage, 7, 7);
    ASSERT_EQ(field.width, 15u);
    ASSERT_EQ(field.height, 15u);
    auto at = [&](int x, int y) { return field.bytes[(y + 4) * 15 + x + 4]; };
    EXPECT_EQ(at(2, 3), 144); // inside, next to an outside pixel
    EXPECT_EQ(at(1, 3), 112); // outside, next to an inside pixel
    EXPECT_EQ(at(3, 3), 160); // the centre, two pixels in: 159.75
    EXPECT_EQ(at(1, 1), 106); // outside, the nearest inside pixel diagonal
    EXPECT_EQ(at(-2, 3), 65); // four pixels outside: 64.5 rounds away from zero
    EXPECT_EQ(field.bytes[0], 0); // the padding corner is far outside

    std::vector<uint8_t> diagonal(4 * 4, 255);
    diagonal[0] = 0; // the only outside pixel inside the bitmap is a corner
    auto corner = build_glyph_sdf(diagonal, 4, 4);
    EXPECT_EQ(corner.bytes[(4 + 1) * 12 + 4 + 1], 150); // inside, nearest outside pixel diagonal

    std::vector<uint8_t> faint(5 * 5, 127);
    auto none = build_glyph_sdf(faint, 5, 5);
    EXPECT_TRUE(std::all_of(none.bytes.begin(), none.bytes.end(), [](uint8_t value) { return value == 0; }));

    std::vector<uint8_t> full(6 * 6, 255);
    auto rim = build_glyph_sdf(full, 6, 6);
    EXPECT_EQ(rim.bytes[4 * 14 + 4], 144); // the zero border counts as outside
    EXPECT_GT(rim.bytes[7 * 14 + 7], 144);

    auto empty = build_glyph_sdf({}, 0, 9);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.height, 0u);
    EXPECT_TRUE(empty.bytes.empty());
}

TEST(GlyphField, SyntheticBoldAndItalic)
{
    EXPECT_EQ(bold_radius(499), 0);
    EXPECT_EQ(bold_radius(500), 1);
    EXPECT_EQ(bold_radius(700), 2);
    EXPECT_EQ(bold_radius(899), 2);
    EXPECT_EQ(bold_radius(1000), 3);
    EXPECT_EQ(italic_shear(100), 22);
    EXPECT_EQ(italic_shear(200), 32);

    // One covered pixel in the middle of a row widens by the radius on each side.
    std::vector<uint8_t> dot(9, 0);
    dot[4] = 200;
    auto bold = embolden_and_slant(dot, 9, 1, 1, 0);
    EXPECT_EQ(bold, (std::vector<uint8_t> { 0, 0, 0, 200, 200, 200, 0, 0, 0 }));
    EXPECT_EQ(embolden_and_slant(dot, 9, 1, 0, 0), dot);
    auto heavy = embolden_and_slant(dot, 9, 1, 3, 0);
    EXPECT_EQ(heavy, (std::vector<uint8_t> { 0, 200, 200, 200, 200, 200, 200, 200, 0 }));

    // A column of 100 rows: the top row moves 22 to the right, the bottom row stays.
    std::vector<uint8_t> column(100, 255);
    auto slanted = embolden_and_slant(column, 1, 100, 0, italic_shear(100));
    ASSERT_EQ(slanted.size(), 23u * 100u);
    EXPECT_EQ(slanted[0 * 23 + 22], 255);
    EXPECT_EQ(slanted[99 * 23 + 0], 255);
    EXPECT_EQ(std::count(slanted.begin(), slanted.end(), 255), 100);
}

TEST(GlyphField, CacheKeys)
{
    TextStyle style;
    style.fontSize = 40.004f;
    auto a = glyph_key(99, 5, style);
    style.fontSize = 40.001f;
    EXPECT_EQ(glyph_key(99, 5, style), a);
    style.fontSize = 40.006f;
    EXPECT_NE(glyph_key(99, 5, style), a);
    style.fontStyle = "Italic";
    EXPECT_FALSE(glyph_key(99, 5, style).italic);
    style.fontStyle = "italic";
    style.fontWeight = 700;
    auto italic = glyph_key(99, 5, style);
    EXPECT_TRUE(italic.italic);
    EXPECT_EQ(italic.font_bits, 99ull ^ (700ull << 16) ^ (1ull << 63));
}

TEST(PassRuns, BackgroundAndStrokeSelection)
{
    std::vector<TextRun> runs(4);
    for (auto& run : runs)
        run.end = 1;
    runs[0].background = "  ";
    runs[1].background = "#ff0000";
    runs[2].strokeWidth = 0;
    runs[3].strokeColor = "   ";
    std::vector<std::optional<std::vector<uint8_t>>> masks(4, std::vector<uint8_t> { 255 });
    masks[2].reset();
    auto backgrounds = select_background_runs(runs, masks);
    ASSERT_EQ(backgrounds.size(), 1u);
    EXPECT_EQ(backgrounds[0].background, "#ff0000");
    EXPECT_EQ(backgrounds[0].run_index, 1u);
    // Stopping at the shorter list.
    EXPECT_TRUE(select_background_runs(runs, {}).empty());

    TextStyle style;
    style.strokeWidth = 6;
    style.strokeColor = "#123456";
    auto strokes = select_stroke_runs(runs, style);
    ASSERT_EQ(strokes.size(), 1u); // run 2's width 0 draws nothing; runs 0 and 1 set no stroke of their own
    EXPECT_EQ(strokes[0].run_index, 3u);
    EXPECT_EQ(strokes[0].color, "#123456");
    EXPECT_EQ(strokes[0].width, 6);
}

}
