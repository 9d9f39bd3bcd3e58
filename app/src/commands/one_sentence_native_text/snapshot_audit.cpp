/*
 * Turns a composition's JSON into one flat record per native text layer and compares each record
 * with the preview snapshot it carries. A record is built either from a textLayers element or from
 * a timeline layer; both paths fill geometry, timing, text, style and hashes with defaults, so
 * later steps need not check for missing members. The finished record then feeds the issue list,
 * the drift figures and the audit documents, or becomes a layer for the compositor. The issue list
 * tolerates rounding, whereas the drift figures keep the raw differences. Nothing is shared
 * between calls except constants, and the records own copies of the JSON they keep.
 */
#include "snapshot_audit.h"

#include "color_util.h"
#include "json_order.h"
#include "layer_records.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace vorlane::native_text {

// These fill in for members a layer leaves out. The resolved text also goes into the computed
// snapshot hash, so changing that default changes the hash of timeline layers that have no text.
static constexpr const char* default_font_id = "vezaza-sans-cn";
static constexpr const char* default_font_family = "黑体";
static constexpr const char* default_resolved_text = "普通文字";

// The 16 is the smallest side a rect may have, so a width of 3.2 becomes 16 while 99.6 becomes
// 100.
static uint32_t round_to_side(double value) { return round_to_u32(value, 16); }

double json_number_at(const Json& value, std::string_view pointer, double fallback)
{
    return json_number(json_at(value, pointer)).value_or(fallback);
}

static std::optional<std::string> text_at(const Json& value, std::string_view pointer) { return json_text(json_at(value, pointer)); }

// An empty string counts as absent here, so that a search through several hash locations moves on
// to the next one instead of stopping at a blank.
static std::optional<std::string> non_empty_text_at(const Json& value, std::string_view pointer)
{
    auto text = text_at(value, pointer);
    if (text && text->empty())
        return std::nullopt;
    return text;
}

// Returns a copy, with an explicit null for a missing member. The audit documents can then keep
// the same set of keys whatever the layer contained.
static Json member_or_null(const Json& object, std::string_view key)
{
    auto* value = json_member(object, key);
    return value ? *value : Json(nullptr);
}

PreparedNativeLayer prepared_layer_from_record(const NativeTextSnapshotRecord& record, const Json& source)
{
    PreparedNativeLayer prepared;
    auto& layer = prepared.layer;
    layer.id = record.id;
    layer.text = record.resolvedText;
    layer.snapshotHash = record.snapshotHash;
    layer.previewSnapshotHash = record.previewSnapshotHash;
    layer.exportSnapshotHash = record.exportSnapshotHash;
    // The record may hold a null style, which the audit reports as it is; the layer gets an empty
    // object instead, so its style is an object in every case.
    layer.style = record.style.is_object() ? record.style : Json::object();
    layer.textTransformState = record.textTransformState;
    layer.source = source;
    layer.rotate = record.rotate;
    layer.zIndex = record.zIndex;
    layer.start = record.start;
    layer.end = record.end;
    layer.x = record.x;
    layer.y = record.y;
    layer.width = record.width;
    layer.height = record.height;
    // The kind decides how the pixels are read later: the static fast path converts textures of
    // this kind from premultiplied to straight colour and passes other kinds through.
    prepared.sourceKind = ordinary_native_text_kind;
    return prepared;
}

std::string shortest_decimal(double value) { return fmt::format("{}", value); }

std::pair<uint32_t, uint32_t> composition_canvas_size(const Json& composition)
{
    // Rounding comes first, then the NaN check, then the clamp. std::clamp hands NaN back
    // unchanged, and casting that to an unsigned integer is undefined, so NaN has to be replaced
    // before the last line. A width of 10 gives 16, 1279.6 gives 1280 and 9000 gives 7680.
    auto side = [&](std::string_view pointer, double fallback, double limit) {
        double value = std::round(json_number_at(composition, pointer, fallback));
        if (std::isnan(value))
            value = fallback;
        return static_cast<uint32_t>(std::clamp(value, 16.0, limit));
    };
    return { side("/canvas/width", 1920, 7680), side("/canvas/height", 1080, 4320) };
}

