/*
 * Checks how composition JSON becomes canvas sizes, pixel rectangles and snapshot records, and how
 * the preview and export sides of one record are then compared. Whole compositions go through
 * native_text_snapshot_records, while the comparison test builds its record by hand and varies
 * copies of it. The issue list has to be computed before snapshot_audit_document, which takes it
 * as an argument, whereas layer_snapshot_audit needs just the record and a key. Several
 * expectations compare dumped JSON text, so the number type (0 or 0.0) matters as much as the
 * value.
 */
#include <commands/one_sentence_native_text/snapshot_audit.h>
#include <gtest/gtest.h>

namespace vorlane::testing {

using namespace native_text;

TEST(SnapshotAudit, CanvasSizeRectanglesAndRotations)
{
    // Each side is settled on its own: a number is rounded and held in range (4 becomes 16, 9000
    // becomes 7680, 5000 becomes 4320), while a missing or non-numeric side takes its default, so
    // the text "720" gives 1080.
    struct {
        const char* composition;
        uint32_t width;
        uint32_t height;
    } canvases[] = {
        { "{}", 1920, 1080 },
        { R"({"canvas":{"width":4,"height":5000}})", 16, 4320 },
        { R"({"canvas":{"width":9000,"height":"720"}})", 7680, 1080 },
        { R"({"canvas":{"width":1919.5,"height":719.4}})", 1920, 719 },
    };
    for (auto& c : canvases)
        EXPECT_EQ(composition_canvas_size(Json::parse(c.composition)), std::make_pair(c.width, c.height)) << c.composition;

    auto canvas = Json::parse(R"({"canvas":{"width":1920,"height":1080}})");
    // Percentages refer to the matching canvas side: 10% is 192 across but 108 down. Halves round
    // away from zero (-3.5 to -4, 2.5 to 3), sizes never drop below 16, and values beyond the
    // integer range stop at its limits instead of wrapping. The unit is matched without regard to
    // case, and the text "7" counts as absent, giving 0.
    struct {
        const char* layer;
        RectPx rect;
    } rects[] = {
        { "{}", { 0, 0, 320, 120 } },
        { R"({"rect":{"unit":"%","x":10,"y":10,"width":50,"height":20}})", { 192, 108, 960, 216 } },
        { R"({"rect":{"x":-3.5,"y":2.5,"width":1,"height":16.4}})", { -4, 3, 16, 16 } },
        { R"({"rect":{"unit":"PX","x":10,"y":"7","width":100,"height":50}})", { 10, 0, 100, 50 } },
        { R"({"rect":{"x":1e12,"y":-1e12,"width":1e12,"height":-5}})", { 2147483647, -2147483648, 4294967295u, 16 } },
    };
    for (auto& c : rects) {
        auto rect = layer_rect_px(canvas, Json::parse(c.layer));
        // Tying the fields compares all four at once, and the layer text identifies the failing
        // row.
        EXPECT_EQ(std::tie(rect.x, rect.y, rect.width, rect.height), std::tie(c.rect.x, c.rect.y, c.rect.width, c.rect.height)) << c.layer;
    }

    EXPECT_EQ(normalized_rect_rotate(Json::parse(R"({"rect":{"rotate":-90}})")), 270);
    // Rounding comes after wrapping, so 359.6 gives 360 and not 0; callers can meet both values
    // for the same direction.
    EXPECT_EQ(normalized_rect_rotate(Json::parse(R"({"rect":{"rotate":359.6}})")), 360);
    EXPECT_EQ(normalized_rect_rotate(Json::parse(R"({"rect":{"rotate":725}})")), 5);
    EXPECT_EQ(normalized_rect_rotate(Json::object()), 0);
    // The difference is taken the short way round the circle: 350 to 10 is 20, not 340. That also
    // makes 0 and 360 equal, which the rounding above relies on.
    EXPECT_EQ(rotate_delta(350, 10), 20);
    EXPECT_EQ(rotate_delta(0, 360), 0);
    EXPECT_EQ(rotate_delta(-30, 330), 0);
    // The path is a JSON pointer, with array elements addressed by index. A value that is not a
    // number yields the fallback, as the text "3" does on the next line.
    EXPECT_EQ(json_number_at(Json::parse(R"({"a":{"b":[1,2.5]}})"), "/a/b/1", 0), 2.5);
    EXPECT_EQ(json_number_at(Json::parse(R"({"a":{"b":"3"}})"), "/a/b", 7), 7);
}

TEST(SnapshotAudit, RecordsComeFromTextLayersOrTheNativeTimelineLayers)
{
    // An empty `textLayers` falls back to the timeline; hidden, non-native and decorative layers give nothing.
    auto composition = Json::parse(R"({
        "textLayers": [],
        "timelineLayers": [
            {"id": "z5", "textRenderMode": "native", "content": "five", "style": {"zIndex": 5}},
            {"id": "hidden", "textRenderMode": "native", "visible": false},
            {"id": "html", "textRenderMode": "html"},
            {"id": "deco", "textRenderMode": "native", "textLayerKind": "decorative"},
            {"id": "z2a", "textRenderMode": "native", "resolvedText": "two", "style": {"zIndex": 2}, "start": -1, "end": 0},
            {"id": "z2b", "textRenderMode": "native", "style": {"zIndex": 2}}
        ]})");
    auto records = native_text_snapshot_records(composition);
    ASSERT_EQ(records.size(), 3u);
    // Records are sorted by zIndex, and the two layers at 2 keep their timeline order, so the sort
    // must be stable.
    EXPECT_EQ(records[0].id, "z2a");
    EXPECT_EQ(records[1].id, "z2b");
    EXPECT_EQ(records[2].id, "z5");
    EXPECT_EQ(records[0].resolvedText, "two");
    EXPECT_EQ(records[1].resolvedText, "普通文字");
    EXPECT_EQ(records[2].resolvedText, "five");
    // The negative start is raised to 0 and the end to 0.01, so the record still has a positive
    // duration. Without an end, the layer below gets 5.
    EXPECT_EQ(records[0].start, 0);
    EXPECT_EQ(records[0].end, 0.01);
    EXPECT_EQ(records[1].end, 5);

