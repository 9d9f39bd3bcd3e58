/*
 * Chooses and describes the route an export takes from decoder through compositor to encoder, and
 * reports that choice as JSON. normalize_export_backend turns a composition's free-form setting
 * into a fixed backend name, a selection builder fills an ExportBackendSelection for it, and
 * use_processor_compositor may then rewrite the compositing part. The report functions read the
 * finished selection and the counters in ExportSessionStats without changing either. The probe
 * commands work apart from that path: they run ffmpeg for its capability listings and search the
 * text for known names. A detected name changes flags in a report, while the native GPU backend
 * stays marked unavailable throughout.
 */
#include "export_backend.h"

#include "json_order.h"
#include "text_style.h"
#include <algorithm>
#include <base/strings.h>
#include <chrono>
#include <commands/user/command_utils.h>
#include <state/app_state.h>

namespace vorlane::native_text {

// Listings and settings go through here before they are compared, because the names they are
// compared with are written in lower case and the comparisons are case-sensitive.
static std::string lower_ascii(std::string_view text) { return to_lower_ascii(text); }

// Plain substring test with no word boundaries: "h264_nvenc" is found anywhere in a listing,
// including inside a longer word, but "hevc_nvenc" does not satisfy it. The caller lowers the
// haystack first.
static bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// Returns the ffmpeg name of the preferred hardware H.264 encoder, ready for
// hw_encode_backend_selection and encoder_options, or nothing when the listing names none of the
// three. A listed encoder is one ffmpeg was built with; whether the device can open it is not
// tested here.
std::optional<std::string> pick_hardware_h264_encoder(std::string_view encoders_output)
{
    auto text = lower_ascii(encoders_output);
    // The order is the preference, not the order of the listing: text that names h264_amf first
    // and h264_qsv later still gives h264_qsv. A new encoder added here also needs its own branch
    // in encoder_options, or it receives the libx264 options.
    for (auto* encoder : { "h264_nvenc", "h264_qsv", "h264_amf" })
        if (contains(text, encoder))
            return std::string(encoder);
    return std::nullopt;
}

// One wording shared by the fallback reason of a selection, the capability report and the hardware
// report, so the three cannot drift apart.
static constexpr const char* native_gpu_reason = "true native GPU decode/composite/encode session requires Media Foundation/D3D or libav hwaccel GPU "
                                                 "texture interop; current implementation falls back to raw RGBA compatibility backend";

// Fills the fields that the libx264 and hardware-encode selections have in common. The caller must
// still set id, backend, selectedBackend, framePipeline, encodeBackend, videoEncoder,
// frameTransport and experimental, and a fallback reason where the request was not met.
static ExportBackendSelection common_selection(const std::string& requested)
{
    ExportBackendSelection selection;
    selection.renderer = "gpu-video-frame-text-compositor";
    selection.requestedBackend = requested;
    selection.decodeBackend = "ffmpeg-rawvideo-rgba-pipe-decoder";
    selection.compositeBackend = "gpu-frame-compositor-compat-session";
    selection.gpuReadback = "full-frame-copy-texture-to-buffer-map-async";
    selection.vezazaTargetBackend = "media-foundation-d3d11-or-libav-hwaccel-native-gpu-session";
    // The same version text is written again in static_export_pipeline_selection and
    // native_export_hardware_report; change all three together so that reports agree.
    selection.abstractionVersion = "vorlane-native-export-backend-v4";
    return selection;
}

// The selection that ends in libx264, used both when raw RGBA was asked for and as the landing
// place for requests that cannot be met. The request is kept in requestedBackend, so a report can
// show that it differs from selectedBackend.
ExportBackendSelection compat_backend_selection(const std::string& requested)
{
    auto selection = common_selection(requested);
    selection.id = "complex-gpu-compositor-compat";
    selection.backend = selection.selectedBackend = raw_rgba_backend;
    selection.framePipeline = "ffmpeg-decode-rgba -> gpu-video-frame-text-compositor-session -> gpu-readback -> ffmpeg-encode -> audio-mux";
    selection.encodeBackend = "ffmpeg-libx264-rawvideo-pipe-encoder";
    selection.videoEncoder = "libx264";
    selection.frameTransport = "cpu-rgba-pipe + gpu-upload + gpu-readback";
    // Any request other than raw RGBA counts as experimental here, even though the backend that
    // runs is the same one.
    selection.experimental = requested != raw_rgba_backend;
    // Each kind of unmet request gets its own reason. A raw RGBA request matches no branch and
    // leaves fallbackReason untouched, which matters because the session report derives
    // fallbackApplied from whether a reason is present. The last branch catches unknown_backend
    // from normalize_export_backend as well as any other name.
    if (requested == hw_encode_backend)
        selection.fallbackReason
            = "hardware encoder probe found no NVENC/QSV/AMF encoder; raw RGBA libx264 compatibility backend remains the stable export fallback";
    else if (requested == native_gpu_backend)
        selection.fallbackReason = native_gpu_reason;
    else if (requested != raw_rgba_backend)
        selection.fallbackReason = "unknown native export backend request; falling back to raw RGBA compatibility backend";
    return selection;
}

// The selection for encoding through a hardware encoder while frames still pass through processor
// memory. The encoder name is stored as given and not checked, so the caller should pass what
// pick_hardware_h264_encoder returned.
ExportBackendSelection hw_encode_backend_selection(const std::string& requested, const std::string& encoder)
{
    auto selection = common_selection(requested);
    selection.id = "complex-gpu-compositor-hw-encode-compat";
    selection.backend = selection.selectedBackend = hw_encode_backend;
    selection.framePipeline = "ffmpeg-decode-rgba -> gpu-video-frame-text-compositor-session -> gpu-readback -> ffmpeg-hardware-encode -> audio-mux";
    selection.encodeBackend = "ffmpeg-hardware-h264-rawvideo-pipe-encoder";
    selection.videoEncoder = encoder;
    selection.frameTransport = "cpu-rgba-pipe + gpu-upload + gpu-readback + hardware-encode";
    // Asking for hardware encoding and getting it is neither experimental nor a fallback. Asking
    // for the native GPU session and getting this instead is both, so the flag and the reason
    // follow the same test.
    selection.experimental = requested == native_gpu_backend;
    if (requested == native_gpu_backend)
        selection.fallbackReason = "native GPU texture interop is unavailable; selected FFmpeg hardware encoder compatibility fallback after GPU readback";
    return selection;
}

// Switches a finished selection to blending on the processor. It must run after one of the
// builders, since it reads backend to choose the texts and overwrites fields they have set. The
// backend names, encoder, request and fallback reason stay as they were, and a second call changes
// nothing more.
void use_processor_compositor(ExportBackendSelection& selection)
{
    bool hardware = selection.backend == hw_encode_backend;
    // export_session_report reads this flag, not the texts below, to name the transport on both
    // sides of the compositor.
    selection.processorCompositor = true;
    selection.compositeBackend = "processor-frame-compositor";
    selection.framePipeline = hardware ? "ffmpeg-decode-yuv420p -> processor-frame-compositor -> ffmpeg-hardware-encode -> audio-mux"
                                       : "ffmpeg-decode-yuv420p -> processor-frame-compositor -> ffmpeg-encode -> audio-mux";
    // Frames travel as yuv420p here, which is smaller than RGBA: at 1920 × 1080 a frame takes
    // 3,110,400 bytes instead of 8,294,400.
    selection.frameTransport = hardware ? "cpu-yuv420p-pipe + hardware-encode" : "cpu-yuv420p-pipe";
    selection.gpuReadback = "none-processor-compositor";
}

// The selection for text that does not change over time: it is rendered to one texture, handed
// over as a PNG and overlaid by ffmpeg's own filter graph, so no frame passes through the frame
// compositor. It fills every text field itself and does not start from common_selection.
ExportBackendSelection static_export_pipeline_selection()
{
    ExportBackendSelection selection;
    selection.id = "static-native-text-fast-path";
    selection.renderer = "gpu-texture-ffmpeg-static-overlay";
    // Requested and selected are the same name on purpose: this path is not a fallback from
    // another backend, and no reason is set.
    selection.backend = selection.requestedBackend = selection.selectedBackend = "ffmpeg-static-overlay-compat-session";
    selection.framePipeline = "gpu-text-texture-once -> ffmpeg-static-overlay-encode";
    selection.decodeBackend = "ffmpeg-file-decode";
    selection.compositeBackend = "ffmpeg-static-overlay-filter";
    selection.encodeBackend = "ffmpeg-libx264-or-default";
    selection.videoEncoder = "libx264";
    selection.frameTransport = "static-texture-png-filtergraph";
    selection.gpuReadback = "none-after-static-texture-png";
    selection.vezazaTargetBackend = native_gpu_backend;
    selection.abstractionVersion = "vorlane-native-export-backend-v4";
    return selection;
}

// Writes a missing value as JSON null, so the key is still present and readers need not tell an
// absent key from an unset one.
static Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Flattens a selection into one object and nests the capability reports beside it. It starts no
// ffmpeg process, so it can be built for every session report. A field added to
// ExportBackendSelection does not appear here until it is listed.
Json export_backend_selection_json(const ExportBackendSelection& selection)
{
    return with_sorted_keys(Json {
        { "fallbackReason", optional_text(selection.fallbackReason) },
        { "id", selection.id },
        { "renderer", selection.renderer },
        { "backend", selection.backend },
        { "requestedBackend", selection.requestedBackend },
        { "selectedBackend", selection.selectedBackend },
        { "framePipeline", selection.framePipeline },
        { "decodeBackend", selection.decodeBackend },
        { "compositeBackend", selection.compositeBackend },
        { "encodeBackend", selection.encodeBackend },
        { "videoEncoder", selection.videoEncoder },
        { "frameTransport", selection.frameTransport },
        { "gpuReadback", selection.gpuReadback },
        { "vezazaTargetBackend", selection.vezazaTargetBackend },
        { "abstractionVersion", selection.abstractionVersion },
        { "zeroCopyDecode", selection.zeroCopyDecode },
        { "zeroCopyEncode", selection.zeroCopyEncode },
        { "zeroCopyComposite", selection.zeroCopyComposite },
        { "compatibilityBackend", selection.compatibilityBackend },
        { "nativeGpuSession", selection.nativeGpuSession },
        { "experimental", selection.experimental },
        { "nativeGpuBackendCapability", native_gpu_backend_capability() },
        { "videoFrameGpuTextureInterop", gpu_texture_interop_capability_report("", "") },
        { "gpuCompositorToEncoderSession", gpu_compositor_encoder_session_report("") },
    });
}

// Describes what the native GPU backend is meant to offer, not what runs now. The zero-copy and
// session flags are true as properties of that backend, so a reader must look at available, which
// is fixed at false, before relying on them. currentFallbackBackend names the one used meanwhile.
Json native_gpu_backend_capability()
{
    return with_sorted_keys(Json {
        { "id", native_gpu_backend },
        { "available", false },
        { "implementationStatus", "pending-gpu-texture-interop" },
        { "nativeGpuSession", true },
        { "zeroCopyDecode", true },
        { "zeroCopyComposite", true },
        { "zeroCopyEncode", true },
        { "compatibilityBackend", false },
        { "platformTargets", Json::array({ "windows-media-foundation-d3d11", "libav-hwaccel-gpu-texture-interop" }) },
        { "requiredInterop",
            Json::array({ "decode-video-frame-to-gpu-texture", "import-decoded-texture-into-gpu-without-cpu-rgba-pipe",
                "composite-video-and-text-raster-textures-in-gpu", "export-composited-texture-to-hardware-encoder-without-full-frame-readback",
                "audio-mux-without-changing-video-frame-timing" }) },
        { "videoFrameGpuTextureInterop", gpu_texture_interop_capability_report("", "") },
        { "gpuCompositorToEncoderSession", gpu_compositor_encoder_session_report("") },
        { "currentFallbackBackend", raw_rgba_backend },
        { "reason", native_gpu_reason },
    });
}

// Returns one of four names: raw RGBA, hardware encode, native GPU or unknown. A missing or
// non-string setting means raw RGBA, while a string that matches no alias becomes unknown_backend,
// so that compat_backend_selection can explain the fallback instead of hiding a typing mistake.
std::string normalize_export_backend(const Json& composition)
{
    const Json* entry = nullptr;
    // The first entry found wins and later places are not consulted, even if its value turns out
    // to be unusable. With nativeExportBackend set to the number 5 and exportBackend set to "hw",
    // the number is taken and the result is raw RGBA.
    for (auto* key : { "nativeExportBackend", "nativeDecodeCompositeEncodeBackend", "exportBackend" })
        if (!entry)
            entry = json_member(composition, key);
    // The nested forms are looked up only when none of the top-level keys gave an entry.
    for (auto* pointer : { "/export/backend", "/nativeDecodeCompositeEncode/backend" })
        if (!entry)
            entry = json_at(composition, pointer);
    if (!entry || !entry->is_string())
        return raw_rgba_backend;
    // Trimming and lowering come before the alias tests, which need exact equality: " HW " becomes
    // "hw" and selects hardware encoding, while "hw encode" with a space matches nothing and ends
    // as unknown.
    auto text = lower_ascii(trim_unicode(entry->get_ref<const std::string&>()));
    for (auto* name : { "raw-rgba", "raw-rgba-compat", "raw-rgba-ffmpeg", raw_rgba_backend })
        if (text == name)
            return raw_rgba_backend;
    // The backend's own name is in its alias list too, so a name this function has already
    // returned normalizes to itself.
    for (auto* name : { "hw", "hardware", "hardware-encode", "ffmpeg-hw", "ffmpeg-hw-encode", hw_encode_backend })
        if (text == name)
            return hw_encode_backend;
    for (auto* name : { "native", "native-gpu", "zero-copy", "native-gpu-session", native_gpu_backend })
        if (text == name)
            return native_gpu_backend;
    return unknown_backend;
}

// Speed and quality arguments for one encoder. Each encoder spells constant quality its own way,
// so the sets cannot be swapped: -cq for NVENC, -global_quality for QSV, -crf for libx264. Names
// must match exactly and in lower case, as pick_hardware_h264_encoder returns them.
std::vector<std::string> encoder_options(const std::string& encoder)
{
    if (encoder == "h264_nvenc")
        return { "-preset", "p4", "-cq", "18" };
    if (encoder == "h264_qsv")
        return { "-preset", "veryfast", "-global_quality", "18" };
    if (encoder == "h264_amf")
        return { "-quality", "speed", "-rc", "cqp", "-qp_i", "18", "-qp_p", "20" };
    // Used for libx264 and also for any name not handled above.
    return { "-preset", "veryfast", "-crf", "18" };
}

// Runs ffmpeg with one listing argument and collects what it prints. An error is returned only
// when the run itself fails; a non-zero exit still gives a value with ok false and the text kept,
// so the commands can report on it. Both output streams are joined because the callers only search
// for names and do not care which stream held them.
Result<FfmpegProbeOutput> run_ffmpeg_probe(const std::filesystem::path& ffmpeg, const std::string& argument)
{
    auto command = hidden_command(ffmpeg);
    // Hiding the banner matters for more than tidiness. ffmpeg prints its build options there, and
    // words such as --enable-cuvid or --enable-libx264 would be found by the substring searches as
    // if they were entries of the listing.
    command.arguments = { "-hide_banner", argument };
    // The time limit is given per run, so a command that probes twice can wait for up to two of
    // them in a row.
    auto run = run_child_to_end(std::move(command), probe_timeout);
    if (run.is_error())
        return Error("Failed to run ffmpeg probe: " + run.error().message);
    // Each stream read as UTF-8 on its own, invalid sequences replaced.
    return FfmpegProbeOutput { run.value().status == 0, to_valid_utf8(run.value().stdout_bytes) + to_valid_utf8(run.value().stderr_bytes) };
}

// Reports how far decoded frames could stay on the GPU. The two listings affect only the detected
// flags and detectedProbeOnly; the overall and per-stage available values are constants, so
// finding a decoder never turns the feature on. Callers that have no listing use it for the fixed
// description alone.
Json gpu_texture_interop_capability_report(std::string_view hwaccels_output, std::string_view encoders_output)
{
    auto hwaccels = lower_ascii(hwaccels_output);
    auto encoders = lower_ascii(encoders_output);
    bool d3d11va = contains(hwaccels, "d3d11va");
    bool dxva2 = contains(hwaccels, "dxva2");
    // Any one of the three names counts, since ffmpeg may show NVIDIA decoding under the general
    // CUDA name or under cuvid or nvdec.
    bool cuda = contains(hwaccels, "cuda") || contains(hwaccels, "cuvid") || contains(hwaccels, "nvdec");
    bool qsv = contains(hwaccels, "qsv");
    // Only H.264 encoders count here, whereas gpu_compositor_encoder_session_report also accepts
    // HEVC and VideoToolbox. A listing with just hevc_nvenc therefore gives false in this report
    // and true in that one.
    bool hardware_encoder = contains(encoders, "h264_nvenc") || contains(encoders, "h264_qsv") || contains(encoders, "h264_amf");
    return with_sorted_keys(Json {
        { "schema", "vorlane-video-frame-gpu-texture-interop-capability-v1" },
        { "available", false },
        { "implementationStatus", "pending-external-gpu-texture-import" },
        { "interopKind", "video-frame-gpu-texture-interop" },
        { "currentFrameTransport", "cpu-rgba-pipe" },
        { "targetFrameTransport", "decoded-gpu-texture -> gpu-texture -> encoder-gpu-texture" },
        { "platform", "windows" },
        { "detected",
            { { "ffmpegD3d11va", d3d11va }, { "ffmpegDxva2", dxva2 }, { "ffmpegCuda", cuda }, { "ffmpegQsv", qsv }, { "hardwareEncoder", hardware_encoder } } },
        { "stages",
            Json::array({
                { { "id", "decode-video-frame-to-gpu-texture" }, { "available", false }, { "detectedProbeOnly", d3d11va || dxva2 || cuda || qsv },
                    { "targetApis", Json::array({ "MediaFoundation-D3D11", "FFmpeg-AVHWFramesContext-D3D11VA", "FFmpeg-AVHWFramesContext-CUDA/QSV" }) },
                    { "missing", "decoder output is not exposed to the compositor as an owned/shareable GPU texture handle" } },
                { { "id", "import-decoded-texture-into-gpu" }, { "available", false },
                    { "targetApis", Json::array({ "GPU external texture import", "D3D11 texture sharing", "gpu-hal native texture interop" }) },
                    { "missing", "current GPU path does not import decoder-owned D3D/AVHWFrames textures into the compositor session" } },
                { { "id", "composite-video-and-text-in-gpu" }, { "available", true },
                    { "current", "GpuFrameCompositor already composites a base texture plus text/raster layers after CPU RGBA upload" },
                    { "missing", "base video texture must come from decoder GPU texture instead of CPU RGBA upload" } },
                { { "id", "encode-composited-gpu-texture" }, { "available", false },
                    { "targetApis", Json::array({ "MediaFoundation hardware encoder texture input", "FFmpeg hw_frames encode path" }) },
                    { "missing", "composited GPU target is still read back to CPU RGBA before FFmpeg encode" } },
                { { "id", "audio-mux-preserve-timing" }, { "available", true },
                    { "current", "existing FFmpeg audio copy/mux path can be reused after video elementary stream encode" } },
            }) },
        { "blockingReasons",
            Json::array({ "no decoder-owned GPU texture handle reaches the compositor", "no external D3D/AVHWFrames texture import into GPU compositor",
                "no encoder-owned GPU texture sink for composited GPU target", "current compatibility path still uses full-frame GPU readback" }) },
        { "safeFallback", raw_rgba_backend },
        { "mustNotClaim", "zero-copy decode/composite/encode until all stages except audio mux report available=true" },
    });
}

// The counterpart for the other end of the route: how far a composited texture could reach the
// encoder without passing through processor memory. As there, detection fills flags only and
// availability is fixed. It needs the encoder listing but not the hwaccel listing, because nothing
// about decoding is reported.
Json gpu_compositor_encoder_session_report(std::string_view encoders_output)
{
    auto encoders = lower_ascii(encoders_output);
    // A vendor counts as detected when either its H.264 or its HEVC encoder is listed, so these
    // flags say nothing about which of the two codecs is there.
    bool nvenc = contains(encoders, "h264_nvenc") || contains(encoders, "hevc_nvenc");
    bool qsv = contains(encoders, "h264_qsv") || contains(encoders, "hevc_qsv");
    bool amf = contains(encoders, "h264_amf") || contains(encoders, "hevc_amf");
    bool videotoolbox = contains(encoders, "h264_videotoolbox") || contains(encoders, "hevc_videotoolbox");
    bool hardware_encoder = nvenc || qsv || amf || videotoolbox;
    return with_sorted_keys(Json {
        { "schema", "vorlane-gpu-compositor-encoder-session-v1" },
        { "available", false },
        { "implementationStatus", "pending-composited-texture-encoder-import" },
        { "sessionKind", "gpu-compositor-to-encoder-session" },
        { "currentBoundary", "gpu-compositor-target -> copy-texture-to-buffer -> cpu-rgba-pipe -> ffmpeg-rawvideo-encoder" },
        { "targetBoundary", "gpu-compositor-target-texture -> shared/native encoder input texture -> hardware encoder" },
        { "detected", { { "hardwareEncoder", hardware_encoder }, { "nvenc", nvenc }, { "qsv", qsv }, { "amf", amf }, { "videotoolbox", videotoolbox } } },
        { "stages",
            Json::array({
                { { "id", "retain-composited-gpu-output-texture" }, { "available", true },
                    { "current", "GpuFrameCompositor renders into a GPU texture before readback" },
                    { "missing", "export path must keep this texture as the encoder source instead of mapping it back to CPU memory" } },
                { { "id", "export-gpu-texture-as-shareable-native-handle" }, { "available", false },
                    { "targetApis", Json::array({ "D3D11 shared texture", "D3D12 shared resource", "gpu-hal native texture interop" }) },
                    { "missing", "current GPU abstraction does not expose a safe encoder-shareable texture handle from the compositor output" } },
                { { "id", "bind-shared-texture-to-encoder-input" }, { "available", false }, { "detectedProbeOnly", hardware_encoder },
                    { "targetApis",
                        Json::array({ "MediaFoundation IMFSample/ID3D11Texture2D", "FFmpeg AVHWFramesContext encoder input", "NVENC/QSV/AMF texture input" }) },
                    { "missing", "FFmpeg rawvideo stdin currently accepts CPU RGBA bytes, not a compositor-owned GPU texture" } },
                { { "id", "encode-without-full-frame-readback" }, { "available", false },
                    { "missing", "current implementation calls copy-texture-to-buffer/map-async for composited frames" } },
                { { "id", "mux-audio-with-encoded-video-stream" }, { "available", true },
                    { "current", "existing FFmpeg audio copy/mux path can be reused once video elementary stream is produced" } },
            }) },
        { "safeFallback", "gpu-readback-rgba-pipe-to-ffmpeg-encoder" },
        { "gpuReadback", "full-frame-copy-texture-to-buffer-map-async" },
        { "mustNotClaim", "GPU compositor -> encoder session until stages 1, 2, and 3 are available=true" },
    });
}

// Combines two finished ffmpeg probes into one report; it runs nothing itself. A probe that exited
// with an error is still searched, and its ok flag goes out next to the results so a reader can
// judge them.
Json native_export_hardware_report(const std::filesystem::path& ffmpeg, const FfmpegProbeOutput& hwaccels, const FfmpegProbeOutput& encoders,
    const std::optional<std::string>& input_video_path, std::optional<double> smoke_test_seconds)
{
    auto hw = lower_ascii(hwaccels.output);
    auto enc = lower_ascii(encoders.output);
    // One pairing of a hwaccel with an encoder. A hardware row is available only if both listings
    // contain its name: with cuda and d3d11va as hwaccels and h264_nvenc and libx264 as encoders,
    // the NVENC and libx264 rows are true and the QSV and AMF rows false. libx264 needs no
    // hwaccel.
    struct Candidate {
        const char* id;
        const char* hwaccel;
        const char* encoder;
        bool available;
    } candidates[] = {
        { "nvenc-cuda", "cuda", "h264_nvenc", contains(hw, "cuda") && contains(enc, "h264_nvenc") },
        { "qsv", "qsv", "h264_qsv", contains(hw, "qsv") && contains(enc, "h264_qsv") },
        { "amf", "d3d11va", "h264_amf", contains(hw, "d3d11va") && contains(enc, "h264_amf") },
        { "compat-libx264", "none", "libx264", contains(enc, "libx264") },
    };
    Json candidate_list = Json::array();
    for (auto& candidate : candidates) {
        Json entry { { "available", candidate.available }, { "encoder", candidate.encoder }, { "hwaccel", candidate.hwaccel }, { "id", candidate.id } };
        // Wrapped in a string_view so that the characters are compared; two plain character
        // pointers would be compared by address.
        if (std::string_view(candidate.id) == "compat-libx264")
            entry["compatibilityBackend"] = true;
        // Sorted after the optional key is added, because that key is appended behind the four
        // that were already in order.
        candidate_list.push_back(with_sorted_keys(entry));
    }
    // Relies on the table order: the first three rows are the hardware ones and the libx264 row
    // must not count. A new hardware row has to be added to this test as well.
    bool hardware = candidates[0].available || candidates[1].available || candidates[2].available;
    // The default flags of the first two entries are opposites, so exactly one backend is marked
    // as default. The reason is null on whichever of them is the default and explains the other;
    // the native GPU entry is never the default.
    Json backends = Json::array({
        with_sorted_keys(Json {
            { "id", raw_rgba_backend }, { "available", true }, { "default", !hardware }, { "compatibilityBackend", true }, { "nativeGpuSession", false },
            { "zeroCopyDecode", false }, { "zeroCopyComposite", false }, { "zeroCopyEncode", false },
            { "gpuReadback", "full-frame-copy-texture-to-buffer-map-async" },
            { "reason", hardware ? Json("fallback only: a supported hardware H.264 encoder is available and preferred for stable export") : Json(nullptr) },
        }),
        with_sorted_keys(Json {
            { "id", hw_encode_backend }, { "available", hardware }, { "default", hardware }, { "compatibilityBackend", true }, { "nativeGpuSession", false },
            { "zeroCopyDecode", false }, { "zeroCopyComposite", false }, { "zeroCopyEncode", false },
            { "reason", hardware ? Json(nullptr) : Json("no supported FFmpeg hardware H.264 encoder was detected") },
        }),
        with_sorted_keys(Json {
            { "id", native_gpu_backend }, { "available", false }, { "default", false }, { "compatibilityBackend", false }, { "nativeGpuSession", true },
            { "zeroCopyDecode", true }, { "zeroCopyComposite", true }, { "zeroCopyEncode", true }, { "experimental", true },
            { "capability", native_gpu_backend_capability() }, { "reason", native_gpu_reason },
        }),
    });
    // recommendedDefault asks pick_hardware_h264_encoder, which reads the encoder listing. The
    // smoke test part only echoes settings: a missing duration becomes 1 second, and a given one
    // is held between 0.5 and 5, so 0.1 becomes 0.5 and 12 becomes 5.
    return with_sorted_keys(Json {
        { "abstractionVersion", "vorlane-native-export-backend-v4" },
        { "ffmpegPath", ffmpeg.string() },
        { "hwaccelsProbeOk", hwaccels.ok },
        { "encodersProbeOk", encoders.ok },
        { "candidateEncoders", candidate_list },
        { "supportedBackends", backends },
        { "recommendedDefault", pick_hardware_h264_encoder(encoders.output) ? hw_encode_backend : raw_rgba_backend },
        { "nativeGpuSessionAvailable", false },
        { "nativeGpuSessionReason", native_gpu_reason },
        { "nativeGpuBackendCapability", native_gpu_backend_capability() },
        { "videoFrameGpuTextureInterop", gpu_texture_interop_capability_report(hwaccels.output, encoders.output) },
        { "gpuCompositorToEncoderSession", gpu_compositor_encoder_session_report(encoders.output) },
        { "smokeTest", { { "enabled", input_video_path.has_value() }, { "seconds", std::clamp(smoke_test_seconds.value_or(1.0), 0.5, 5.0) } } },
        { "status", "backend-abstraction-ready-native-gpu-session-not-implemented" },
    });
}

// Mixes measured counters from the session with flags that are constants describing how the
// session is built. If layer textures or uniform buffers were ever created per frame, the
// constants would have to be changed by hand.
Json texture_reuse_report(const ExportSessionStats& stats)
{
    // No sorting call is made here, so the keys are written in alphabetical order; put a new key
    // in its place and not at the end.
    return Json {
        { "bindGroupsCreatedOnce", true },
        { "gpuTextureUploadReuses", stats.gpuTextureUploadReuses },
        { "layerTexturesPrepared", stats.layerTexturesPrepared },
        { "noPerFrameLayerTextureUpload", true },
        { "strategy", "export-session-gpu-texture-cache" },
        { "textureUploadScope", "once-per-export-session" },
        { "uniformBuffersCreatedOnce", true },
        { "uniqueGpuTexturesUploaded", stats.uniqueGpuTexturesUploaded },
    };
}

// Takes the two counters and not the whole stats object. Mind the order of the arguments,
// allocated before reuses: both have the same type, so swapping them would compile.
Json cpu_buffer_reuse_report(uint64_t allocated, uint64_t reuses)
{
    return Json { { "outputBufferReuses", reuses }, { "outputBuffersAllocated", allocated },
        { "strategy", "reuse-one-rgba-output-buffer-for-composited-frames" } };
}

// Takes no stats: every value is a constant that records which GPU resources live for the whole
// session and which would be made per frame.
Json gpu_resource_reuse_report()
{
    Json report { { "strategy", "export-session-gpu-resource-cache" }, { "scope", "one-GpuFrameCompositorSession-per-export" },
        { "pipelineScope", "once-per-GpuFrameCompositor" } };
    // Both loops append keys in reading order, true for what is kept and false for what is not
    // done per frame; the sort at the end puts them in their final order.
    for (auto* key : { "baseTextureCreatedOnce", "baseTextureReusedPerFrame", "targetTextureCreatedOnce", "targetTextureReusedPerFrame",
             "readbackBufferCreatedOnce", "readbackBufferReusedPerFrame", "baseBindGroupCreatedOnce", "layerTexturesUploadedOncePerUniqueTexture",
             "layerUniformBuffersCreatedOnce", "layerBindGroupsCreatedOnce" })
        report[key] = true;
    for (auto* key : { "perFrameCreateTexture", "perFrameCreateBuffer", "perFrameCreateBindGroup", "perFrameCreateRenderPipeline" })
        report[key] = false;
    return with_sorted_keys(report);
}

// Judges whether compositing plus readback keeps within the time allowed per frame. 4000 ms over
// 100 frames averages 40 and is a bottleneck, while 3000 ms averages 30 and is acceptable. The
// limit is written twice, as the reported budget and in the status test, and both must change
// together.
Json readback_performance_report(const ExportSessionStats& stats)
{
    // With no frames read back the average is set to 0 instead of dividing by zero, and the status
    // is then acceptable. The casts keep the fraction: 100 ms over 3 frames gives about 33.33,
    // just under the limit, which is not exceeded by an equal value either.
    double average = stats.gpuReadbackFrames == 0 ? 0.0 : static_cast<double>(stats.compositeAndGpuReadback) / static_cast<double>(stats.gpuReadbackFrames);
    return Json {
        { "avgMsPerCompositedFrame", average },
        { "budgetMsPerFrame", 33.34 },
        { "bytes", stats.gpuReadbackBytes },
        { "compatibilityBackendNote",
            stats.selection.nativeGpuSession ? Json(nullptr)
                                             : Json("full-frame readback remains in the raw RGBA compatibility backend; static ordinary text should use "
                                                    "fast path, complex cases are audited here") },
        { "frames", stats.gpuReadbackFrames },
        { "mode", stats.selection.gpuReadback },
        { "status", stats.gpuReadbackFrames != 0 && average > 33.34 ? "bottleneck" : "acceptable" },
        { "totalMs", stats.compositeAndGpuReadback },
    };
}

// Shared by the two session reports so that both show the same stage times. Stages may overlap in
// time, so their sum need not equal totalWall.
static Json timing_json(const ExportSessionStats& stats)
{
    return Json {
        { "audioMux", stats.audioMux },
        { "compositeAndGpuReadback", stats.compositeAndGpuReadback },
        { "compositorSessionSetup", stats.compositorSessionSetup },
        { "decodeRead", stats.decodeRead },
        { "decoderWait", stats.decoderWait },
        { "encodeWrite", stats.encodeWrite },
        { "encoderWait", stats.encoderWait },
        { "totalWall", stats.totalWall },
    };
}

// The session seen stage by stage: decode, composite and encode each get an object with their
// backend and zero-copy flag. export_session_report nests this whole object inside its own, so
// many values appear in both, taken from the same stats.
Json decode_composite_encode_session_report(const ExportSessionStats& stats)
{
    auto& selection = stats.selection;
    return with_sorted_keys(Json {
        { "schema", "vorlane-native-decode-composite-encode-session-v1" },
        { "sessionId", stats.sessionId },
        { "enabled", true },
        { "nativeGpuSession", selection.nativeGpuSession },
        { "compatibilityBackend", selection.compatibilityBackend },
        { "backend", selection.backend },
        { "requestedBackend", selection.requestedBackend },
        { "selectedBackend", selection.selectedBackend },
        { "fallbackReason", optional_text(selection.fallbackReason) },
        { "decode", { { "backend", selection.decodeBackend }, { "zeroCopy", selection.zeroCopyDecode } } },
        { "composite",
            { { "backend", selection.compositeBackend }, { "zeroCopy", selection.zeroCopyComposite }, { "gpuReadback", selection.gpuReadback },
                { "gpuReadbackFrames", stats.gpuReadbackFrames }, { "gpuReadbackBytes", stats.gpuReadbackBytes },
                { "readbackPerformance", readback_performance_report(stats) }, { "textureReuse", texture_reuse_report(stats) },
                { "gpuResourceReuse", gpu_resource_reuse_report() } } },
        { "encode",
            { { "backend", selection.encodeBackend }, { "videoEncoder", selection.videoEncoder }, { "zeroCopy", selection.zeroCopyEncode },
                { "frameTransport", selection.frameTransport } } },
        { "bytes",
            { { "rgbaFrameBytes", stats.rgbaFrameBytes }, { "cpuPipeRead", stats.cpuPipeBytesRead }, { "cpuPipeWritten", stats.cpuPipeBytesWritten },
                { "gpuReadback", stats.gpuReadbackBytes }, { "baseFrameGpuUpload", stats.baseFrameGpuUploadBytes } } },
        { "timingMs", timing_json(stats) },
        { "target", selection.vezazaTargetBackend },
        { "experimental", selection.experimental },
        { "abstractionVersion", selection.abstractionVersion },
        { "remainingGap",
            selection.nativeGpuSession
                ? Json(nullptr)
                : Json("replace raw RGBA FFmpeg pipes and GPU readback with Media Foundation/D3D or libav hwaccel GPU texture interop") },
        { "nativeGpuBackendCapability", native_gpu_backend_capability() },
        { "gpuCompositorToEncoderSession", gpu_compositor_encoder_session_report("") },
        { "backendAdapter",
            { { "requested", selection.requestedBackend }, { "selected", selection.selectedBackend }, { "executedBy", selection.backend },
                { "nativeGpuBackendAvailable", false }, { "fallbackApplied", selection.fallbackReason.has_value() } } },
    });
}

// The full record of one export, built after the counters in stats are final, since values are
// copied in at the moment of the call. Selection fields appear at the top level and again under
// pipeline, so a field that is renamed must be renamed in both places.
Json export_session_report(const ExportSessionStats& stats)
{
    auto& selection = stats.selection;
    return with_sorted_keys(Json {
        { "sessionId", stats.sessionId },
        { "pipeline", export_backend_selection_json(selection) },
        { "backend", selection.backend },
        { "requestedBackend", selection.requestedBackend },
        { "selectedBackend", selection.selectedBackend },
        { "fallbackReason", optional_text(selection.fallbackReason) },
        { "renderer", selection.renderer },
        { "framePipeline", selection.framePipeline },
        { "decodeBackend", selection.decodeBackend },
        { "compositeBackend", selection.compositeBackend },
        { "encodeBackend", selection.encodeBackend },
        { "videoEncoder", selection.videoEncoder },
        { "frameTransport", selection.frameTransport },
        { "gpuReadback", selection.gpuReadback },
        { "zeroCopyDecode", selection.zeroCopyDecode },
        { "zeroCopyComposite", selection.zeroCopyComposite },
        { "zeroCopyEncode", selection.zeroCopyEncode },
        { "nativeGpuSession", selection.nativeGpuSession },
        { "textureReuse", texture_reuse_report(stats) },
        { "gpuResourceReuse", gpu_resource_reuse_report() },
        { "readbackPerformance", readback_performance_report(stats) },
        { "cpuBufferReuse", cpu_buffer_reuse_report(stats.outputBuffersAllocated, stats.outputBufferReuses) },
        { "videoFramesDecoded", stats.videoFramesDecoded },
        { "videoFramesComposited", stats.videoFramesComposited },
        { "videoFramesPassthrough", stats.videoFramesPassthrough },
        { "gpuReadbackFrames", stats.gpuReadbackFrames },
        { "gpuReadbackBytes", stats.gpuReadbackBytes },
        { "baseFrameGpuUploads", stats.baseFrameGpuUploads },
        { "baseFrameGpuUploadBytes", stats.baseFrameGpuUploadBytes },
        { "rgbaFrameBytes", stats.rgbaFrameBytes },
        { "cpuPipeBytesRead", stats.cpuPipeBytesRead },
        { "cpuPipeBytesWritten", stats.cpuPipeBytesWritten },
        { "timingMs", timing_json(stats) },
        { "sessionBoundaries",
            { { "audioMux", "ffmpeg-copy-mux" },
                { "compositeToEncode", selection.processorCompositor ? "cpu-yuv420p-pipe" : "cpu-rgba-pipe-after-gpu-readback" },
                { "decodeToComposite", selection.processorCompositor ? "cpu-yuv420p-pipe" : "cpu-rgba-pipe" } } },
        { "nativeDecodeCompositeEncodeSession", decode_composite_encode_session_report(stats) },
        { "gpuCompositorToEncoderSession", gpu_compositor_encoder_session_report("") },
        { "nextBackend", selection.vezazaTargetBackend },
    });
}

// ---- commands ----

static Json elapsed_ms(std::chrono::steady_clock::time_point started)
{
    // Measured on the steady clock, so a change of the system time during a probe cannot distort
    // it. The result is whole milliseconds with the fraction dropped: 12.9 ms is reported as 12.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

// Treats a blank path as not given. Trimming is used for the test only; a path with content is
// returned exactly as it came, including spaces at its ends.
static std::optional<std::string> provided_path(const std::optional<std::string>& path)
{
    if (path && !trim_unicode(*path).empty())
        return path;
    return std::nullopt;
}

// Each TRY returns the first error to the caller, so a wrong argument is reported before any
// ffmpeg process is started, and a failed first probe prevents the second.
static Result<Json> probe_export_hardware(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.optional_text("inputVideoPath"));
    auto seconds = TRY(args.optional_number("smokeTestSeconds"));
    auto& ffmpeg = app.state->ffmpeg_path;
    auto hwaccels = TRY(run_ffmpeg_probe(ffmpeg, "-hwaccels"));
    auto encoders = TRY(run_ffmpeg_probe(ffmpeg, "-encoders"));
    return native_export_hardware_report(ffmpeg, hwaccels, encoders, input, seconds);
}

// Runs both listings and adds details of this run to the general report. The input path is only
// echoed: the file is not opened, and the detection does not depend on it.
static Result<Json> probe_texture_interop(AppHandle& app, const CommandArgs& args)
{
    // Taken before the arguments are read, so elapsedMs covers both ffmpeg runs and building the
    // report.
    auto started = std::chrono::steady_clock::now();
    auto input = provided_path(TRY(args.optional_text("inputVideoPath")));
    auto& ffmpeg = app.state->ffmpeg_path;
    auto hwaccels = TRY(run_ffmpeg_probe(ffmpeg, "-hwaccels"));
    auto encoders = TRY(run_ffmpeg_probe(ffmpeg, "-encoders"));
    auto report = gpu_texture_interop_capability_report(hwaccels.output, encoders.output);
    report["ffmpegPath"] = ffmpeg.string();
    report["hwaccelsProbeOk"] = hwaccels.ok;
    report["encodersProbeOk"] = encoders.ok;
    report["inputVideoPathProvided"] = input.has_value();
    report["inputVideoPath"] = input ? Json(*input) : Json(nullptr);
    report["elapsedMs"] = elapsed_ms(started);
    report["recommendedNextImplementation"] = {
        { "windowsFirst", "Media Foundation or FFmpeg D3D11VA decode -> shared D3D11 texture -> GPU import/interop -> hardware encoder texture input" },
        { "doNotUseAsCompletion", "FFmpeg hwaccel probe alone; it does not prove texture interop with the GPU compositor" },
    };
    // The report was already sorted when it was returned; the keys added since then make a second
    // sort necessary.
    return with_sorted_keys(report);
}

// Works like probe_texture_interop but asks ffmpeg for its encoders alone, so it starts one
// process and has no hwaccelsProbeOk key.
static Result<Json> probe_encoder_session(AppHandle& app, const CommandArgs& args)
{
    auto started = std::chrono::steady_clock::now();
    auto input = provided_path(TRY(args.optional_text("inputVideoPath")));
    auto& ffmpeg = app.state->ffmpeg_path;
    auto encoders = TRY(run_ffmpeg_probe(ffmpeg, "-encoders"));
    auto report = gpu_compositor_encoder_session_report(encoders.output);
    report["ffmpegPath"] = ffmpeg.string();
    report["encodersProbeOk"] = encoders.ok;
    report["inputVideoPathProvided"] = input.has_value();
    report["inputVideoPath"] = input ? Json(*input) : Json(nullptr);
    report["elapsedMs"] = elapsed_ms(started);
    report["recommendedNextImplementation"] = {
        { "windowsFirst", "keep GPU compositor output as D3D texture -> shared handle/Media Foundation sample -> hardware encoder input" },
        { "doNotUseAsCompletion", "hardware encoder detection alone; it does not prove compositor texture import into encoder" },
    };
    return with_sorted_keys(report);
}

// The names are what callers use to reach the handlers, so renaming one breaks its callers. The
// comment above each entry lists its arguments, where a question mark means optional.
static constexpr CommandEntry probe_commands[] = {
    // probe_one_sentence_native_export_hardware {inputVideoPath?, smokeTestSeconds?} -> export hardware report
    { "probe_one_sentence_native_export_hardware", CommandKind::Sync, probe_export_hardware },
    // probe_one_sentence_video_frame_gpu_texture_interop {inputVideoPath?} -> texture interop report
    { "probe_one_sentence_video_frame_gpu_texture_interop", CommandKind::Sync, probe_texture_interop },
    // probe_one_sentence_gpu_compositor_encoder_session {inputVideoPath?} -> compositor-to-encoder report
    { "probe_one_sentence_gpu_compositor_encoder_session", CommandKind::Sync, probe_encoder_session },
};

// The returned span points into a static array, so it stays valid for the whole run and the caller
// must not free anything.
std::span<const CommandEntry> hardware_probe_commands() { return probe_commands; }

}