RectPx layer_rect_px(const Json& composition, const Json& layer)
{
    // Percentages are taken of the canvas size as written in the composition, before the rounding
    // and limits of composition_canvas_size.
    double canvas_width = json_number_at(composition, "/canvas/width", 1920);
    double canvas_height = json_number_at(composition, "/canvas/height", 1080);
    static const Json no_rect = Json::object();
    auto* found = json_member(layer, "rect");
    const Json& rect = found ? *found : no_rect;
    auto unit = json_text(json_member(rect, "unit")).value_or("px");
    double x = json_number_at(rect, "/x", 0);
    double y = json_number_at(rect, "/y", 0);
    double width = json_number_at(rect, "/width", 320);
    double height = json_number_at(rect, "/height", 120);
    // Any unit other than "%" is read as pixels. On a 1920 × 1080 canvas, x 25 and width 50 become
    // 480 and 960, while y 10 becomes 108. Rounding waits until after the scaling, so fractions of
    // a percent are not lost.
    if (unit == "%") {
        x = x / 100 * canvas_width;
        y = y / 100 * canvas_height;
        width = width / 100 * canvas_width;
        height = height / 100 * canvas_height;
    }
    return { round_to_i32(x), round_to_i32(y), round_to_side(width), round_to_side(height) };
}

// std::fmod keeps the sign of its first argument, hence the added turn for negative remainders:
// -90 becomes 270 and 450 becomes 90. Rounding comes last, so 359.7 gives 360 rather than 0;
// compare two results with rotate_delta, which treats 0 and 360 as the same angle.
double normalize_rotate(double degrees)
{
    double remainder = std::fmod(degrees, 360.0);
    if (remainder < 0)
        remainder += 360;
    return std::round(remainder);
}

double normalized_rect_rotate(const Json& layer) { return normalize_rotate(json_number_at(layer, "/rect/rotate", 0)); }

double rotate_delta(double a, double b)
{
    // Both angles lie in 0 … 360, so the difference does too and the other way round is 360 minus
    // it. For 350 and 10 the difference is 340 and the result 20; for 360 and 0 it is 0.
    double difference = std::abs(normalize_rotate(a) - normalize_rotate(b));
    return std::min(difference, 360 - difference);
}

