/*
 * Checks how text becomes distance fields: line breaks, wrapping, spacing, alignment, fallback
 * fonts, styled runs, underlines and cached glyphs. The suite registers a Latin font once; the
 * layout helper then parses text, style and runs, builds the set of fields and hands it to the
 * test. Tests compare whole fields byte for byte, or reduce them to the box around their ink and
 * compare positions. The glyph cache is shared state behind a lock, so the cache test gives its
 * lock up before it lays out text again. The last test needs no layout: it parses font files
 * directly.
 */
#include "font_fixtures.h"

#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/glyph_cache.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

// Starts inside out: left and top lie beyond any pixel used here and right and bottom before the
// first, so the first inked pixel sets all four through min and max. All edges are inclusive.
struct Bounds {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    // Without an inked pixel right keeps its -1; x is 0 or more, so one pixel is enough to make
    // this false.
    bool empty() const { return right < 0; }
};

// The rectangle of pixels at or above the glyph edge.
Bounds ink(const std::vector<uint8_t>& buffer, uint32_t width)
{
    Bounds bounds;
    for (size_t index = 0; index < buffer.size(); ++index)
        if (buffer[index] >= 128) {
            // The buffer is stored row by row without padding. With width 400, index 1205 is x 5,
            // y 3.
            int x = static_cast<int>(index % width);
            int y = static_cast<int>(index / width);
            bounds = { std::min(bounds.left, x), std::min(bounds.top, y), std::max(bounds.right, x), std::max(bounds.bottom, y) };
        }
    return bounds;
}

// Stricter than an empty ink box, because faint values from 1 to 127 count too. A buffer of size
// zero also passes, so a test that cares about the size must check it as well.
bool all_zero(const std::vector<uint8_t>& buffer)
{
    return std::all_of(buffer.begin(), buffer.end(), [](uint8_t value) { return value == 0; });
}

}

// Latin text from a registered DejaVu Sans; the project's 黑体.ttf (Noto Sans CJK here) is the fallback.
class GlyphLayout : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the registration is shared by the tests
    // that follow.
    static void SetUpTestSuite()
    {
        auto bytes = read_file(dejavu_sans);
        auto registry = native_font_registry().lock(font_registry_poisoned).release_value();
        // The id must match the fontId that layout() writes into the style, or the texts would not
        // find this font.
        ASSERT_TRUE(register_native_font(*registry, "layout-latin", std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end()), dejavu_sans,
            "registered-font")
                        .has_value());
    }

    // The fixture is built anew for each test, so the fallback font is put back even after a test
    // that overwrote it.
    void SetUp() override { workspace.add(noto_sans_cjk, "黑体.ttf"); }

    // Builds through the same parsers as a real request. The style is a copy, so the font id and
    // the default size 40 do not reach the caller's object. A failed build is recorded as a test
    // failure and gives an empty set.
    LayerSdfSet layout(const std::string& text, Json style = Json::object(), Json runs = Json::array(), uint32_t width = 400, uint32_t height = 200)
    {
        style["fontId"] = "layout-latin";
        if (!style.contains("fontSize"))
            style["fontSize"] = 40;
        auto result = build_text_layer_sdf(text, parse_text_style(style), parse_text_runs(&runs), width, height);
        EXPECT_TRUE(result.has_value()) << result.error().message;
        return result.has_value() ? result.release_value() : LayerSdfSet {};
    }

    // Must stay above the environment guard: members are initialised in this order, and the
    // guard's value is read from the workspace.
    FontWorkspace workspace;
    ScopedEnv resources { "VORLANE_RESOURCE_INSTALL_DIR", workspace.resources().string() };
};

