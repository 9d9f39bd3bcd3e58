#pragma once

#include "snapshot_audit.h"
#include <base/json.h>
#include <base/result.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The documents of a native text export: the guard that keeps studio text
// from silently falling back to ordinary text, the studio text audit, the
// per-layer records, the manifest file, and the ffmpeg failure message.
namespace vorlane::native_text {

// Copies of the studio text layers of `timelineLayers`, in timeline order.
std::vector<Json> studio_text_layers(const Json& composition);

// The guard; fails with the "Studio 花字导出禁止静默降级成普通文字…" message when a
// studio layer has no consumed raster frames.
Result<Json> studio_export_fallback_guard(const Json& composition, const Json& bridge_summary, size_t raster_layer_count);
Json studio_text_export_audit(const Json& composition, const Json& bridge_summary, size_t raster_layer_count, const Json& guard);

// One rendered text layer's record (kind "ordinary-native-text").
Json native_text_layer_record(const NativeTextSnapshotRecord& record, const Json& resolved_font, const std::vector<std::string>& issues);
// One raster entry of the bridge summary's `layers`.
Json raster_layer_record(const Json& summary_layer);

// "<temp>/one-sentence-native-text/{stem}.native-text.json", pretty-printed,
// replacing an older file through a new name and a rename.
Result<std::filesystem::path> write_native_text_manifest(const std::filesystem::path& output_path, const Json& manifest);
std::filesystem::path native_text_manifest_path(const std::filesystem::path& output_path);
// The same after the video is in place: a manifest that cannot be written is only reported.
void write_native_text_manifest_or_log(const std::filesystem::path& output_path, const Json& manifest);

// The bridge summary's `consumed` when it is a boolean, else false.
bool bridge_consumed(const Json& bridge_summary);

// The output's file stem, "one-sentence-video" when it has none.
std::string export_file_stem(const std::filesystem::path& output_path);

// The next line of `text` from `offset` whose content is not blank, untrimmed; none at the end.
std::optional<std::string_view> next_non_blank_line(std::string_view text, size_t& offset);

// Logs the tail of ffmpeg's error output to standard error and returns
// "{label}失败，请重试；若持续失败，请把导出日志发给客服。".
std::string ffmpeg_stage_failure(const std::string& label, const std::filesystem::path& ffmpeg, std::string_view stderr_bytes);
inline std::string ffmpeg_failure_message(const std::string& label, const std::filesystem::path& ffmpeg, std::string_view stderr_bytes)
{
    return ffmpeg_stage_failure(label, ffmpeg, stderr_bytes);
}

}