// Builds a record from an element of textLayers. Geometry starts from the element's rect, and each
// numeric member of rectPx then replaces its counterpart on its own, so a partial rectPx is
// enough.
static NativeTextSnapshotRecord text_layers_record(const Json& composition, const Json& element)
{
    NativeTextSnapshotRecord record;
    auto rect = layer_rect_px(composition, element);
    if (auto value = json_number(json_at(element, "/rectPx/x")))
        rect.x = round_to_i32(*value);
    if (auto value = json_number(json_at(element, "/rectPx/y")))
        rect.y = round_to_i32(*value);
    if (auto value = json_number(json_at(element, "/rectPx/width")))
        rect.width = round_to_side(*value);
    if (auto value = json_number(json_at(element, "/rectPx/height")))
        rect.height = round_to_side(*value);
    record.x = rect.x;
    record.y = rect.y;
    record.width = rect.width;
    record.height = rect.height;
    // The first numeric rotation wins: rectPx, then transform, then rect. A rotation of 0 in
    // rectPx is a real value and stops the search.
    auto rotation = json_number(json_at(element, "/rectPx/rotate"));
    if (!rotation)
        rotation = json_number(json_at(element, "/transform/rotate"));
    if (!rotation)
        rotation = json_number(json_at(element, "/rect/rotate"));
    record.rotate = normalize_rotate(rotation.value_or(0));
    record.snapshotHash = json_text(json_member(element, "snapshotHash")).value_or("");
    // The source layer's id is preferred over the element's own, so the record points back to the
    // layer it was made from.
    auto id = json_text(json_member(element, "sourceLayerId"));
    if (!id)
        id = json_text(json_member(element, "id"));
    record.id = id.value_or("");
    std::optional<std::string> text;
    // Keys are tried in order and the first text found is kept, even an empty one; the default
    // applies only when none of the three holds text.
    for (auto* key : { "resolvedText", "text", "content" })
        if (!text)
            text = json_text(json_member(element, key));
    record.resolvedText = text.value_or(default_resolved_text);
    record.zIndex = json_number(json_member(element, "zIndex")).value_or(0);
    auto start = json_number(json_at(element, "/timing/start"));
    if (!start)
        start = json_number(json_member(element, "start"));
    // Negative starts become 0. The end is held to at least 0.01 below, with 5 as the default when
    // it is missing.
    record.start = std::max(start.value_or(0), 0.0);
    auto end = json_number(json_at(element, "/timing/end"));
    if (!end)
        end = json_number(json_member(element, "end"));
    record.end = std::max(end.value_or(5), 0.01);
    record.style = member_or_null(element, "style");
    record.textTransformState = member_or_null(element, "textTransformState");
    // A missing preview or export hash takes the snapshot's own value, so absence is not reported
    // as a mismatch.
    record.previewSnapshotHash = json_text(json_member(element, "previewSnapshotHash")).value_or(record.snapshotHash);
    record.exportSnapshotHash = json_text(json_member(element, "exportSnapshotHash")).value_or(record.snapshotHash);
    // The element serves as its own preview snapshot, so the later checks compare the normalised
    // record with the members as written.
    record.previewSnapshot = element;
    return record;
}

NativeTextSnapshotRecord timeline_layer_snapshot_record(const Json& composition, const Json& layer)
{
    NativeTextSnapshotRecord record;
    auto rect = layer_rect_px(composition, layer);
    record.x = rect.x;
    record.y = rect.y;
    record.width = rect.width;
    record.height = rect.height;
    record.rotate = normalized_rect_rotate(layer);
    record.zIndex = json_number_at(layer, "/style/zIndex", 0);
    record.id = json_text(json_member(layer, "id")).value_or("");
    auto text = json_text(json_member(layer, "resolvedText"));
    if (!text)
        text = json_text(json_member(layer, "content"));
    record.resolvedText = text.value_or(default_resolved_text);
    record.style = member_or_null(layer, "style");
    record.textTransformState = member_or_null(layer, "textTransformState");
    // A stored snapshot hash is preferred. Without one, a hash is computed from the record, which
    // is why id, text, geometry, rotation, zIndex and style have to be filled in above this point.
    if (auto hash = non_empty_text_at(layer, "/textLayerSnapshot/snapshotHash")) {
        record.snapshotHash = *hash;
    } else {
        // Sorting the keys first makes two styles with the same members in a different order give
        // the same hash.
        auto style_text = with_sorted_keys(record.style).dump();
        // The field order, the separators and the number formatting are all part of the hash
        // input; a change to any of them gives different hashes for unchanged layers. Timing and
        // textTransformState are not included.
        record.snapshotHash = fnv64_tag(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", record.id, record.resolvedText, record.x, record.y,
            record.width, record.height, shortest_decimal(record.rotate), shortest_decimal(record.zIndex), style_text));
    }
    auto start = json_number(json_member(layer, "start"));
    record.start = start ? std::max(*start, 0.0) : 0;
    auto end = json_number(json_member(layer, "end"));
    record.end = end ? std::max(*end, 0.01) : 5;
    // Falls back to record.snapshotHash, which it reads through a reference, so it may be called
    // only after that hash has been settled above.
    auto first_non_empty = [&](std::initializer_list<std::string_view> pointers) {
        for (auto pointer : pointers)
            if (auto hash = non_empty_text_at(layer, pointer))
                return *hash;
        return record.snapshotHash;
    };
    // The preview's own snapshot comes before the flat member, whereas for the export on the next
    // line the flat member comes first. Both end at the text layer's hash.
    record.previewSnapshotHash = first_non_empty({ "/nativeTextPreviewSnapshot/snapshotHash", "/previewSnapshotHash", "/textLayerSnapshot/snapshotHash" });
    record.exportSnapshotHash = first_non_empty({ "/exportSnapshotHash", "/exportTextLayerSnapshot/snapshotHash", "/textLayerSnapshot/snapshotHash" });
    // The page's preview snapshot is preferred over the text layer snapshot. With neither,
    // previewSnapshot stays null and the comparisons stop after the hashes.
    if (auto* preview = json_member(layer, "nativeTextPreviewSnapshot"))
        record.previewSnapshot = *preview;
    else if (auto* timeline = json_member(layer, "textLayerSnapshot"))
        record.previewSnapshot = *timeline;
    return record;
}