TEST_F(GlyphLayout, EmptyTextAndLineBreaks)
{
    auto empty = layout("");
    EXPECT_TRUE(all_zero(empty.base));
    // Empty text still gives a field of the full layer size, which the zero check alone would not
    // show.
    EXPECT_EQ(empty.base.size(), 400u * 200u);
    EXPECT_FALSE(empty.unstyled.has_value());
    EXPECT_FALSE(empty.base_stroke.has_value());

    // A final line break adds an empty line that counts in the centred block.
    auto plain = ink(layout("A").base, 400);
    auto with_break = ink(layout("A\n").base, 400);
    // A smaller y is higher up. The extra line makes the centred block taller, so the "A" moves
    // up.
    EXPECT_LT(with_break.top, plain.top);

    // In "A\nB" offset 2 is the "B". In "A\r\nB" the raw offset 2 would be the line feed, so equal
    // results show that run offsets count a CRLF pair as one character.
    auto runs = Json::parse(R"([{"start": 2, "end": 3, "color": "#ff0000"}])");
    auto lf = layout("A\nB", Json::object(), runs);
    for (auto text : { "A\r\nB", "A\rB" }) {
        auto other = layout(text, Json::object(), Json::parse(R"([{"start": 2, "end": 3, "color": "#ff0000"}])"));
        EXPECT_EQ(other.base, lf.base) << text;
        EXPECT_EQ(other.runs, lf.runs) << text;
    }
    // The run holds the second letter only.
    auto second = ink(lf.runs[0], 400);
    // The unstyled field holds what no run covers, here the "A".
    auto first = ink(*lf.unstyled, 400);
    ASSERT_FALSE(second.empty());
    EXPECT_GT(second.top, first.bottom);
}

TEST_F(GlyphLayout, WrappingAndSpacing)
{
    // A long word wraps between any two characters.
    auto word = ink(layout("MMMMMMMMMMMMMMMM", Json::object(), Json::array(), 200, 300).base, 200);
    auto single = ink(layout("M", Json::object(), Json::array(), 200, 300).base, 200);
    // One line of M's has the height of a single M, so more than twice that height needs at least
    // one wrap.
    EXPECT_GT(word.bottom - word.top, 2 * (single.bottom - single.top));
    EXPECT_LT(word.right, 200);

    // Spaces hold no ink, so a line of them never wraps: the letter after
    // them lands beyond the right edge.
    auto spaces = layout(std::string(60, ' ') + "X", Json { { "textAlign", "left" } }, Json::array(), 200, 200);
    EXPECT_TRUE(all_zero(spaces.base));

    // The first visible glyph gets no leading spacing, one after leading spaces does.
    Json left { { "textAlign", "left" } };
    Json spaced { { "textAlign", "left" }, { "charSpacing", 20 } };
    EXPECT_EQ(ink(layout("X", spaced).base, 400).left, ink(layout("X", left).base, 400).left);
    // The space before the "X" makes the spacing of 20 take effect once. One pixel of tolerance
    // covers rounding, as ink edges are whole pixels.
    EXPECT_NEAR(ink(layout(" X", spaced).base, 400).left - ink(layout(" X", left).base, 400).left, 20, 1);
}

TEST_F(GlyphLayout, AlignmentKeepsThePadding)
{
    // Taller than the layer: bottom alignment still starts the first line at the padding.
    std::string tall = "A\nB\nC\nD\nE\nF";
    // Six lines at size 40 need far more than 100 pixels. Without a limit on the start, bottom
    // alignment would push the first lines out of the top.
    auto bottom = layout(tall, Json { { "verticalAlign", " BOTTOM " } }, Json::array(), 200, 100);
    auto top = layout(tall, Json { { "verticalAlign", "top" } }, Json::array(), 200, 100);
    EXPECT_EQ(bottom.base, top.base);

    auto right = ink(layout("A", Json { { "textAlign", "right" } }).base, 400);
    auto left = ink(layout("A", Json { { "textAlign", "left" } }).base, 400);
    auto centred = ink(layout("A").base, 400);
    EXPECT_LT(left.left, centred.left);
    EXPECT_LT(centred.left, right.left);
    // Padding 0.18 × 40 = 7.2 at least 4 and 2: the ink starts near it.
    EXPECT_LT(left.left, 12);
    // Mirrors the left check: the 12 pixels are the padding of about 7 plus some room for the
    // blank margin beside the letter's shape.
    EXPECT_GT(right.right, 400 - 12);
}

TEST_F(GlyphLayout, FallbackFontForMissingCharacters)
{
    auto cjk = layout("沃");
    EXPECT_FALSE(ink(cjk.base, 400).empty());
    // A private-use character neither font maps is drawn with the primary's glyph 0 (its box).
    auto missing = layout("\uE0FF");
    EXPECT_FALSE(ink(missing.base, 400).empty());
}

TEST_F(GlyphLayout, RunFieldsMasksAndStrokes)
{
    // The runs cut the text into "ab", " cd efg" and "h"; the remaining " ij" belongs to no run
    // and lands in the unstyled field.
    auto runs = Json::parse(R"([
        {"start": 0, "end": 2, "background": "TRANSPARENT"},
        {"start": 2, "end": 9, "background": "#00ff00"},
        {"start": 9, "end": 10, "strokeWidth": 0}])");
    auto set = layout("ab cd efgh ij", Json { { "strokeWidth", 4 } }, runs, 120, 300);
    ASSERT_EQ(set.runs.size(), 3u);
    // Masks and runs share their index. A run without a visible background keeps its slot with no
    // value, as the first run shows.
    ASSERT_EQ(set.background_masks.size(), 3u);
    EXPECT_FALSE(set.background_masks[0].has_value());
    ASSERT_TRUE(set.background_masks[1].has_value());
    ASSERT_TRUE(set.unstyled.has_value());
    ASSERT_TRUE(set.base_stroke.has_value());

    // The coloured run spans two lines: one box per line, with a gap between them.
    auto& mask = *set.background_masks[1];
    // Marks the rows that have at least one fully covered mask pixel; index / 120 is the row, as
    // the layer is 120 wide.
    std::vector<bool> rows(300, false);
    for (size_t index = 0; index < mask.size(); ++index)
        if (mask[index] == 255)
            rows[index / 120] = true;
    int bands = 0;
    // Counts the rows where a band begins: painted, with an unpainted row above. Rows 10 to 20 and
    // 30 to 40 would count at 10 and 30 and give 2.
    for (int row = 0; row < 300; ++row)
        if (rows[row] && (row == 0 || !rows[row - 1]))
            ++bands;
    EXPECT_EQ(bands, 2);

    // The run with width 0 is absent from the base stroke field: it has no stroke at all.
    auto run_ink = ink(set.runs[2], 120);
    ASSERT_FALSE(run_ink.empty());
    // Inside the letter the stroke field would reach 128 if the run took part in it, as the check
    // on the first run shows.
    for (int y = run_ink.top; y <= run_ink.bottom; ++y)
        for (int x = run_ink.left; x <= run_ink.right; ++x)
            if (set.runs[2][y * 120 + x] >= 128) {
                EXPECT_LT((*set.base_stroke)[y * 120 + x], 128) << x << "," << y;
            }
    // Glyphs of runs without their own stroke stay in it.
    for (size_t index = 0; index < set.runs[0].size(); ++index)
        if (set.runs[0][index] >= 128) {
            EXPECT_GE((*set.base_stroke)[index], 128);
        }
}

TEST_F(GlyphLayout, UnderlinesGoIntoTheirRunsFields)
{
    auto layer = layout("ab", Json { { "underline", true } });
    auto plain = layout("ab");
    EXPECT_NE(layer.base, plain.base);

    auto runs = Json::parse(R"([{"start": 1, "end": 2, "underline": true}])");
    auto set = layout("ab", Json::object(), runs);
    auto run = ink(set.runs[0], 400);
    // A run that sets a colour instead splits the text at the same place, so the underline is the
    // one difference between the two run fields.
    auto without = ink(layout("ab", Json::object(), Json::parse(R"([{"start": 1, "end": 2, "color": "red"}])")).runs[0], 400);
    EXPECT_GT(run.bottom, without.bottom);
    // The letter outside the run keeps its lower edge, so the run's underline has not leaked into
    // the unstyled field.
    EXPECT_EQ(ink(*set.unstyled, 400).bottom, ink(*layout("ab", Json::object(), Json::parse(R"([{"start": 1, "end": 2, "color": "red"}])")).unstyled, 400).bottom);
}

TEST_F(GlyphLayout, CacheEmptiesAfterAJobThatLeavesMoreThan2048Glyphs)
{
    {
        auto cache = native_text_glyph_cache().lock(glyph_cache_poisoned).release_value();
        // Distinct glyph numbers give 2049 separate entries, one more than the limit. The braces
        // end the lock before layout() needs the cache.
        for (uint32_t index = 0; index < 2049; ++index)
            cache->entries[GlyphKey { 1, 1, index, 400, false }] = std::make_shared<const GlyphSdf>();
    }
    layout("A");
    {
        auto cache = native_text_glyph_cache().lock(glyph_cache_poisoned).release_value();
        // Even the "A" just drawn is gone, so the clearing comes after the job and not before it.
        EXPECT_TRUE(cache->entries.empty());
    }
    layout("A");
    auto cache = native_text_glyph_cache().lock(glyph_cache_poisoned).release_value();
    EXPECT_EQ(cache->entries.size(), 1u);
}

TEST_F(GlyphLayout, SpaceHasAnAdvanceButNoField)
{
    auto bytes = read_file(dejavu_sans);
    auto face = FontFace::parse(std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end())).release_value();
    // A cache of its own keeps the entry counts below free of glyphs from other tests.
    GlyphCache cache;
    TextStyle style;
    style.fontSize = 40;
    auto space = rasterize_glyph_sdf(cache, *face, 5, U' ', style);
    EXPECT_EQ(space.width, 0u);
    EXPECT_EQ(space.height, 0u);
    // The margin is reported even for a glyph without pixels.
    EXPECT_EQ(space.margin, 4u);
    EXPECT_GT(space.advance, 5.0f);
    auto letter = rasterize_glyph_sdf(cache, *face, 5, U'H', style);
    style.fontWeight = 700;
    auto bold = rasterize_glyph_sdf(cache, *face, 5, U'H', style);
    style.fontStyle = "italic";
    auto italic = rasterize_glyph_sdf(cache, *face, 5, U'H', style);
    EXPECT_EQ(bold.width, letter.width);
    // The 8 is the margin of 4 above and below. The shear follows from the letter's own height,
    // and the slanted field is wider by that much.
    EXPECT_EQ(italic.width, letter.width + italic_shear(letter.height - 8));
    // The space, the regular, the bold and the bold italic "H": the style object is reused, so the
    // italic one is also bold. Weight and slant are thus part of the key.
    EXPECT_EQ(cache.entries.size(), 4u);
    EXPECT_EQ(rasterize_glyph_sdf(cache, *face, 5, U'H', style).sdf, italic.sdf);
    // The repeated request is answered from the cache and adds no entry.
    EXPECT_EQ(cache.entries.size(), 4u);
}

TEST_F(GlyphLayout, UnknownLayerFontFailsWithTheResolverText)
{
    workspace.add_text("黑体.ttf", "broken");
    // Calls the builder directly, because layout() would set the registered font and report the
    // expected error as a test failure.
    auto result = build_text_layer_sdf("A", parse_text_style(Json::object()), {}, 100, 100);
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().message.starts_with("No usable project font found for native text; tried existing candidates: parse "))
        << result.error().message;
}

}

namespace vorlane::testing {

// A collection gives the face asked for by family name, else its first face.
TEST(FontFaces, CollectionFaceByFamily)
{
    auto text = read_file(noto_sans_cjk);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
    // An empty or unknown family name falls back to the first face, here the JP one; a matching
    // name picks its own face.
    struct Case {
        const char* family;
        const char* face;
    } cases[] = { { "", "Noto Sans CJK JP" }, { "Noto Sans CJK SC", "Noto Sans CJK SC" }, { "No Such Face", "Noto Sans CJK JP" } };
    for (auto& c : cases)
        EXPECT_EQ(native_text::FontFace::parse(bytes, c.family).value()->family_name(), c.face) << c.family;
    // A file with a single face gives that face, whatever family is asked for.
    auto single = read_file(dejavu_sans);
    EXPECT_EQ(native_text::FontFace::parse(std::make_shared<const std::vector<uint8_t>>(single.begin(), single.end()), "Noto Sans CJK SC").value()->family_name(),
        "DejaVu Sans");
}

}
