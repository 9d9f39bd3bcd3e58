/*
 * Selects the studio text layers of a composition, checks that the raster bridge covers them, and
 * builds the JSON records, manifest and failure text of an export. The guard comes first: it
 * either stops the export with an error or yields a document that the audit then embeds and reads
 * its parity flag from. Layer records are built separately from snapshots and bridge summaries. A
 * manifest is written under the temp folder, at a path derived from the output file's stem. No
 * state is kept between calls; data passes through arguments and results.
 */
#include "export_documents.h"

#include <base/files.h>

#include "json_order.h"
#include "layer_records.h"
#include "shader_models.h"
#include <base/strings.h>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <set>
#include <unistd.h>

namespace vorlane::native_text {

// Copies the matching layers in timeline order. A missing or non-array timelineLayers gives an
// empty list, which the guard takes as nothing to protect.
std::vector<Json> studio_text_layers(const Json& composition)
{
    std::vector<Json> layers;
    if (auto* timeline = json_member(composition, "timelineLayers"); timeline && timeline->is_array())
        for (auto& layer : *timeline)
            if (is_studio_text_layer(layer))
                layers.push_back(layer);
    return layers;
}

static std::string studio_layer_id(const Json& layer) { return json_text(json_member(layer, "id")).value_or("unknown-studio-text-layer"); }

// The ids as a bracketed list of quoted texts with backslash escapes.
static std::string quoted_list(const std::vector<std::string>& ids)
{
    // The ids a and b"c give ["a", "b\"c"]; an empty list gives [].
    std::string out = "[";
    for (size_t index = 0; index < ids.size(); ++index) {
        if (index > 0)
            out += ", ";
        out += '"';
        // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative, pass
        // the < 0x20 test and be escaped instead of copied.
        for (unsigned char character : ids[index]) {
            switch (character) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (character < 0x20)
                    out += fmt::format("\\u{{{:x}}}", character);
                else
                    out += static_cast<char>(character);
            }
        }
        out += '"';
    }
    return out + "]";
}

bool bridge_consumed(const Json& summary)
{
    // A missing or non-boolean flag counts as not consumed. The type test has to come before
    // get<bool>, which throws on other types.
    auto* consumed = json_member(summary, "consumed");
    return consumed && consumed->is_boolean() && consumed->get<bool>();
}

Result<Json> studio_export_fallback_guard(const Json& composition, const Json& bridge_summary, size_t raster_layer_count)
{
    auto studio = studio_text_layers(composition);
    Json guard {
        { "schema", "vorlane-studio-export-fallback-guard-v1" },
        { "enabled", !studio.empty() },
        { "studioLayerCount", studio.size() },
        { "allowOrdinaryTextFallback", false },
        { "blockOrdinaryTextFallback", true },
        { "exportEffectParity", true },
    };
    // With no studio layer there is nothing to block, so the guard succeeds without the raster
    // count and the two id lists.
    if (studio.empty())
        return with_sorted_keys(guard);

    // The manifest is consulted only if nativeRasterBridge is not found; a bridge without assets
    // does not fall through to it.
    const Json* assets = nullptr;
    if (auto* bridge = json_member(composition, "nativeRasterBridge"))
        assets = json_member(*bridge, "assets");
    else if (auto* manifest = json_member(composition, "nativeRasterBridgeManifest"))
        assets = json_member(*manifest, "assets");
    // An id counts as matched if it appears in the composition's assets or in the summary's
    // layers. Registration alone is not enough, which is why the consumed flag and the raster
    // count are tested as well.
    auto matched = collect_bridge_layer_ids(assets);
    for (auto& id : collect_bridge_layer_ids(json_member(bridge_summary, "layers")))
        matched.insert(id);
    auto missing = missing_studio_layer_ids(studio, matched);
    if (!bridge_consumed(bridge_summary) || raster_layer_count == 0 || !missing.empty()) {
        // Every id may be matched while the bridge was not consumed or no raster layer exists.
        // With two matched layers and a raster count of 0, the error then names both, not an empty
        // list.
        if (missing.empty())
            for (auto& layer : studio)
                missing.push_back(studio_layer_id(layer));
        return Error(fmt::format("Studio 花字导出禁止静默降级成普通文字：必须走 nativeRasterBridge/GPU raster 合成；缺少或未消费 raster asset 的图层 {}，请先生成并注册花字 "
                                 "raster 缓存。",
            quoted_list(missing)));
    }
    Json matched_ids = Json::array();
    for (auto& id : matched)
        matched_ids.push_back(id);
    guard["nativeRasterLayerCount"] = raster_layer_count;
    guard["matchedLayerIds"] = matched_ids;
    // Any missing id has already returned an error, so the list is empty here by construction.
    guard["missingLayerIds"] = Json::array();
    return with_sorted_keys(guard);
}