std::vector<NativeTextSnapshotRecord> native_text_snapshot_records(const Json& composition)
{
    std::vector<NativeTextSnapshotRecord> records;
    auto* text_layers = json_member(composition, "textLayers");
    // The two sources are never merged: a textLayers array with a single element is enough for the
    // timeline layers to be ignored. An empty array counts as missing.
    if (text_layers && text_layers->is_array() && !text_layers->empty()) {
        for (auto& element : *text_layers)
            records.push_back(text_layers_record(composition, element));
    } else {
        auto layers = native_text_layers(composition);
        std::stable_sort(layers.begin(), layers.end(),
            [](const Json& a, const Json& b) { return json_number_at(a, "/style/zIndex", 0) < json_number_at(b, "/style/zIndex", 0); });
        for (auto& layer : layers)
            records.push_back(timeline_layer_snapshot_record(composition, layer));
    }
    // The stable sort keeps layers of equal zIndex in their earlier order, which decides which one
    // lies on top. With zIndex 2, 1, 1 the second and third come first, in that order, followed by
    // the first.
    std::stable_sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.zIndex < b.zIndex; });
    return records;
}

// The preview snapshot's rotation: `/rectPx/rotate`, else `/transform/rotate`, else the record's.
static double preview_rotation(const NativeTextSnapshotRecord& record)
{
    auto& preview = record.previewSnapshot;
    auto rotation = json_number(json_at(preview, "/rectPx/rotate"));
    if (!rotation)
        rotation = json_number(json_at(preview, "/transform/rotate"));
    // The value is returned as written, not normalised; rotate_delta normalises it for comparison,
    // and the drift figures show the raw number.
    return rotation.value_or(record.rotate);
}

static std::string style_font_id(const NativeTextSnapshotRecord& record)
{
    return json_text(json_member(record.style, "fontId")).value_or(default_font_id);
}

static std::string style_font_family(const NativeTextSnapshotRecord& record)
{
    return json_text(json_member(record.style, "fontFamily")).value_or(default_font_family);
}