    // A layer without snapshots gets a computed hash that stands for all three, and no issue.
    auto& plain = records[2];
    EXPECT_TRUE(plain.snapshotHash.starts_with("fnv64_")) << plain.snapshotHash;
    // Six characters of prefix plus sixteen hexadecimal digits.
    EXPECT_EQ(plain.snapshotHash.size(), 22u);
    EXPECT_EQ(plain.previewSnapshotHash, plain.snapshotHash);
    EXPECT_EQ(plain.exportSnapshotHash, plain.snapshotHash);
    EXPECT_TRUE(snapshot_consistency_issues(plain).empty());
    auto drift = snapshot_drift_diagnostics(plain);
    EXPECT_EQ(drift["hashEqual"], true);
    // With no preview snapshot there is nothing to compare: the preview rectangle is null and the
    // deltas stay zero, rather than being measured against an empty rectangle.
    EXPECT_TRUE(drift["previewRectPx"].is_null());
    EXPECT_EQ(drift["maxRectPxDelta"], 0.0);
    EXPECT_EQ(drift["zIndexDelta"], 0.0);
    EXPECT_EQ(drift["exportRectPx"].dump(), R"({"height":120,"rotate":0.0,"width":320,"x":0,"y":0})");
    // The hash covers id, text, rectangle, rotation, order and style: moving the layer changes it.
    auto moved = composition;
    // Timeline element 0 is the layer with zIndex 5, which sorting puts last, hence index 2 below.
    moved["timelineLayers"][0]["rect"] = { { "x", 1 } };
    EXPECT_NE(native_text_snapshot_records(moved)[2].snapshotHash, plain.snapshotHash);

    // A non-empty `textLayers` wins over the timeline, every element a record.
    auto with_text_layers = Json::parse(R"({
        "canvas": {"width": 1000, "height": 500},
        "textLayers": [
            {"id": "own", "sourceLayerId": "src", "text": "T", "zIndex": 3, "timing": {"start": 1, "end": 2}, "start": 9,
             "rect": {"unit": "%", "x": 10, "y": 10, "width": 10, "height": 10}, "rectPx": {"x": 7.4, "width": 4},
             "transform": {"rotate": -45}, "snapshotHash": "h1", "exportSnapshotHash": "h2"},
            {"content": 42}
        ],
        "timelineLayers": [{"id": "ignored", "textRenderMode": "native"}]})");
    // This assignment replaces the elements that plain refers to, so plain must not be used from
    // here on.
    records = native_text_snapshot_records(with_text_layers);
    ASSERT_EQ(records.size(), 2u);
    auto& own = records[1];
    EXPECT_EQ(own.id, "src");
    EXPECT_EQ(own.resolvedText, "T");
    // Fields of rectPx win one by one: x is 7.4 rounded and width 4 is raised to 16, while y and
    // height come from rect as 10% of 500.
    EXPECT_EQ(std::tie(own.x, own.y, own.width, own.height), std::make_tuple(7, 50, 16u, 50u));
    EXPECT_EQ(own.rotate, 315);
    EXPECT_EQ(own.start, 1);
    EXPECT_EQ(own.end, 2);
    // A missing preview hash takes over snapshotHash, while the export hash that was given is
    // kept.
    EXPECT_EQ(own.previewSnapshotHash, "h1");
    EXPECT_EQ(own.exportSnapshotHash, "h2");
    EXPECT_EQ(records[0].id, "");
    EXPECT_EQ(records[0].resolvedText, "普通文字");
    // No hash is computed for an element of textLayers that lacks one, unlike for a timeline
    // layer.
    EXPECT_EQ(records[0].snapshotHash, "");
}