Json studio_text_export_audit(const Json& composition, const Json& bridge_summary, size_t raster_layer_count, const Json& guard)
{
    auto studio_count = studio_text_layers(composition).size();
    bool consumed = bridge_consumed(bridge_summary);
    // Both are required: a consumed flag with zero raster layers is still reported as not using
    // the bridge.
    bool uses_bridge = raster_layer_count > 0 && consumed;
    Json font_assets = Json::array();
    if (auto* layers = json_member(bridge_summary, "layers"); layers && layers->is_array())
        for (auto& layer : *layers)
            if (auto* asset = json_member(layer, "fontAsset"); asset && !asset->is_null())
                font_assets.push_back({ { "fontAsset", *asset }, { "layerId", json_text(json_member(layer, "id")).value_or("") } });
    Json policy = Json { { "fallbackAllowedWhenAssetsAvailable", false }, { "mode", "disabled-when-native-raster-bridge-present" },
        { "perFrameDomRender", false } };
    // A given policy replaces the default whole; keys it leaves out are not filled in from the
    // default.
    if (auto* given = json_member(bridge_summary, "frontendFrameRenderPolicy"))
        policy = *given;
    auto* parity = json_member(guard, "exportEffectParity");
    // A boolean in the guard wins. Without one, parity follows the bridge if there are studio
    // layers and is true if there are none: two layers and an unused bridge give false.
    bool effect_parity = parity && parity->is_boolean() ? parity->get<bool>() : studio_count > 0 ? uses_bridge : true;
    return with_sorted_keys(Json {
        { "schema", "vorlane-studio-text-export-audit-v1" },
        { "hasStudioText", studio_count > 0 },
        { "studioLayerCount", studio_count },
        { "usesNativeRasterBridge", uses_bridge },
        { "nativeRasterBridgeConsumed", consumed },
        { "nativeRasterLayerCount", raster_layer_count },
        { "fontAssets", font_assets },
        { "perFrameDomRender", false },
        { "frontendFrameRenderPolicy", policy },
        { "ordinaryTextFallbackAllowed", false },
        { "domHtmlScreenshotFallbackAllowed", false },
        { "exportEffectParity", effect_parity },
        { "fallbackGuard", guard },
        { "auditRequirement", "导出 audit 文件必须写明是否使用 nativeRasterBridge、是否 perFrameDomRender=false。" },
    });
}

// JSON has no NaN or infinity, so such values become null.
static Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json native_text_layer_record(const NativeTextSnapshotRecord& record, const Json& resolved_font, const std::vector<std::string>& issues)
{
    Json issue_list = Json::array();
    for (auto& issue : issues)
        issue_list.push_back(issue);
    // The rect is taken as the preview snapshot holds it, or null if absent, while rectPx below is
    // built from the record's own numbers.
    auto* rect = json_member(record.previewSnapshot, "rect");
    return with_sorted_keys(Json {
        { "kind", "ordinary-native-text" },
        { "id", record.id },
        { "resolvedText", record.resolvedText },
        { "rect", rect ? *rect : Json(nullptr) },
        { "rectPx",
            { { "x", record.x }, { "y", record.y }, { "width", record.width }, { "height", record.height }, { "rotate", finite_or_null(record.rotate) } } },
        { "rotate", finite_or_null(record.rotate) },
        { "zIndex", finite_or_null(record.zIndex) },
        { "start", finite_or_null(record.start) },
        { "end", finite_or_null(record.end) },
        { "fontId", json_text(json_member(record.style, "fontId")).value_or("vezaza-sans-cn") },
        { "fontFamily", json_text(json_member(record.style, "fontFamily")).value_or("黑体") },
        { "resolvedFont", resolved_font },
        { "style", record.style },
        { "textTransformState", record.textTransformState },
        { "snapshotHash", record.snapshotHash },
        { "previewSnapshotHash", record.previewSnapshotHash },
        { "exportSnapshotHash", record.exportSnapshotHash },
        { "hashes", { { "preview", record.previewSnapshotHash }, { "export", record.exportSnapshotHash }, { "textLayer", record.snapshotHash } } },
        { "previewSnapshot", record.previewSnapshot },
        { "driftDiagnostics", snapshot_drift_diagnostics(record) },
        { "consistencyIssues", issue_list },
        { "snapshotAudit", snapshot_audit_document(record, issues) },
        { "shaderPassModel", sdf_shader_pass_model() },
    });
}