// An empty list means the record and its preview agree. The checks do not stop at the first
// difference, so one record can yield several issues.
std::vector<std::string> snapshot_consistency_issues(const NativeTextSnapshotRecord& record)
{
    std::vector<std::string> issues;
    // An empty hash means unknown and is not compared, here and in the next check.
    if (!record.exportSnapshotHash.empty() && !record.snapshotHash.empty() && record.exportSnapshotHash != record.snapshotHash)
        issues.push_back(fmt::format("exportSnapshotHash mismatch: export='{}' textLayerSnapshot='{}'", record.exportSnapshotHash, record.snapshotHash));
    if (!record.snapshotHash.empty() && !record.previewSnapshotHash.empty() && record.snapshotHash != record.previewSnapshotHash)
        issues.push_back(fmt::format("snapshotHash mismatch: textLayerSnapshot='{}' previewSnapshot='{}'", record.snapshotHash, record.previewSnapshotHash));
    auto& preview = record.previewSnapshot;
    if (preview.is_null())
        return issues;

    // Unlike the numbers below, a missing text does not fall back to the record's; it counts as
    // empty and is reported unless the record's text is empty too.
    auto preview_text = json_text(json_member(preview, "resolvedText")).value_or("");
    if (preview_text != record.resolvedText)
        issues.push_back(fmt::format("resolvedText mismatch: preview='{}' export='{}'", preview_text, record.resolvedText));

    // Preview numbers are rounded before comparison because the record holds whole pixels: a
    // preview x of 100.4 matches 100. Missing members take the record's value and so agree with
    // it. The signed 64-bit type lets both signed positions and unsigned sides be compared without
    // wrapping.
    auto rounded = [&](std::string_view pointer, double fallback) { return static_cast<int64_t>(std::round(json_number_at(preview, pointer, fallback))); };
    int64_t px = rounded("/rectPx/x", record.x);
    int64_t py = rounded("/rectPx/y", record.y);
    int64_t pw = rounded("/rectPx/width", record.width);
    int64_t ph = rounded("/rectPx/height", record.height);
    if (px != record.x || py != record.y || pw != record.width || ph != record.height)
        issues.push_back(fmt::format("rectPx mismatch: preview=({}, {}, {}, {}) export=({}, {}, {}, {})", px, py, pw, ph, record.x, record.y,
            record.width, record.height));

    double rotation = preview_rotation(record);
    // rotate_delta works on whole degrees, so the smallest difference reported is 1, and 360
    // against 0 is none.
    if (rotate_delta(rotation, record.rotate) > 0.01)
        issues.push_back(fmt::format("rotate mismatch: preview={} export={}", shortest_decimal(rotation), shortest_decimal(record.rotate)));

    double z_index = json_number_at(preview, "/zIndex", record.zIndex);
    if (std::abs(z_index - record.zIndex) > 0.01)
        issues.push_back(fmt::format("zIndex mismatch: preview={} export={}", shortest_decimal(z_index), shortest_decimal(record.zIndex)));

    // The preview's font is read from the top level of the snapshot, the record's from its style
    // with the default filled in. A snapshot without fontId is therefore reported even when the
    // style names no font.
    auto preview_font = json_text(json_member(preview, "fontId")).value_or("");
    auto export_font = style_font_id(record);
    if (preview_font != export_font)
        issues.push_back(fmt::format("fontId mismatch: preview='{}' export='{}'", preview_font, export_font));

    // Objects are compared as sets of members, whatever their order.
    if (auto* style = json_member(preview, "style"); style && with_sorted_keys(*style) != with_sorted_keys(record.style))
        issues.push_back("style mismatch between preview snapshot and export snapshot");
    return issues;
}

static Json hashes_json(const NativeTextSnapshotRecord& record)
{
    return Json { { "export", record.exportSnapshotHash }, { "preview", record.previewSnapshotHash }, { "textLayer", record.snapshotHash } };
}

static Json rect_px_json(const NativeTextSnapshotRecord& record)
{
    return Json { { "height", record.height }, { "rotate", record.rotate }, { "width", record.width }, { "x", record.x }, { "y", record.y } };
}

