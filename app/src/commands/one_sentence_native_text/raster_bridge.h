#pragma once

#include "layer_records.h"
#include <base/json.h>
#include <base/result.h>
#include <vector>

// The page's native raster bridge: studio text, media layers and component
// clips rasterised by the page, each asset a short sequence of frames with
// timing and placement, turned into time-sliced prepared layers.
namespace vorlane::native_text {

// The most layers one asset expands to, whatever its period and duration.
inline constexpr size_t max_raster_layers_per_asset = 6000;

struct RasterBridgeLayers {
    std::vector<PreparedNativeLayer> layers; // numbered and sorted
    Json report;                             // the consumption report
};

// Reads `nativeRasterBridge` (else `nativeRasterBridgeManifest`). The export
// passes its input's duration and expands every repetition of a frame cycle;
// a preview (`preview_cycle`) expands one cycle and marks each layer with its
// `previewCycle`, which the timing test repeats. All layers of one decoded
// frame share that frame's pixels. Fails, discarding everything, when a frame
// file cannot be read or a frame cannot be decoded.
Result<RasterBridgeLayers> prepare_studio_raster_layers(const Json& composition, double duration, bool preview_cycle);
inline Result<RasterBridgeLayers> build_native_raster_bridge_layers(const Json& composition, double duration, bool preview_cycle)
{
    return prepare_studio_raster_layers(composition, duration, preview_cycle);
}

// Copies of the `frameFiles` entries whose `assetId` text is `asset_id`, in order.
std::vector<Json> frame_files_for_asset(const Json& frame_files, const std::string& asset_id);

}
