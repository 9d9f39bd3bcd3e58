#pragma once

#include "cpu_compositor.h"
#include "frame_bounds.h"
#include "gpu.h"
#include "layer_records.h"
#include <base/json.h>
#include <base/result.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// The frame compositor: the pipelines made once per preview session or
// export, and the frame session that holds, for one set of layers and one
// canvas, every texture and uniform needed to composite frame after frame.
// Two back-ends draw with the same formulas: Vulkan on a real GPU, the
// processor compositor on a device that is itself a processor (lavapipe),
// where it is the faster and leaves cores to the encoder.
namespace vorlane::native_text {

enum class CompositorBackend {
    Vulkan,
    Cpu,
};

// Shared, reference-counted; a preview session keeps one as its compositor.
struct FrameCompositorPipelines {
    CompositorBackend backend = CompositorBackend::Cpu;
    std::shared_ptr<GpuContext> context;
    std::shared_ptr<GpuSampler> sampler;
    std::shared_ptr<GpuPipelineLayout> base_layout;
    std::shared_ptr<GpuPipelineLayout> layer_layout;
    std::shared_ptr<GpuPipeline> base_pipeline;
    std::shared_ptr<GpuPipeline> layer_pipeline;
};

// Waits for the shared device and builds the pipelines. The back-end follows
// the device (processor devices composite on the processor) unless `forced`,
// or `VORLANE_NATIVE_COMPOSITOR` ("vulkan" or "cpu"), names one.
Result<std::shared_ptr<FrameCompositorPipelines>> create_frame_compositor_pipelines(std::optional<CompositorBackend> forced = std::nullopt);

// One layer texture of a frame session, shared by entries with equal keys.
struct FrameSessionTexture {
    CpuLayerTexture cpu;
    std::shared_ptr<GpuTexture> gpu;
    std::shared_ptr<GpuBindGroup> bind_group;

    // A streamed raster frame: its pixels are read when a frame about to be
    // drawn shows it and let go when the session holds too many and no coming
    // frame does. The fields below and, while it is not resident, `cpu.pixels`
    // belong to the session's streamed window (its lock).
    std::shared_ptr<const RasterFrameSource> source;
    enum class Residence {
        Resident,
        Absent,
        Queued,
        Loading,
    } residence = Residence::Resident;
    // The latest frame time that draws it or was read ahead for it.
    double wanted_until = -1;
    std::optional<std::string> failure;
};

class StreamedFrameWindow;

struct FrameSessionLayerEntry {
    PreparedNativeLayer layer;
    std::string kind;
    Json clip_diagnostics;
    std::shared_ptr<FrameSessionTexture> texture;
    LayerUniform uniform {};
    FloatRect clip;
    uint64_t source_order = 0;
};

struct FrameTimeIndex {
    bool enabled = false;
    uint32_t buckets_per_second = 0;
    // Buckets 0 to `end_bucket` (exclusive) cover the indexed span; a time
    // beyond it is looked up among all entries.
    uint64_t end_bucket = 0;
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
};

struct NativeFrameSession {
    std::shared_ptr<FrameCompositorPipelines> compositor;
    std::vector<FrameSessionLayerEntry> entries;
    FrameTimeIndex time_index;
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    uint64_t frame_bytes = 0;
    uint64_t row_bytes = 0;
    uint64_t padded_row_bytes = 0;
    uint64_t time_index_insertions = 0;
    uint64_t textures_created = 0;
    uint64_t textures_reused = 0;
    // Present when a layer is a streamed raster frame.
    std::shared_ptr<StreamedFrameWindow> streamed;

    // Vulkan back-end only.
    std::shared_ptr<GpuTexture> base_texture;
    std::shared_ptr<GpuTexture> target;
    std::shared_ptr<GpuReadbackBuffer> readback;
    std::shared_ptr<GpuBindGroup> base_bind_group;
};

// Entries in the order of `layers` (layers with an empty rectangle or texture
// are left out); with a time index of `buckets_per_second` buckets when
// enabled, over the span [0, indexed_seconds] that the frames will be asked
// for (the video's duration): a layer's times are clamped to it, so the
// index costs what the video's frames cost, whatever times a layer names.
Result<std::unique_ptr<NativeFrameSession>> build_native_frame_session(std::shared_ptr<FrameCompositorPipelines> compositor,
    uint32_t canvas_width, uint32_t canvas_height, const std::vector<PreparedNativeLayer>& layers, bool time_index_enabled,
    uint32_t buckets_per_second, double indexed_seconds = 0);

// What the streamed window of a session holds and has done.
struct StreamedFrameStats {
    uint64_t textures = 0;      // streamed textures of the session
    uint64_t resident = 0;      // holding pixels now
    uint64_t resident_bytes = 0;
    uint64_t peak_resident_bytes = 0;
    uint64_t loads = 0;         // pictures decoded
    uint64_t loads_ahead = 0;   // of those, by the readers ahead of the frames
    uint64_t evictions = 0;
};
StreamedFrameStats streamed_frame_stats(const NativeFrameSession& session);

// Pixels of streamed frames held beyond those the current and coming frames
// draw (a cycling layer is then not decoded again every cycle).
inline constexpr uint64_t streamed_frame_budget_bytes = 64ull * 1024 * 1024;
// Sets another budget for the session's streamed frames.
void set_streamed_frame_budget(NativeFrameSession& session, uint64_t bytes);

// Has the streamed frames of the `count` frames after `time` (one every
// `step` seconds) read on the session's reader threads, so compositing
// rarely waits for a decode. Does nothing without streamed layers.
void read_streamed_frames_ahead(NativeFrameSession& session, double time, double step, uint32_t count);

// The positions of the entries active at `time`, in session order.
std::vector<size_t> active_entry_indices(const NativeFrameSession& session, double time);
// Their ids.
std::vector<std::string> collect_active_layers(const NativeFrameSession& session, double time);

// Composites the session's active layers at `time` over `base` (RGBA, the
// canvas size) into `output`. Streamed frames that the layers show are read
// first (a picture that cannot be read fails the frame); afterwards the
// session lets go of streamed pixels beyond its budget that no frame at or
// after `time` was asked for.
Result<void> composite_native_frame(NativeFrameSession& session, std::span<const uint8_t> base, double time, std::span<uint8_t> output);
// Composites the active layers into a yuv420p frame in place (processor back-end only).
Result<void> composite_native_frame_yuv420p(NativeFrameSession& session, std::span<uint8_t> frame, double time, const YuvColourMatrix& matrix);

// Moves the studio raster entries whose id starts with `prefix`, rewriting
// their uniforms and clip diagnostics; the session stays otherwise as it is.
size_t offset_frame_session_layers(NativeFrameSession& session, const std::string& prefix, int32_t delta_x, int32_t delta_y);

// The texture key of a layer: kind, asset id, frame index, size and the
// FNV-1a hash of its pixels.
std::string frame_session_texture_key(const PreparedNativeLayer& layer);

}