Json raster_layer_record(const Json& summary_layer) { return with_sorted_keys(Json { { "kind", "studio-raster-native-bridge" }, { "source", summary_layer } }); }

std::string export_file_stem(const std::filesystem::path& output_path)
{
    // An output of /out/clip.mp4 gives clip, and so the manifest clip.native-text.json.
    auto stem = to_valid_utf8(output_path.stem().string());
    return stem.empty() ? "one-sentence-video" : stem;
}

std::filesystem::path native_text_manifest_path(const std::filesystem::path& output_path)
{
    return platform::temp_dir() / "one-sentence-native-text" / (export_file_stem(output_path) + ".native-text.json");
}

Result<std::filesystem::path> write_native_text_manifest(const std::filesystem::path& output_path, const Json& manifest)
{
    auto path = native_text_manifest_path(output_path);
    // The folder must exist before the write, since the new file is created inside it.
    auto folder = platform::ensure_private_scratch_dir(path.parent_path());
    if (folder.is_error())
        return Error("Failed to create native text manifest dir: " + folder.error().message);
    std::string text;
    try {
        // The replace handler substitutes invalid UTF-8 where the default one would throw;
        // non-ASCII text stays unescaped.
        text = manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (const std::exception& error) {
        return Error(std::string("Failed to encode native text manifest: ") + error.what());
    }
    // A new name first, then one rename: a reader never sees half a manifest.
    if (auto written = write_file_atomically(path, text); written.is_error())
        return Error("Failed to write native text manifest: " + written.error().message);
    return path;
}

void write_native_text_manifest_or_log(const std::filesystem::path& output_path, const Json& manifest)
{
    // Failure is only logged. The function returns nothing, so a caller that must know uses
    // write_native_text_manifest.
    auto written = write_native_text_manifest(output_path, manifest);
    if (written.is_error())
        std::fprintf(stderr, "[one-sentence-native-text] %s\n", written.error().message.c_str());
}

std::optional<std::string_view> next_non_blank_line(std::string_view text, size_t& offset)
{
    // The caller starts offset at 0 and passes it back unchanged. For "a\r\n\n b" the calls give
    // "a", then " b" with its leading space, then nothing. The returned views point into text,
    // which must outlive them.
    while (offset < text.size()) {
        auto end = text.find('\n', offset);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(offset, end - offset);
        // After a last line without a newline this is one past the size; the loop test then keeps
        // substr from being called with it, which would throw.
        offset = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos)
            return line;
    }
    return std::nullopt;
}

std::string ffmpeg_stage_failure(const std::string& label, const std::filesystem::path& ffmpeg, std::string_view stderr_bytes)
{
    // The tail holds views into this string, so it must live until the lines are joined.
    auto text = to_valid_utf8(stderr_bytes);
    std::deque<std::string_view> tail;
    size_t offset = 0;
    while (auto line = next_non_blank_line(text, offset)) {
        tail.push_back(*line);
        // Keeps the last ten non-blank lines: of twelve, the third to the twelfth remain.
        if (tail.size() > 10)
            tail.pop_front();
    }
    std::string joined;
    for (size_t index = 0; index < tail.size(); ++index)
        joined += (index ? "\n" : "") + std::string(tail[index]);
    auto report = fmt::format("[one-sentence-export] {} 失败\nffmpeg={}\n{}\n", label, ffmpeg.string(), joined);
    // Written by length, so a NUL byte in ffmpeg's output does not cut the report short.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    // The caller gets only the stage label and advice; the ffmpeg path and output lines go to
    // stderr alone.
    return label + "失败，请重试；若持续失败，请把导出日志发给客服。";
}

}
