#pragma once

#include "frame_fit.h"
#include "layer_records.h"
#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The native text export: the composition's ordinary text layers rendered on
// the GPU and its raster bridge frames laid over a rendered video, by
// passthrough, the static fast path or the decode-composite-encode loop.
namespace vorlane::native_text {

namespace fs = std::filesystem;

inline constexpr uint32_t export_fps = 30;

// The scratch paths of one export, in a folder of its own under the
// program's scratch folder (`<temp>/one-sentence-native-text/export-{uuid}`,
// cleared at start-up), never beside the user's output.
struct NativeExportTempPaths {
    fs::path folder;       // the export's own folder
    fs::path final_video;  // "{stem}.native-text.tmp.mp4"
    fs::path video_only;   // "{stem}.native-text.video.tmp.mp4"
    fs::path assets;       // "native-text-assets"
};
NativeExportTempPaths native_export_temp_paths(const fs::path& output);

// What the export learnt of its input from ffprobe.
struct InputVideoFacts {
    std::optional<double> duration;       // the container's
    std::optional<double> video_duration; // the first video stream's
    uint32_t width = 0;                   // as shown (turned by its rotation); 0 when unknown
    uint32_t height = 0;
    std::string color_space;
    std::string color_range;
    std::string color_primaries;
    std::string color_transfer;
};
// Fails when ffprobe cannot run or cannot read the file.
Result<InputVideoFacts> probe_input_video(const fs::path& ffprobe, const fs::path& input);

// Everything the two export paths start from.
struct NativeExportPlan {
    const AppHandle* app = nullptr;
    fs::path input;
    fs::path output;
    std::optional<std::string> task_id;
    Json composition;
    InputVideoFacts facts;
    std::vector<PreparedNativeLayer> layers; // numbered and sorted
    size_t raster_layer_count = 0;
    uint32_t width = 1920; // the canvas
    uint32_t height = 1080;
    FrameFit fit;
    double duration = 0.1;
    uint64_t frame_count = 3;
    NativeExportTempPaths paths;
    std::vector<std::string> rejections;
    Json guard;
    Json audit;
    Json bridge_summary;
    Json consistency_issues = Json::array();
    Json layer_records = Json::array();
};

// Replaces the output by the finished file: a rename over it, else a copy to
// a sibling file and a rename; the output is never deleted first.
Result<void> replace_output_file(const fs::path& finished, const fs::path& output);

// The decode-composite-encode loop (the general ending).
Result<Json> run_decode_composite_encode(NativeExportPlan& plan);

// The command body of `overlay_one_sentence_native_text_layers`.
Result<Json> export_native_text_overlay(const AppHandle& app, const std::string& input_video_path, const std::string& output_path,
    const std::string& composition_json, const std::optional<std::string>& task_id);

std::span<const CommandEntry> native_text_export_commands();

}