// Gives the size of the differences where the issue list only names them. It can be called for a
// record with no preview; the preview rect is then null and the deltas are 0.
Json snapshot_drift_diagnostics(const NativeTextSnapshotRecord& record)
{
    // Each of the other two hashes is compared with the text layer's, and empty ones are skipped.
    // With no text layer hash there is nothing to compare against, and the result is true.
    bool hash_equal = record.snapshotHash.empty()
        || ((record.previewSnapshotHash.empty() || record.previewSnapshotHash == record.snapshotHash)
            && (record.exportSnapshotHash.empty() || record.exportSnapshotHash == record.snapshotHash));
    auto& preview = record.previewSnapshot;
    Json preview_rect = nullptr;
    double max_delta = 0;
    if (!preview.is_null()) {
        // No rounding here, unlike in the issue list: a preview x of 100.4 against 100 gives a
        // delta of 0.4 although no issue is raised.
        double px = json_number_at(preview, "/rectPx/x", record.x);
        double py = json_number_at(preview, "/rectPx/y", record.y);
        double pw = json_number_at(preview, "/rectPx/width", record.width);
        double ph = json_number_at(preview, "/rectPx/height", record.height);
        double rotation = preview_rotation(record);
        preview_rect = Json { { "height", ph }, { "rotate", rotation }, { "width", pw }, { "x", px }, { "y", py } };
        // Pixels and degrees share one maximum. Deltas of 0.4, 0, 2 and 0 pixels with a rotation
        // difference of 3 degrees give 3.
        for (double delta : { std::abs(px - record.x), std::abs(py - record.y), std::abs(pw - record.width), std::abs(ph - record.height),
                 rotate_delta(rotation, record.rotate) })
            max_delta = std::max(max_delta, delta);
    }
    double z_delta = std::abs(json_number_at(preview, "/zIndex", record.zIndex) - record.zIndex);
    return with_sorted_keys(Json {
        { "hashEqual", hash_equal },
        { "exportRectPx", rect_px_json(record) },
        { "previewRectPx", preview_rect },
        { "maxRectPxDelta", max_delta },
        { "zIndexDelta", z_delta },
        { "hashes", hashes_json(record) },
        { "textTransformState", record.textTransformState },
    });
}

static Json issues_json(const std::vector<std::string>& issues)
{
    // Starting from an explicit array makes a record without issues give an empty list rather than
    // null.
    Json list = Json::array();
    for (auto& issue : issues)
        list.push_back(issue);
    return list;
}

// The issues must be those of the same record. hashEqual here is true only when the list is empty,
// so a rect or style difference also turns it false; the member of that name inside
// driftDiagnostics looks at the hashes alone.
Json snapshot_audit_document(const NativeTextSnapshotRecord& record, const std::vector<std::string>& issues)
{
    return with_sorted_keys(Json {
        { "schema", "vorlane-native-text-snapshot-audit-v1" },
        { "resolvedText", record.resolvedText },
        { "rect", member_or_null(record.previewSnapshot, "rect") },
        { "rectPx", rect_px_json(record) },
        { "rotate", record.rotate },
        { "zIndex", record.zIndex },
        { "fontId", style_font_id(record) },
        { "fontFamily", style_font_family(record) },
        { "style", record.style },
        { "textTransformState", record.textTransformState },
        { "hashes", hashes_json(record) },
        { "hashEqual", issues.empty() },
        { "consistencyIssues", issues_json(issues) },
        { "driftDiagnostics", snapshot_drift_diagnostics(record) },
    });
}

Json layer_snapshot_audit(const NativeTextSnapshotRecord& record, const std::string& texture_key)
{
    // The issues are computed once and passed on, so the list at this level and the one in the
    // nested snapshotAudit are the same.
    auto issues = snapshot_consistency_issues(record);
    return with_sorted_keys(Json {
        { "id", record.id },
        { "resolvedText", record.resolvedText },
        { "rect", member_or_null(record.previewSnapshot, "rect") },
        { "rectPx", rect_px_json(record) },
        { "rotate", record.rotate },
        { "zIndex", record.zIndex },
        { "start", record.start },
        { "end", record.end },
        { "fontId", style_font_id(record) },
        { "fontFamily", style_font_family(record) },
        { "style", record.style },
        { "textTransformState", record.textTransformState },
        { "snapshotHash", record.snapshotHash },
        { "previewSnapshotHash", record.previewSnapshotHash },
        { "exportSnapshotHash", record.exportSnapshotHash },
        { "hashes", hashes_json(record) },
        { "previewSnapshot", record.previewSnapshot },
        { "driftDiagnostics", snapshot_drift_diagnostics(record) },
        { "consistencyIssues", issues_json(issues) },
        { "snapshotAudit", snapshot_audit_document(record, issues) },
        { "textureKey", texture_key },
    });
}

}
