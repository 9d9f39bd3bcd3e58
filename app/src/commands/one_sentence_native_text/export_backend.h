#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// Which export backend runs and why: the machine's ffmpeg probes, the
// selection record and its JSON, the capability reports of the planned
// zero-copy session, and the statistics reports of one export.
namespace vorlane::native_text {

inline constexpr const char* raw_rgba_backend = "raw-rgba-ffmpeg-compat-session";
inline constexpr const char* hw_encode_backend = "ffmpeg-hw-encode-compat-session";
inline constexpr const char* native_gpu_backend = "native-gpu-decode-composite-encode-session";
inline constexpr const char* unknown_backend = "unknown-native-export-backend";

struct ExportBackendSelection {
    std::optional<std::string> fallbackReason;
    std::string id;
    std::string renderer;
    std::string backend;
    std::string requestedBackend;
    std::string selectedBackend;
    std::string framePipeline;
    std::string decodeBackend;
    std::string compositeBackend;
    std::string encodeBackend;
    std::string videoEncoder;
    std::string frameTransport;
    std::string gpuReadback;
    std::string vezazaTargetBackend;
    std::string abstractionVersion;
    bool zeroCopyDecode = false;
    bool zeroCopyEncode = false;
    bool zeroCopyComposite = false;
    bool compatibilityBackend = true;
    bool nativeGpuSession = false;
    bool experimental = false;
    // The frames were blended by the processor compositor: no GPU upload or readback.
    bool processorCompositor = false;
};

// Names the processor compositor as the one that ran: yuv420p frames through
// the pipes, blended in place, nothing sent to or read back from a GPU.
void use_processor_compositor(ExportBackendSelection& selection);

// "h264_nvenc", "h264_qsv" or "h264_amf", the first named in the encoder list.
std::optional<std::string> pick_hardware_h264_encoder(std::string_view encoders_output);
ExportBackendSelection compat_backend_selection(const std::string& requested_backend);
ExportBackendSelection hw_encode_backend_selection(const std::string& requested_backend, const std::string& encoder);
// The static fast path's record.
ExportBackendSelection static_export_pipeline_selection();
Json export_backend_selection_json(const ExportBackendSelection& selection);
Json native_gpu_backend_capability();

// The requested backend of a composition, normalised to one of the three ids or "unknown-native-export-backend".
std::string normalize_export_backend(const Json& composition);

// The encoder options of an H.264 encoder for the export's encoder.
std::vector<std::string> encoder_options(const std::string& encoder);

struct FfmpegProbeOutput {
    bool ok = false;
    std::string output; // stdout, then stderr
};
// `ffmpeg -hide_banner {argument}`; fails only when ffmpeg cannot start.
Result<FfmpegProbeOutput> run_ffmpeg_probe(const std::filesystem::path& ffmpeg, const std::string& argument);

Json gpu_texture_interop_capability_report(std::string_view hwaccels_output, std::string_view encoders_output);
Json gpu_compositor_encoder_session_report(std::string_view encoders_output);
Json native_export_hardware_report(const std::filesystem::path& ffmpeg, const FfmpegProbeOutput& hwaccels, const FfmpegProbeOutput& encoders,
    const std::optional<std::string>& input_video_path, std::optional<double> smoke_test_seconds);

// What one export counts; every counter and time saturates.
struct ExportSessionStats {
    uint64_t compositorSessionSetup = 0;
    uint64_t decodeRead = 0;
    uint64_t compositeAndGpuReadback = 0;
    uint64_t encodeWrite = 0;
    uint64_t decoderWait = 0;
    uint64_t encoderWait = 0;
    uint64_t audioMux = 0;
    uint64_t totalWall = 0;
    uint64_t videoFramesDecoded = 0;
    uint64_t videoFramesComposited = 0;
    uint64_t videoFramesPassthrough = 0;
    uint64_t gpuReadbackFrames = 0;
    uint64_t gpuReadbackBytes = 0;
    uint64_t baseFrameGpuUploads = 0;
    uint64_t baseFrameGpuUploadBytes = 0;
    uint64_t rgbaFrameBytes = 0;
    uint64_t cpuPipeBytesRead = 0;
    uint64_t cpuPipeBytesWritten = 0;
    uint64_t layerTexturesPrepared = 0;
    uint64_t uniqueGpuTexturesUploaded = 0;
    uint64_t gpuTextureUploadReuses = 0;
    uint64_t outputBuffersAllocated = 0;
    uint64_t outputBufferReuses = 0;
    ExportBackendSelection selection;
    std::string sessionId;
};

Json texture_reuse_report(const ExportSessionStats& stats);
Json cpu_buffer_reuse_report(uint64_t allocated, uint64_t reuses);
Json gpu_resource_reuse_report();
Json readback_performance_report(const ExportSessionStats& stats);
Json decode_composite_encode_session_report(const ExportSessionStats& stats);
Json export_session_report(const ExportSessionStats& stats);

// The three probe commands.
std::span<const CommandEntry> hardware_probe_commands();

}
