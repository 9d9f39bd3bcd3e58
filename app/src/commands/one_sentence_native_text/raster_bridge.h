#pragma once

#include "layer_records.h"
#include <base/json.h>
#include <base/result.h>
#include <memory>
#include <string>
#include <vector>

// The page's native raster bridge: studio text, media layers and component
// clips rasterised by the page, each asset a short sequence of frames with
// timing and placement, turned into time-sliced prepared layers.
namespace vorlane::native_text {

// The most layers one asset expands to, whatever its period and duration.
inline constexpr size_t max_raster_layers_per_asset = 6000;

// One raster frame as read when it is about to be drawn: its file (or the
// bytes of an inline picture), the picture's size from its header, and the
// cut of it that the layer shows.
struct RasterFrameSource {
    std::string asset_id;
    uint64_t index = 0;
    std::string file_path;
    std::shared_ptr<const std::vector<uint8_t>> encoded;
    uint32_t image_width = 0;
    uint32_t image_height = 0;
    uint32_t crop_x = 0;
    uint32_t crop_y = 0;
    uint32_t crop_width = 0;
    uint32_t crop_height = 0;

    // Names the pixels: equal for two sources that yield the same picture.
    std::string identity() const;
};

// Reads, decodes and cuts the frame, failing with the bridge's own messages
// (also when the picture no longer has the size its header had).
Result<RgbaImage> load_raster_frame(const RasterFrameSource& source);

// Whether the frames are decoded as the layers are made (previews, which
// keep them in the texture cache) or only as they are drawn (the export,
// whose frame session holds a few at a time, whatever the clip's length).
enum class RasterPixels {
    Loaded,
    Streamed,
};

struct RasterBridgeLayers {
    std::vector<PreparedNativeLayer> layers; // numbered and sorted
    Json report;                             // the consumption report
};

// Reads `nativeRasterBridge` (else `nativeRasterBridgeManifest`). The export
// passes its input's duration and expands every repetition of a frame cycle;
// a preview (`preview_cycle`) expands one cycle and marks each layer with its
// `previewCycle`, which the timing test repeats. All layers of one frame
// share that frame's pixels (or, streamed, its source). Fails, discarding
// everything, when a frame file cannot be read or a frame is no picture;
// streamed frames are checked by their header here and decoded when drawn.
Result<RasterBridgeLayers> prepare_studio_raster_layers(const Json& composition, double duration, bool preview_cycle,
    RasterPixels pixels = RasterPixels::Loaded);
inline Result<RasterBridgeLayers> build_native_raster_bridge_layers(const Json& composition, double duration, bool preview_cycle)
{
    return prepare_studio_raster_layers(composition, duration, preview_cycle);
}

// Copies of the `frameFiles` entries whose `assetId` text is `asset_id`, in order.
std::vector<Json> frame_files_for_asset(const Json& frame_files, const std::string& asset_id);

}
