/*
 * Checks how layer and run JSON is turned into styles, colours and layer classes. A layer's style
 * object goes through parse_text_style, a run entry through parse_text_run, and apply_run_style
 * lays the run's overrides over the layer's style. The later tests cover the text scanners and
 * hashes beneath this, then the sorting of layers into ordinary and studio text and the collection
 * of their ids. Most cases sit in tables with one input and its expected result per row, so a new
 * edge case is usually a new row.
 */
#include <commands/one_sentence_native_text/color_util.h>
#include <commands/one_sentence_native_text/layer_records.h>
#include <commands/one_sentence_native_text/text_style.h>
#include <gtest/gtest.h>

namespace vorlane::testing {

using namespace native_text;

TEST(TextStyle, AbsentNullOrNonObjectStylesGiveTheDefaults)
{
    TextStyle defaults;
    for (auto text : { "null", "[]", "\"bold\"", "12", "{}" }) {
        auto style = Json::parse(text);
        EXPECT_EQ(parse_text_style(style), defaults) << text;
    }
    EXPECT_EQ(parse_text_style(nullptr), defaults);
    // The defaults are spelled out because comparing with a default-built TextStyle alone would
    // not notice a changed default; the tables below expect these values for unreadable input.
    EXPECT_EQ(defaults.fontFamily, "黑体");
    EXPECT_EQ(defaults.fontSize, 100);
    EXPECT_EQ(defaults.color, "#ffffff");
    EXPECT_EQ(defaults.textAlign, "center");
    EXPECT_EQ(defaults.strokeWidth, 0);
}

TEST(TextStyle, NumbersAreClampedAndWeightsMustBeIntegers)
{
    // Out of range and unreadable are different cases. A size of 4 or 900 is moved to the nearest
    // limit, 8 or 512, while the text "40" leaves the default 100. Likewise weight 50 rises to
    // 100, but a fraction, a text or a negative number gives 400.
    struct Case {
        const char* style;
        float font_size;
        uint16_t weight;
    } cases[] = {
        { R"({"fontSize": 4})", 8, 400 },
        { R"({"fontSize": 900})", 512, 400 },
        { R"({"fontSize": "40"})", 100, 400 },
        { R"({"fontWeight": 50})", 100, 100 },
        { R"({"fontWeight": 700.5})", 100, 400 },
        { R"({"fontWeight": "700"})", 100, 400 },
        { R"({"fontWeight": -700})", 100, 400 },
        { R"({"fontWeight": 1200})", 100, 1000 },
        { R"({"fontWeight": 700})", 100, 700 },
    };
    for (auto& c : cases) {
        auto style = parse_text_style(Json::parse(c.style));
        EXPECT_EQ(style.fontSize, c.font_size) << c.style;
        EXPECT_EQ(style.fontWeight, c.weight) << c.style;
    }
    auto style = parse_text_style(Json::parse(
        R"({"opacity": 2, "lineHeight": 0.1, "radius": -3, "strokeWidth": 200, "shadowBlur": 500, "glowRadius": 999, "glowIntensity": 9, "charSpacing": -4, "underline": "true"})"));
    EXPECT_EQ(style.opacity, 1);
    EXPECT_FLOAT_EQ(style.lineHeight, 0.7f);
    EXPECT_EQ(style.radius, 0);
    EXPECT_EQ(style.strokeWidth, 96);
    EXPECT_EQ(style.shadowBlur, 128);
    EXPECT_EQ(style.glowRadius, 160);
    EXPECT_EQ(style.glowIntensity, 2);
    // Character spacing may be negative, unlike the radius, which stops at 0.
    EXPECT_EQ(style.charSpacing, -4);
    // A layer's underline must be a real boolean; the text "true" is accepted only in runs.
    EXPECT_FALSE(style.underline);

    // Numbers far beyond any canvas are bounded before anything is cast or
    // sized from them.
    auto huge = parse_text_style(Json::parse(
        R"({"shadowOffsetX": 1e300, "shadowOffsetY": -3e9, "strokeWidth": 3e9, "glowRadius": 1e308, "charSpacing": 1e30, "radius": 1e300, "shadowBlur": 1e300})"));
    EXPECT_EQ(huge.shadowOffsetX, 2048);
    EXPECT_EQ(huge.shadowOffsetY, -2048);
    EXPECT_EQ(huge.strokeWidth, 96);
    EXPECT_EQ(huge.glowRadius, 160);
    EXPECT_EQ(huge.charSpacing, 2048);
    EXPECT_EQ(huge.radius, 2048);
    EXPECT_EQ(huge.shadowBlur, 128);
    // Offsets read from the shorthand text pass through the same limits of 2048 either way as the
    // separate fields.
    auto shorthand = parse_text_style(Json::parse(R"({"shadow": "999999999999 -999999999999 4px #000"})"));
    EXPECT_EQ(shorthand.shadowOffsetX, 2048);
    EXPECT_EQ(shorthand.shadowOffsetY, -2048);
}

TEST(TextStyle, PresetsFillOnlyZeroValuesAndCompareExactly)
{
    // The preset leaves the layer's stroke width of 3 alone, but fills the glow radius, which is
    // still zero, and the colours that were not given.
    auto glow = parse_text_style(Json::parse(R"({"textEffectPreset": "glow", "strokeWidth": 3})"));
    EXPECT_EQ(glow.strokeWidth, 3);
    EXPECT_EQ(glow.glowRadius, 24);
    EXPECT_FLOAT_EQ(glow.glowIntensity, 0.85f);
    EXPECT_EQ(glow.strokeColor, "#00e5ff");
    EXPECT_EQ(glow.glowColor, "#00f5ff");

    // Preset names are matched with case, so "Glow" is unknown and changes nothing here.
    EXPECT_EQ(parse_text_style(Json::parse(R"({"textEffectPreset": "Glow"})")).glowRadius, 0);
    // Width and colour are filled separately: the width comes from the preset while the layer
    // keeps its own "#222".
    auto outline = parse_text_style(Json::parse(R"({"textEffectPreset": "blue_outline", "strokeColor": "#222"})"));
    EXPECT_EQ(outline.strokeWidth, 10);
    EXPECT_EQ(outline.strokeColor, "#222");
    EXPECT_EQ(parse_text_style(Json::parse(R"({"textEffectPreset": "caption"})")).strokeWidth, 5);
    EXPECT_EQ(parse_text_style(Json::parse(R"({"textEffectPreset": "clean"})")).strokeWidth, 0);
}

TEST(TextStyle, ShadowShorthand)
{
    // At least two lengths are needed for the shorthand to take effect, so "5px" is ignored just
    // like "none". When it does apply, a missing blur becomes 0 and does not fall back to the
    // separate shadowBlur. Commas inside rgba() stay part of the colour, but a trailing one is
    // dropped.
    struct Case {
        const char* shadow;
        float x, y, blur;
        const char* colour;
    } cases[] = {
        { "0 0 12px #ff3366", 0, 0, 12, "#ff3366" },
        { "2px 3px rgba(0, 0, 0, 0.5)", 2, 3, 0, "rgba(0, 0, 0, 0.5)" },
        { "1px 2px 4px RGB(10,20,30)", 1, 2, 4, "RGB(10,20,30)" },
        { "4px 4px 6px #abcdef,", 4, 4, 6, "#abcdef" },
        { "none", 7, 8, 9, "rgba(0,0,0,0.45)" },
        { "  TRANSPARENT ", 7, 8, 9, "rgba(0,0,0,0.45)" },
        { "5px", 7, 8, 9, "rgba(0,0,0,0.45)" },
    };
    for (auto& c : cases) {
        // The separate fields hold 7, 8 and 9, values no shorthand row uses for the same field, so
        // the result shows which source won.
        Json style { { "shadow", c.shadow }, { "shadowOffsetX", 7 }, { "shadowOffsetY", 8 }, { "shadowBlur", 9 } };
        auto parsed = parse_text_style(style);
        SCOPED_TRACE(c.shadow);
        EXPECT_EQ(parsed.shadowOffsetX, c.x);
        EXPECT_EQ(parsed.shadowOffsetY, c.y);
        EXPECT_EQ(parsed.shadowBlur, c.blur);
        EXPECT_EQ(parsed.shadowColor, c.colour);
    }
}

TEST(TextStyle, RunOverridesMergeIntoTheLayerStyle)
{
    TextStyle base;
    base.strokeWidth = 4;
    TextRun empty { 0, 3 };
    // A run with only a range overrides nothing, so the merged style must equal the layer's in
    // every compared field.
    EXPECT_EQ(apply_run_style(base, empty), base);

    TextRun run { 0, 3 };
    run.color = "  #ff0000 ";
    // A blank colour is no override and the layer's stroke colour survives, whereas the blank
    // background further down does replace the layer's value.
    run.strokeColor = "   ";
    run.fontStyle = " ITALIC ";
    run.strokeWidth = 200;
    // Size and weight set directly on a run are limited again during the merge: 600 becomes 512
    // and weight 40 becomes 100. This holds even for runs that did not come from the parser.
    run.fontSize = 600;
    run.fontWeight = 40;
    run.background = "  ";
    run.underline = true;
    auto merged = apply_run_style(base, run);
    EXPECT_EQ(merged.color, "#ff0000");
    EXPECT_EQ(merged.strokeColor, base.strokeColor);
    EXPECT_EQ(merged.fontStyle, "italic");
    EXPECT_EQ(merged.strokeWidth, 200); // a run may go past the layer's 96
    EXPECT_EQ(merged.fontSize, 512);
    EXPECT_EQ(merged.fontWeight, 100);
    EXPECT_EQ(merged.background, ""); // stored trimmed, even when empty
    EXPECT_TRUE(merged.underline);
    EXPECT_EQ(merged.opacity, base.opacity);
}

TEST(TextRuns, ParseOneEntry)
{
    // An entry is kept only with a non-empty range of non-negative integers and at least one
    // usable override, so 0.0 is refused as a start. A blank colour in the style object still
    // hides the entry's own "red", which leaves that row with no override. The last row is the one
    // that must be kept.
    struct Case {
        const char* entry;
        bool kept;
    } dropped[] = {
        { R"({"start": 5, "end": 5, "color": "red"})", false },
        { R"({"start": 0, "end": 3})", false },
        { R"({"start": 0, "end": 3, "style": {"color": "  "}, "color": "red"})", false },
        { R"({"start": 0.0, "end": 3, "color": "red"})", false },
        { R"({"start": "0", "end": 3, "color": "red"})", false },
        { R"({"start": -1, "end": 3, "color": "red"})", false },
        { R"({"end": 3, "color": "red"})", false },
        { R"([0, 3])", false },
        { R"({"start": 0, "end": 3, "fontStyle": "oblique"})", false },
        { R"({"start": 0, "end": 3, "color": "red"})", true },
    };
    for (auto& c : dropped)
        EXPECT_EQ(parse_text_run(Json::parse(c.entry)).has_value(), c.kept) << c.entry;

    // value() throws if the entry was dropped, so each use of this helper also checks that the run
    // was kept.
    auto run = [](const char* text) { return parse_text_run(Json::parse(text)).value(); };
    // Unlike a layer's style, a run accepts numbers written as text, with a plus sign or
    // surrounding spaces.
    EXPECT_EQ(run(R"({"start":0,"end":3,"fontWeight":"+700"})").fontWeight, 700);
    EXPECT_EQ(run(R"({"start":0,"end":3,"fontWeight":50})").fontWeight, 100);
    EXPECT_EQ(run(R"({"start":0,"end":3,"fontWeight":1500})").fontWeight, 1000);
    // The fractional weight is unreadable and there is no other override, so the whole run
    // disappears.
    EXPECT_FALSE(parse_text_run(Json::parse(R"({"start":0,"end":3,"fontWeight":700.5})")).has_value());
    EXPECT_TRUE(run(R"({"start":0,"end":3,"style":{"underline":"TRUE"}})").underline.value());
    EXPECT_FALSE(run(R"({"start":0,"end":3,"style":{"underline":"yes"},"underline":false})").underline.value());
    EXPECT_EQ(run(R"({"start":0,"end":3,"fontStyle":"  Italic  "})").fontStyle, "italic");
    // A negative width is raised to 0 but remains an override, so the run can switch off the
    // layer's stroke.
    EXPECT_EQ(run(R"({"start":0,"end":3,"strokeWidth":-3})").strokeWidth, 0);
    EXPECT_EQ(run(R"({"start":0,"end":3,"fontSize":4})").fontSize, 8);
    EXPECT_EQ(run(R"({"start":0,"end":3,"fontSize":" 600 "})").fontSize, 512);
    // The style object is read first; a non-text value there lets the entry's text through.
    auto both = run(R"({"start":2,"end":9,"style":{"color":"#00ff00","fontId":7},"color":"#ff0000","fontId":" outfit "})");
    EXPECT_EQ(both.start, 2u);
    EXPECT_EQ(both.end, 9u);
    EXPECT_EQ(both.color, "#00ff00");
    EXPECT_EQ(both.fontId, "outfit");
    // A weight key present in the style decides, even when it cannot be read.
    EXPECT_FALSE(run(R"({"start":0,"end":3,"style":{"fontWeight":"bold"},"fontWeight":700,"color":"red"})").fontWeight.has_value());

    // Bad entries are skipped without ending the list: the number 7 and the reversed range from 3
    // to 1 fall out, so the fourth entry becomes parsed[1].
    auto runs = Json::parse(R"([{"start":0,"end":2,"color":"red"}, 7, {"start":3,"end":1,"color":"red"}, {"start":4,"end":6,"underline":true}])");
    auto parsed = parse_text_runs(&runs);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1].start, 4u);
    Json object = Json::object();
    EXPECT_TRUE(parse_text_runs(&object).empty());
    EXPECT_TRUE(parse_text_runs(nullptr).empty());
}

TEST(Colors, ParseColor)
{
    // Hex text is read by length after its leading hashes are removed, and an unusable length such
    // as five digits gives opaque white. A pair of non-digits counts as 255, so "#zz0000" is red.
    // In rgba() the channels run to 255 but alpha to 1, and larger values are cut: 300 and 4 both
    // become 1.
    struct Case {
        const char* text;
        Rgba colour;
    } cases[] = {
        { "#FFF", { 1, 1, 1, 1 } },
        { "#ff000080", { 1, 0, 0, 128 / 255.0f } },
        { "rgba(255, 0, 0, 0.5)", { 1, 0, 0, 0.5f } },
        { "rgb(300, 0, 0)", { 1, 0, 0, 1 } },
        { "rgb(1,2)", { 1, 1, 1, 1 } },        // read as hex "rgb(1,2)": eight bytes of non-digits
        { "", { 1, 1, 1, 1 } },
        { "  NONE  ", { 0, 0, 0, 0 } },
        { "transparent", { 0, 0, 0, 0 } },
        { "##00ff00", { 0, 1, 0, 1 } },
        { "#zz0000", { 1, 0, 0, 1 } },
        { "#12345", { 1, 1, 1, 1 } },
        { "rgba(10, 20, 30, 4)", { 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1 } },
    };
    for (auto& c : cases) {
        auto colour = parse_color(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(colour.red, c.colour.red);
        EXPECT_FLOAT_EQ(colour.green, c.colour.green);
        EXPECT_FLOAT_EQ(colour.blue, c.colour.blue);
        EXPECT_FLOAT_EQ(colour.alpha, c.colour.alpha);
    }
}

TEST(Colors, ScanNumbersAndTags)
{
    // A stretch of digits, signs and dots is taken as one candidate and dropped if it is not a
    // number as a whole, so "1-2" gives neither 1 nor 2, and ".." gives nothing.
    EXPECT_EQ(scan_numbers("2px -3.5px 1-2 .. 0.5"), (std::vector<float> { 2, -3.5f, 0.5f }));
    // The letter e ends a number, so there is no exponent form: this reads as 4 and then 2, not
    // 400.
    EXPECT_EQ(scan_numbers("+4e2"), (std::vector<float> { 4, 2 }));
    EXPECT_TRUE(scan_numbers("").empty());
    // Empty text leaves the FNV-1a starting value unchanged.
    EXPECT_EQ(fnv64_tag(""), "fnv64_cbf29ce484222325");
    EXPECT_EQ(fnv64_tag("a"), "fnv64_af63dc4c8601ec8c");
    // Hashing two pieces in turn must equal hashing them joined, so a caller can avoid building
    // the combined text.
    EXPECT_EQ(fnv1a64_pair("fo", "o"), fnv1a64("foo"));
}

TEST(LayerRecords, Classification)
{
    // No row is both ordinary and studio. Only the boolean false hides a layer; the text "no" does
    // not. A textLayerKind that is not text is ignored, while textRenderMode is compared with
    // case. Studio layers must be of type text or subtitle and carry some studio mark: an effect
    // object counts even when empty, but an effect given as text or another schema version does
    // not.
    struct Case {
        const char* layer;
        bool ordinary;
        bool studio;
    } cases[] = {
        { R"({"textRenderMode": "native"})", true, false },
        { R"({"textRenderMode": "native", "visible": "no"})", true, false },
        { R"({"textRenderMode": "native", "visible": false})", false, false },
        { R"({"textRenderMode": "native", "textLayerKind": "studio", "type": "text"})", false, true },
        { R"({"textRenderMode": "native", "textLayerKind": "decorative"})", false, false },
        { R"({"textRenderMode": "native", "textLayerKind": 3})", true, false },
        { R"({"textRenderMode": "Native"})", false, false },
        { R"({"type": "subtitle", "studioTextEffect": {}})", false, true },
        { R"({"type": "image", "textLayerKind": "studio"})", false, false },
        { R"({"type": "text", "renderMode": "studio-raster"})", false, true },
        { R"({"type": "text", "studioTextLayer": {"schemaVersion": "vorlane-studio-text-layer-v1"}})", false, true },
        { R"({"type": "text", "studioTextLayer": {"schemaVersion": "vorlane-studio-text-layer-v2"}})", false, false },
        { R"({"type": "text", "style": {"studioTextEffect": {"preset": "x"}}})", false, true },
        { R"({"type": "text", "style": {"studioTextEffect": "x"}})", false, false },
        { R"({"type": "text", "textLayerKind": "studio", "visible": false})", false, false },
    };
    for (auto& c : cases) {
        auto layer = Json::parse(c.layer);
        EXPECT_EQ(is_ordinary_native_text_layer(layer), c.ordinary) << c.layer;
        EXPECT_EQ(is_studio_text_layer(layer), c.studio) << c.layer;
    }

    auto composition = Json::parse(R"({"timelineLayers": [
        {"id": "a", "textRenderMode": "native"}, {"id": "b"}, {"id": "c", "textRenderMode": "native", "visible": true}]})");
    // Layer "b" has no render mode and is left out; the rest keep their timeline order.
    auto layers = native_text_layers(composition);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]["id"], "a");
    EXPECT_EQ(layers[1]["id"], "c");
    EXPECT_TRUE(native_text_layers(Json::parse(R"({"timelineLayers": {}})")).empty());
}

TEST(LayerRecords, IdsAndNumbers)
{
    std::vector<Json> studio { Json::object(), Json { { "id", 5 } }, Json { { "id", "s1" } }, Json { { "id", "s2" } } };
    // Each layer without a text id is reported under the placeholder, without merging duplicates,
    // so the result still shows how many are affected. "s1" is absent because it is in the set of
    // known ids.
    EXPECT_EQ(missing_studio_layer_ids(studio, { "s1" }),
        (std::vector<std::string> { "unknown-studio-text-layer", "unknown-studio-text-layer", "s2" }));

    // One asset can contribute several ids: " L1 " is trimmed and "A" is added beside it. Blank
    // texts, numbers and elements that are not objects are skipped.
    auto assets = Json::parse(R"([{"layerId": " L1 ", "sourceLayerId": "", "id": "A", "assetId": 3}, "x", {"assetId": "  "}])");
    EXPECT_EQ(collect_bridge_layer_ids(&assets), (std::set<std::string> { "A", "L1" }));
    auto object = Json::object();
    EXPECT_TRUE(collect_bridge_layer_ids(&object).empty());
    EXPECT_TRUE(collect_bridge_layer_ids(nullptr).empty());

    auto rect = Json::parse(R"({"x": "12", "y": 4.5, "width": 10})");
    // The text "12" is not converted, so the fallback is returned; a container that is not an
    // object behaves the same way.
    EXPECT_EQ(json_number_or(rect, "x", 0), 0);
    EXPECT_EQ(json_number_or(rect, "y", 0), 4.5);
    EXPECT_EQ(json_number_or(rect, "height", 120), 120);
    EXPECT_EQ(json_number_or(Json::array(), "width", 320), 320);

    PreparedNativeLayer layer;
    layer.layer.id = "a";
    layer.layer.style = Json { { "opacity", 0.5 } };
    layer.texture = { 1, 1, { 1, 2, 3, 4 } };
    // The copy must own its style and pixels: changing either one there may not reach the
    // original.
    auto copy = layer;
    copy.layer.style["opacity"] = 1;
    copy.texture.pixels[0] = 9;
    EXPECT_EQ(layer.layer.style["opacity"], 0.5);
    EXPECT_EQ(layer.texture.pixels[0], 1);
}

}
