#pragma once

#include "layer_records.h"
#include <base/json.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the back end will draw of each native text layer, compared with the
// snapshot the page took of it for the preview: the records, the issues
// found, drift figures and the audit documents of replies and manifests.
// Nothing here fails: missing or mistyped members take their defaults.
namespace vorlane::native_text {

struct NativeTextSnapshotRecord {
    std::string id;
    std::string resolvedText;
    std::string snapshotHash;
    std::string previewSnapshotHash;
    std::string exportSnapshotHash;
    Json style = nullptr;
    Json textTransformState = nullptr;
    Json previewSnapshot = nullptr;
    double rotate = 0; // whole degrees 0 … 360
    double zIndex = 0;
    double start = 0;
    double end = 5;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 320;
    uint32_t height = 120;
};

struct RectPx {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// `/canvas/width` × `/canvas/height` rounded, default 1920 × 1080, clamped to 16 … 7680 × 16 … 4320.
std::pair<uint32_t, uint32_t> composition_canvas_size(const Json& composition);
// The layer's `rect` in canvas pixels ("%" units scale by the canvas), sides at least 16.
RectPx layer_rect_px(const Json& composition, const Json& layer);
// `/rect/rotate` brought into 0 … 360 and rounded.
double normalized_rect_rotate(const Json& layer);
double normalize_rotate(double degrees);
// The smaller angle between two rotations, each normalised first.
double rotate_delta(double a, double b);
double json_number_at(const Json& value, std::string_view pointer, double fallback);

// One record per native text layer: from `textLayers` when it has elements,
// else from the ordinary native text layers of `timelineLayers`; ascending zIndex.
std::vector<NativeTextSnapshotRecord> native_text_snapshot_records(const Json& composition);
// The record of one timeline layer, as the records from `timelineLayers` are built.
NativeTextSnapshotRecord timeline_layer_snapshot_record(const Json& composition, const Json& layer);

std::vector<std::string> snapshot_consistency_issues(const NativeTextSnapshotRecord& record);
Json snapshot_drift_diagnostics(const NativeTextSnapshotRecord& record);
Json snapshot_audit_document(const NativeTextSnapshotRecord& record, const std::vector<std::string>& issues);
Json layer_snapshot_audit(const NativeTextSnapshotRecord& record, const std::string& texture_key);

// The compositor's record of a text layer drawn from its snapshot record:
// text, hashes, style, geometry and timing of the record, `source` as the
// layer object it came from; the texture is the caller's.
PreparedNativeLayer prepared_layer_from_record(const NativeTextSnapshotRecord& record, const Json& source);

// A number in its shortest decimal form (45 as "45", 2.5 as "2.5").
std::string shortest_decimal(double value);

}
