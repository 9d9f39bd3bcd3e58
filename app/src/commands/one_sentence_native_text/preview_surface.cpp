/*
 * Shows a preview session's frames on a native surface over the webview, and sets that surface up
 * and takes it down. Every handler finds its session in the shared map and touches it only under
 * the map lock. Attaching stores a presenter and a surface record; presenting composes the layers
 * over the video frame or background in memory and hands the pixels to that presenter. The frame
 * session built from cached textures is kept between presents until the session's signature
 * changes. A present succeeds only after an attach that produced a presenter.
 */
#include "preview_surface.h"

#include "frame_session.h"
#include "json_order.h"
#include "layer_model.h"
#include "preview_presenter.h"
#include "preview_sessions.h"
#include "texture_cache.h"
#include <base/ui_loop.h>
#include <cstring>
#include <future>
#include <limits>
#include <shell/native_window.h>
#include <shell/shell.h>

namespace vorlane::native_text {

namespace {

constexpr const char* presenter_missing = "native preview surface presenter missing";

using SessionMapGuard = PoisonableLock<std::map<std::string, std::shared_ptr<PreviewCompositorSession>>>::Guard;

// Takes the guard, not the map, because the returned pointer is only borrowed: it may be used
// while that guard is held, and another command can drop the session afterwards.
Result<PreviewCompositorSession*> find_session(SessionMapGuard& map, const std::string& id)
{
    auto found = map->find(id);
    if (found == map->end())
        return Error("Native preview compositor session not found: " + id);
    return found->second.get();
}

// Gives none for a missing or non-numeric value and cuts fractions toward zero, so 99.9 becomes 99
// and 0.5 becomes 0.
std::optional<int64_t> integer_at(const Json& surface, std::string_view pointer)
{
    auto* value = json_at(surface, pointer);
    if (!value || !value->is_number())
        return std::nullopt;
    // Unsigned values are handled first so that one above the int64 maximum is capped instead of
    // turning negative in the cast.
    if (value->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(value->get<uint64_t>(), static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    if (value->is_number_integer())
        return value->get<int64_t>();
    double number = value->get<double>();
    // Clamping lets NaN through, and casting NaN to an integer is undefined.
    if (!std::isfinite(number))
        return std::nullopt;
    // The int64 maximum is not exactly representable as a double and would round up out of range,
    // so the bound is a value safely below it.
    return static_cast<int64_t>(std::clamp(number, -9.0e18, 9.0e18));
}

uint32_t side(int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max())); }
// Unlike a side, a position may stay negative.
int32_t position(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The surface rectangle in physical pixels; none when a side is missing or below 1.
std::optional<PresenterRect> surface_rect(const Json& surface)
{
    auto width = integer_at(surface, "/rect/physicalWidth");
    auto height = integer_at(surface, "/rect/physicalHeight");
    // The sides are tested as 64-bit values before narrowing; a width of 0.5 has already become 0
    // and is refused here.
    if (!width || !height || *width < 1 || *height < 1)
        return std::nullopt;
    // A missing or non-numeric coordinate counts as 0, so only the size is required.
    return PresenterRect { position(integer_at(surface, "/rect/physicalX").value_or(0)), position(integer_at(surface, "/rect/physicalY").value_or(0)),
        side(*width), side(*height) };
}

// The X window of the main webview window, looked up on the UI thread.
Result<platform::NativeWindowHandle> main_window_handle(const AppHandle& app)
{
    constexpr const char* missing = "main webview window not found for native preview surface";
    if (!app.shell)
        return Error(missing);
    // The lambda copies the shell pointer, so the posted task holds no reference to the caller's
    // AppHandle.
    auto* shell = app.shell;
    auto lookup = [shell]() -> Result<platform::NativeWindowHandle> {
        auto* window = shell->window("main");
        if (!window)
            return Error(missing);
        auto handle = shell::native_window_handle(window);
        if (handle.is_error())
            return Error("Failed to get main window HWND: " + handle.error().message);
        return handle;
    };
    // Posting and then waiting on the UI thread itself would block the very thread that has to run
    // the task.
    if (is_ui_thread())
        return lookup();
    // A promise can't be copied, so the task shares it through a pointer and stays copyable
    // itself.
    auto promise = std::make_shared<std::promise<Result<platform::NativeWindowHandle>>>();
    auto future = promise->get_future();
    post_to_ui([promise, lookup] { promise->set_value(lookup()); });
    // Blocks until the UI thread has run the lookup. Don't call this with the session map lock
    // held: the UI thread may be waiting for that lock in a present or detach.
    return future.get();
}

// Serves both attach and update by making a new presenter each time. An invalid rectangle or a
// failed presenter is no command error: the session is stored without a presenter and the reason
// goes into the surface record.
Result<Json> attach_or_update_surface(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto surface = TRY(args.json("surface"));
    auto* sessions = TRY(session_map(app));
    {
        // This first lock only turns away unknown ids before a window is made; the pointer found
        // isn't kept past the block.
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        TRY(find_session(map, id));
    }

    // The window and the GPU objects are made without the lock, so presents
    // and detaches on the main thread go on meanwhile; the later store wins.
    std::shared_ptr<NativePreviewPresenter> presenter;
    std::string reason;
    auto rect = surface_rect(surface);
    if (!rect) {
        reason = "invalid-preview-surface-rect";
    } else {
        // A failed lookup returns here, leaving the session and its present surface as they were.
        auto parent = TRY(main_window_handle(app));
        if (parent.window == 0 || rect->width == 0 || rect->height == 0) {
            reason = "invalid native preview surface parent/size";
        } else {
            auto created = NativePreviewPresenter::create(parent, *rect);
            if (created.is_error())
                reason = created.error().message;
            else
                presenter = created.release_value();
        }
    }
    bool ready = presenter != nullptr;
    if (surface.is_object()) {
        surface["mode"] = "persistent-gpu-preview-compositor-session";
        surface["nativeSurfaceReady"] = ready;
        surface["nativeSurfaceRenderer"] = ready ? "native-gpu-real-window-surface" : "native-gpu-preview-compositor-fallback";
        surface["nativeSurfaceUsesRealWindowSurface"] = ready;
        surface["dataUrlFallbackRole"] = "fallback-only-when-native-surface-unavailable";
        // The incoming record may still carry the reason of an earlier failed attempt, so success
        // removes it.
        if (ready)
            surface.erase("nativeSurfacePendingReason");
        else
            surface["nativeSurfacePendingReason"] = reason.empty() ? "native-preview-surface-unavailable" : reason;
        surface["persistentCompositorSession"] = true;
    }

    // Declared outside the locked block, so that whatever it ends up holding is destroyed after
    // the guard is released.
    std::shared_ptr<NativePreviewPresenter> replaced = presenter;
    Json status;
    {
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        // Looked up again because the session may have been destroyed while the lock was free.
        auto session = find_session(map, id);
        if (session.is_error())
            return session.error(); // the new presenter and its window go with `replaced`
        auto& record = *session.value();
        record.surface_info = with_sorted_keys(surface);
        record.presented_to_real_window = ready;
        replaced = std::exchange(record.presenter, presenter);
        saturating_add(record.revision, 1);
        status = compositor_session_status_json(record, session_backend);
    }
    // The old window and device go after the lock is released.
    replaced.reset();
    return status;
}

// The session's current frame, composited over its video frame or background.
struct ComposedFrame {
    std::vector<uint8_t> rgba;
    // Stays 0 when there is no frame session to draw.
    uint64_t active_layers = 0;
    std::string base_source;
    std::string base_key;
};

// Creates the pipelines once per session and rebuilds the frame session only when the signature
// differs or none exists. The caller holds the map lock.
Result<void> ensure_frame_session(PreviewCompositorSession& session, const std::string& signature)
{
    if (!session.compositor) {
        session.compositor = TRY(create_frame_compositor_pipelines());
        saturating_add(session.compositorInits, 1);
    }
    // If no layer had a texture, the frame session is null and this test fails even for an equal
    // signature, so the next call tries the cache again.
    if (session.frame_session && session.signature == signature) {
        saturating_add(session.sessionHits, 1);
        return {};
    }
    std::vector<PreparedNativeLayer> layers;
    {
        // Taken while the map lock is held, so the order is map first, cache second; the reverse
        // order elsewhere could deadlock. It is released before the GPU build.
        auto cache = TRY(native_text_texture_cache().lock("Native text texture cache lock poisoned"));
        for (auto& layer : session.layers) {
            // A texture the cache let go of leaves its layer out of the new frame session.
            auto texture = cache->get(layer.textureKey);
            if (!texture)
                continue;
            // Works on a copy, so the session's own layer record keeps its values.
            auto prepared = layer.layer;
            prepared.layer.id = layer.id;
            prepared.texture = std::move(*texture);
            layers.push_back(std::move(prepared));
        }
    }
    // Source order is assigned while the list still stands in session order, before sorting
    // rearranges it.
    assign_layer_source_order(layers);
    sort_native_layers(layers);
    // Dropped before the build, so a failure leaves no frame session and the next call rebuilds
    // instead of drawing the outdated one.
    session.frame_session.reset();
    if (!layers.empty())
        session.frame_session = TRY(build_native_frame_session(session.compositor, session.canvas_width, session.canvas_height, layers, false, 0));
    session.signature = signature;
    saturating_add(session.sessionBuilds, 1);
    return {};
}

Result<ComposedFrame> compose_frame(PreviewCompositorSession& session)
{
    ComposedFrame frame;
    // Widening the first factor keeps the product from wrapping in 32 bits: 32768 x 32768 x 4
    // would give 0. A 1920 x 1080 canvas needs 8294400 bytes.
    size_t bytes = static_cast<size_t>(session.canvas_width) * session.canvas_height * 4;
    // The base goes straight into the frame buffer, which is then composited in place.
    auto& rgba = frame.rgba;
    auto& video = session.current_video_frame;
    // The video frame is copied unscaled, so both its sides and its byte count must match the
    // canvas exactly.
    if (video && video->width == session.canvas_width && video->height == session.canvas_height && video->rgba.size() == bytes) {
        rgba.assign(video->rgba.begin(), video->rgba.end());
        frame.base_source = "preview-video-frame-rgba";
    } else {
        rgba.resize(bytes);
        for (size_t index = 0; index < bytes; index += 4)
            std::memcpy(&rgba[index], session.background.data(), 4);
        frame.base_source = "solid-background-fallback";
    }
    // The key is reported even when the frame's size kept it from being used; base_source tells
    // which base was drawn.
    frame.base_key = video ? video->frameCacheKey : "";
    TRY(ensure_frame_session(session, compositor_session_signature(session)));
    // Without drawable layers the base alone is the finished frame.
    if (!session.frame_session)
        return frame;
    frame.active_layers = active_entry_indices(*session.frame_session, session.currentTime).size();
    auto composited = composite_native_frame(*session.frame_session, rgba, session.currentTime, rgba);
    // Recorded here because present_frame passes a compose error on without going through its own
    // failure path.
    if (composited.is_error()) {
        session.nativeSurfaceLastError = composited.error().message;
        saturating_add(session.revision, 1);
        return composited.error();
    }
    return frame;
}

Result<Json> present_frame(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto* sessions = TRY(session_map(app));
    // Held until the function returns, since the session reference, the composing and the present
    // all depend on it; other session commands wait meanwhile.
    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    auto& session = *TRY(find_session(map, id));
    auto frame = TRY(compose_frame(session));

    auto fail = [&](std::string message) -> Result<Json> {
        session.presented_to_real_window = false;
        session.nativeSurfaceLastError = message;
        return Error(std::move(message));
    };
    if (!session.presenter)
        return fail(presenter_missing);
    auto rect = session.presenter->rect();
    // The stored surface record's rectangle takes precedence over the presenter's own, and an
    // unusable one ends the present.
    if (session.surface_info) {
        auto given = surface_rect(*session.surface_info);
        auto width = integer_at(*session.surface_info, "/rect/physicalWidth");
        auto height = integer_at(*session.surface_info, "/rect/physicalHeight");
        if (!width || !height || *width == 0 || *height == 0 || !given)
            return fail("native preview surface rect invalid during present");
        rect = *given;
    }
    auto presented = session.presenter->present(frame.rgba, session.canvas_width, session.canvas_height, rect);
    if (presented.is_error())
        return fail(presented.error().message);

    // The session is updated before the status is built, so the returned record already counts
    // this frame.
    session.presented_to_real_window = true;
    saturating_add(session.nativeSurfacePresentedFrames, 1);
    session.nativeSurfaceLastError.reset();
    saturating_add(session.revision, 1);
    auto status = compositor_session_status_json(session, session_backend);
    insert_sorted(status, "previewFrame", Json {
        { "activeLayerTextures", frame.active_layers },
        { "baseFrameCacheKey", frame.base_key },
        { "baseFrameSource", frame.base_source },
        { "byteLength", frame.rgba.size() },
        { "height", session.canvas_height },
        { "persistentCompositor", session.compositor != nullptr },
        { "presentedToRealWindowSurface", session.presented_to_real_window },
        { "surfaceSignature", session.signature },
        { "usesVideoFrame", frame.base_source == "preview-video-frame-rgba" },
        { "width", session.canvas_width },
    });
    return status;
}

// Succeeds on a session without a surface too. The compositor pipelines are kept, so a later
// present needs only a new frame session.
Result<Json> detach_surface(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto* sessions = TRY(session_map(app));
    std::shared_ptr<NativePreviewPresenter> presenter;
    std::shared_ptr<NativeFrameSession> frame_session;
    Json status;
    {
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        auto& session = *TRY(find_session(map, id));
        session.surface_info.reset();
        presenter = std::exchange(session.presenter, nullptr);
        session.presented_to_real_window = false;
        frame_session = std::exchange(session.frame_session, nullptr);
        // Cleared together with the frame session it describes.
        session.signature.clear();
        saturating_add(session.revision, 1);
        status = compositor_session_status_json(session, session_backend);
    }
    // The window and its device go after the lock is released.
    presenter.reset();
    frame_session.reset();
    return status;
}

constexpr CommandEntry surface_commands[] = {
    // attach_one_sentence_native_preview_surface {sessionId, surface} -> status
    { "attach_one_sentence_native_preview_surface", CommandKind::Async, attach_or_update_surface },
    // update_one_sentence_native_preview_surface {sessionId, surface} -> status
    { "update_one_sentence_native_preview_surface", CommandKind::Async, attach_or_update_surface },
    // render_one_sentence_native_preview_surface_frame {sessionId} -> status + {previewFrame}
    { "render_one_sentence_native_preview_surface_frame", CommandKind::Sync, present_frame },
    // detach_one_sentence_native_preview_surface {sessionId} -> status
    { "detach_one_sentence_native_preview_surface", CommandKind::Sync, detach_surface },
};

}

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const CommandEntry> preview_surface_commands() { return surface_commands; }

}