TEST(SnapshotAudit, IssuesDriftAndDocuments)
{
    NativeTextSnapshotRecord record;
    record.id = "a";
    record.resolvedText = "hello";
    record.snapshotHash = "s";
    record.previewSnapshotHash = "s";
    record.exportSnapshotHash = "s";
    record.x = 100;
    record.y = 20;
    record.width = 300;
    record.height = 80;
    record.rotate = 10;
    record.zIndex = 2;
    record.style = Json { { "fontId", "noto" }, { "color", "#fff" } };
    // The preview names only x and rotate in rectPx; the sides it leaves out are taken from the
    // record and so cannot differ.
    record.previewSnapshot = Json { { "resolvedText", "hello" }, { "rectPx", { { "x", 100.4 }, { "rotate", 10 } } }, { "zIndex", 2.005 },
        { "fontId", "noto" }, { "style", { { "color", "#fff" }, { "fontId", "noto" } } }, { "rect", { { "x", 1 } } } };
    // Rounded rectangle, equal rotation and order, same style in another key order: nothing to report.
    EXPECT_TRUE(snapshot_consistency_issues(record).empty());
    auto drift = snapshot_drift_diagnostics(record);
    // Drift is measured on the unrounded values, so 100.4 against 100 shows here although the
    // issue list ignores it.
    EXPECT_GE(drift["maxRectPxDelta"].get<double>(), 0.4);
    EXPECT_NEAR(drift["zIndexDelta"].get<double>(), 0.005, 1e-9);
    EXPECT_EQ(drift["previewRectPx"]["x"], 100.4);

    auto changed = record;
    changed.exportSnapshotHash = "e";
    changed.previewSnapshotHash = "p";
    changed.previewSnapshot = Json { { "resolvedText", "bye" }, { "rectPx", { { "x", 90 }, { "width", 301 } } }, { "transform", { { "rotate", 25 } } },
        { "zIndex", 3 }, { "style", { { "color", "#000" } } } };
    changed.style = Json { { "color", "#fff" } };
    // The issues come in a fixed order. The preview's missing y and height are filled from the
    // record, and the export font is the default because the changed style has no fontId.
    EXPECT_EQ(snapshot_consistency_issues(changed), (std::vector<std::string> {
                                                        "exportSnapshotHash mismatch: export='e' textLayerSnapshot='s'",
                                                        "snapshotHash mismatch: textLayerSnapshot='s' previewSnapshot='p'",
                                                        "resolvedText mismatch: preview='bye' export='hello'",
                                                        "rectPx mismatch: preview=(90, 20, 301, 80) export=(100, 20, 300, 80)",
                                                        "rotate mismatch: preview=25 export=10",
                                                        "zIndex mismatch: preview=3 export=2",
                                                        "fontId mismatch: preview='' export='vezaza-sans-cn'",
                                                        "style mismatch between preview snapshot and export snapshot",
                                                    }));
    EXPECT_EQ(snapshot_drift_diagnostics(changed)["hashEqual"], false);
    // Rotation counts towards the maximum: x differs by 10, width by 1 and rotation by 15.
    EXPECT_EQ(snapshot_drift_diagnostics(changed)["maxRectPxDelta"], 15.0);

    // Hashes agree, text does not: the diagnostics say equal, the document does not.
    auto text_only = record;
    text_only.previewSnapshot["resolvedText"] = "other";
    auto issues = snapshot_consistency_issues(text_only);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(snapshot_drift_diagnostics(text_only)["hashEqual"], true);
    auto document = snapshot_audit_document(text_only, issues);
    // The document calls the sides equal only if the issue list is empty too.
    EXPECT_EQ(document["hashEqual"], false);
    EXPECT_EQ(document["schema"], "vorlane-native-text-snapshot-audit-v1");
    EXPECT_EQ(document["fontId"], "noto");
    EXPECT_EQ(document["fontFamily"], "黑体");
    EXPECT_EQ(document["rect"].dump(), R"({"x":1})");
    // rectPx is the record's own rectangle, so x is 100 and not the preview's 100.4, whereas rect
    // above comes from the preview.
    EXPECT_EQ(document["rectPx"].dump(), R"({"height":80,"rotate":10.0,"width":300,"x":100,"y":20})");
    EXPECT_EQ(document["hashes"].dump(), R"({"export":"s","preview":"s","textLayer":"s"})");

    auto audit = layer_snapshot_audit(text_only, "key-1");
    // Iteration follows the JSON object's sorted keys, so the list below pins the exact set of
    // fields; adding one to the audit means adding it here in alphabetical position.
    std::vector<std::string> keys;
    for (auto it = audit.begin(); it != audit.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "consistencyIssues", "driftDiagnostics", "end", "exportSnapshotHash", "fontFamily", "fontId", "hashes",
                        "id", "previewSnapshot", "previewSnapshotHash", "rect", "rectPx", "resolvedText", "rotate", "snapshotAudit", "snapshotHash",
                        "start", "style", "textTransformState", "textureKey", "zIndex" }));
    EXPECT_EQ(audit["textureKey"], "key-1");
    EXPECT_EQ(audit["snapshotAudit"], document);
}

}
