#pragma once

#include "layer_records.h"
#include <array>
#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <state/shared_states.h>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::native_text {

struct NativeFrameSession;
struct FrameCompositorPipelines;
class NativePreviewPresenter;

// One layer of a session: where its texture sits in the texture cache and
// the record the compositor and the bounds model draw from (whose pixels are
// shared with the cache entry).
struct PreviewLayer {
    std::string id;
    std::string textureKey;
    std::string kind;
    PreparedNativeLayer layer;
    Json snapshot = Json::object();
    Json resolvedFont = nullptr;
    double start = 0;
    double end = 0;
    double zIndex = 0;
    bool active = false;
};

// The preview video frame the layers are composited over.
struct CurrentVideoFrame {
    std::string frameCacheKey;
    uint32_t width = 0;
    uint32_t height = 0;
    PixelBytes rgba;
};

inline constexpr size_t preview_video_frame_limit = 48;

}

namespace vorlane {

// Everything one preview of a composition needs to draw its frames again and
// again. Owned by the session map and touched only under its lock; every
// counter saturates.
struct NativePreviewCompositorSession {
    std::string sessionId;
    uint32_t canvas_width = 1920;
    uint32_t canvas_height = 1080;
    double currentTime = 0;
    uint64_t revision = 0;
    std::string compositionHash;
    uint64_t skippedUpdates = 0;
    std::vector<native_text::PreviewLayer> layers;
    // Red, green, blue, alpha of a frame without a usable video frame.
    std::array<uint8_t, 4> background { 0, 0, 0, 0 };

    // The native surface over the webview.
    std::optional<Json> surface_info;
    std::shared_ptr<native_text::NativePreviewPresenter> presenter;
    bool presented_to_real_window = false;
    std::optional<std::string> nativeSurfaceLastError;
    uint64_t nativeSurfacePresentedFrames = 0;

    // The compositor and the frame session built for `signature`.
    std::shared_ptr<native_text::FrameCompositorPipelines> compositor;
    uint64_t compositorInits = 0;
    uint64_t sessionBuilds = 0;
    uint64_t sessionHits = 0;
    std::shared_ptr<native_text::NativeFrameSession> frame_session;
    std::string signature;

    // Preview video frames by frame cache key, oldest first arrival first.
    std::optional<native_text::CurrentVideoFrame> current_video_frame;
    std::map<std::string, Json> request_store;
    std::map<std::string, native_text::CurrentVideoFrame> frame_store;
    std::vector<std::string> key_list;
    uint64_t videoFrameHits = 0;
    uint64_t videoFrameMisses = 0;
    uint64_t latestGeneration = 0;
    uint64_t discardedStale = 0;
    uint64_t cancelledWorkers = 0;
    std::optional<Json> lastRequest;
    std::optional<Json> videoFrameProvider;

    uint64_t textureCacheHits = 0;
    uint64_t textureCacheMisses = 0;
};

}

namespace vorlane::native_text {

using PreviewCompositorSession = vorlane::NativePreviewCompositorSession;

inline constexpr const char* session_map_poisoned = "native preview compositor session lock poisoned";
inline constexpr const char* session_backend = "native-gpu-preview-compositor-session";

// Adds with saturation at the largest value.
inline void saturating_add(uint64_t& counter, uint64_t amount)
{
    counter = counter > UINT64_MAX - amount ? UINT64_MAX : counter + amount;
}

// "native-preview-compositor-" and a random version-4 UUID as 32 hex digits.
std::string new_preview_session_id();
PreviewCompositorSession new_preview_compositor_session(std::string session_id, uint32_t width, uint32_t height);

// What the frame session is built for: canvas, composition hash and each
// layer's id, texture key, start, end and zIndex.
std::string compositor_session_signature(const PreviewCompositorSession& session);
// Drops the frame session and the signature it was built for.
void reset_frame_session(PreviewCompositorSession& session);

// The session's status record; reads the texture cache under its lock, so
// the caller holds the map lock first.
Json compositor_session_status_json(const PreviewCompositorSession& session, std::string_view backend);

// `/canvas/background` as "#rrggbb" (leading "#" characters removed); a pair
// that is not hexadecimal keeps that channel's default of #20242b.
std::array<uint8_t, 4> parse_canvas_background(const Json& composition);

// The session map of the application (the headless tool has one as well).
Result<NativePreviewCompositorSessions*> session_map(const AppHandle& app);

// Loads a composition into a session (creating it when its id is new):
// renders missing text textures, expands the raster bridge, then replaces
// the session's layers, canvas, time, hash and background in one step.
Result<Json> update_preview_compositor_session(const AppHandle& app, const std::string& session_id, const std::string& composition_text,
    std::optional<double> current_time);

// The session commands (create, ensure, get, seek, destroy, offset, video frame, update).
std::span<const CommandEntry> preview_session_commands();

}
