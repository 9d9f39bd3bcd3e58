/*
 * Keeps the native preview's compositor sessions, looked up by id in a map behind a
 * PoisonableLock. An update prepares layers and textures without the map lock and then takes it to
 * swap them in; the other commands work on a session under that lock. Except for destroy, a
 * successful command answers with the session's full status record. A signature over canvas,
 * composition and layers decides whether the built frame session may stay. Video frames can carry
 * a generation, and one older than the latest accepted is answered but not shown.
 */
#include "preview_sessions.h"

#include "color_util.h"
#include "font_resolution.h"
#include "frame_session.h"
#include "image_decode.h"
#include "json_order.h"
#include "layer_model.h"
#include "raster_bridge.h"
#include "sdf_render.h"
#include "snapshot_audit.h"
#include "texture_cache.h"
#include <algorithm>
#include <cmath>
#include <commands/security.h>
#include <commands/user/library_support.h>
#include <fmt/format.h>
#include <limits>

namespace vorlane::native_text {

std::string new_preview_session_id() { return "native-preview-compositor-" + library::uuid_v4_hex(); }

PreviewCompositorSession new_preview_compositor_session(std::string session_id, uint32_t width, uint32_t height)
{
    PreviewCompositorSession session;
    session.sessionId = std::move(session_id);
    session.canvas_width = width;
    session.canvas_height = height;
    return session;
}

// Hashes a text such as "canvas:1920x1080;composition:H;title|K|0.0000|2.5000|1.000". The
// composition hash already changes with any edit of the JSON; the layer parts also catch unchanged
// JSON that leads to another texture key, for example after a font resolves differently. Placement
// and the active flag are left out, so moving a layer or seeking does not change the result.
std::string compositor_session_signature(const PreviewCompositorSession& session)
{
    std::string text = fmt::format("canvas:{}x{};composition:{}", session.canvas_width, session.canvas_height, session.compositionHash);
    for (auto& layer : session.layers)
        text += fmt::format(";{}|{}|{:.4f}|{:.4f}|{:.3f}", layer.id, layer.textureKey, layer.start, layer.end, layer.zIndex);
    return fnv64_tag(text);
}

// The signature describes the frame session, so both go together; one left behind would describe a
// frame session that no longer exists.
void reset_frame_session(PreviewCompositorSession& session)
{
    session.frame_session.reset();
    session.signature.clear();
}

// Reads a six-digit hex colour after trimming and dropping leading # signs; alpha is always 0xff.
// "#ff8000" gives 255, 128, 0, 255. A missing value uses the default text, which spells the same
// colour as fallback.
std::array<uint8_t, 4> parse_canvas_background(const Json& composition)
{
    static constexpr std::array<uint8_t, 4> fallback { 0x20, 0x24, 0x2b, 0xff };
    auto text = trim_unicode(json_text(json_at(composition, "/canvas/background")).value_or("#20242b"));
    size_t hashes = 0;
    while (hashes < text.size() && text[hashes] == '#')
        ++hashes;
    std::string_view digits = std::string_view(text).substr(hashes);
    // A wrong length rejects the whole colour, so the short form "#fff" yields the fallback and is
    // not expanded.
    if (digits.size() != 6 || std::any_of(digits.begin(), digits.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return fallback;
    // A bad digit replaces just its own channel: "ffzz00" gives 0xff, then 0x24 from the fallback,
    // then 0x00. A good pair such as "8f" becomes 8 * 16 + 15 = 143.
    auto channel = [&](size_t pair) -> uint8_t {
        unsigned value = 0;
        for (size_t index = pair * 2; index < pair * 2 + 2; ++index) {
            char c = digits[index];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return fallback[pair];
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return static_cast<uint8_t>(value);
    };
    return { channel(0), channel(1), channel(2), 0xff };
}

// Turns an absent map into an error, so that handlers can stop with TRY before they try to lock
// it.
Result<NativePreviewCompositorSessions*> session_map(const AppHandle& app)
{
    if (!app.compositor_sessions)
        return Error("native preview compositor sessions are not available");
    return app.compositor_sessions;
}

static Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

// Status callers hold the session map's lock here, which fixes the lock order as map first, cache
// second. Code holding the cache lock must not go on to take the map lock, or two threads could
// wait for each other. A poisoned cache is reported inside the status with size 0 and does not
// fail the command.
static Json texture_cache_report(size_t& size)
{
    auto cache = native_text_texture_cache().lock("native text texture cache lock poisoned");
    if (cache.is_error()) {
        size = 0;
        return Json { { "error", "native text texture cache lock poisoned" } };
    }
    auto stats = cache.value()->stats();
    size = cache.value()->size();
    return stats;
}

// The record is built with its keys in byte order at every level: the page's
// parts (surface, requests, snapshots) are sorted when they are stored.
Json compositor_session_status_json(const PreviewCompositorSession& session, std::string_view backend)
{
    size_t cache_size = 0;
    auto cache_global = texture_cache_report(cache_size);
    size_t active = std::count_if(session.layers.begin(), session.layers.end(), [](auto& layer) { return layer.active; });

    Json layers = Json::array();
    for (auto& layer : session.layers)
        layers.push_back(Json {
            { "active", layer.active },
            { "end", layer.end },
            { "id", layer.id },
            { "resolvedFont", layer.resolvedFont },
            { "snapshot", layer.snapshot },
            { "start", layer.start },
            { "textureKey", layer.textureKey },
            { "zIndex", layer.zIndex },
        });
    Json keys = Json::array();
    for (auto& key : session.key_list)
        keys.push_back(key);

    // The surface record is loose JSON, so its members are looked up defensively: an absent record
    // or a value that is not a boolean reads as false below, and an absent mode as "none".
    auto* surface = session.surface_info ? &*session.surface_info : nullptr;
    auto surface_mode = surface ? json_text(json_member(*surface, "mode")) : std::nullopt;
    auto* host_ready = surface ? json_at(*surface, "/nativeHost/ready") : nullptr;
    auto* surface_ready = surface ? json_member(*surface, "nativeSurfaceReady") : nullptr;
    Json video_frame = nullptr;
    // Only the byte length goes into the status, not the pixels, which would make each reply as
    // large as a frame.
    if (session.current_video_frame) {
        auto& frame = *session.current_video_frame;
        video_frame = Json { { "byteLength", frame.rgba.size() }, { "frameCacheKey", frame.frameCacheKey }, { "height", frame.height },
            { "width", frame.width } };
    }

    // In videoFrameCache, size counts the remembered requests and rgbaSize the stored pixel
    // frames. They differ when a request came without a payload and its key was not stored: it is
    // remembered, but has no pixels.
    return Json {
        { "activeLayerCount", active },
        { "backend", backend },
        { "canvas", { { "height", session.canvas_height }, { "width", session.canvas_width } } },
        { "compositionHash", session.compositionHash },
        { "currentTime", session.currentTime },
        { "layerCount", session.layers.size() },
        { "layers", layers },
        { "nativeHostReady", host_ready && host_ready->is_boolean() ? host_ready->get<bool>() : false },
        { "nativeSurfaceCompositor",
            {
                { "compositorInits", session.compositorInits },
                { "mode", "persistent-gpu-compositor-rebuild-frame-session" },
                { "persistentCompositor", session.compositor != nullptr },
                { "sessionBuilds", session.sessionBuilds },
                { "sessionHits", session.sessionHits },
                { "signature", session.signature },
            } },
        { "nativeSurfaceLastError", optional_json(session.nativeSurfaceLastError) },
        { "nativeSurfacePresentedFrames", session.nativeSurfacePresentedFrames },
        { "nativeSurfaceReady", surface_ready && surface_ready->is_boolean() ? surface_ready->get<bool>() : false },
        { "nativeSurfaceUsesRealWindowSurface", session.presented_to_real_window },
        { "previewFrameRequestContract",
            {
                { "cancelledWorkers", session.cancelledWorkers },
                { "discardedStale", session.discardedStale },
                { "lastRequest", optional_json(session.lastRequest) },
                { "latestGeneration", session.latestGeneration },
                { "optional",
                    Json::array({ "requestId", "generation", "mode", "source", "requestedTime", "createdAtMs", "browserCacheHit", "frameTimeBucket" }) },
                { "requires", Json::array({ "frameCacheKey" }) },
                { "version", "vorlane-preview-frame-request-v1" },
            } },
        { "revision", session.revision },
        { "sessionId", session.sessionId },
        { "skippedUpdates", session.skippedUpdates },
        { "surface", optional_json(session.surface_info) },
        { "surfaceMode", surface_mode.value_or("none") },
        { "textureCacheGlobal", cache_global },
        { "textureCacheHits", session.textureCacheHits },
        { "textureCacheMisses", session.textureCacheMisses },
        { "textureCacheSize", cache_size },
        { "videoFrameCache",
            {
                { "hits", session.videoFrameHits },
                { "keys", keys },
                { "limit", preview_video_frame_limit },
                { "misses", session.videoFrameMisses },
                { "rgbaSize", session.frame_store.size() },
                { "size", session.request_store.size() },
                { "version", "vorlane-preview-video-frame-cache-v1" },
            } },
        { "videoFrameProvider", optional_json(session.videoFrameProvider) },
        { "videoFrameRgba", video_frame },
    };
}

static std::string not_found(const std::string& id) { return "Native preview compositor session not found: " + id; }

// Without a composition the canvas is 1920x1080 until an update brings a real size.
static std::pair<uint32_t, uint32_t> canvas_of(const std::optional<Json>& composition)
{
    return composition ? composition_canvas_size(*composition) : std::pair<uint32_t, uint32_t> { 1920, 1080 };
}

// Absent text is a valid answer, an empty optional; the error is kept for text that is present but
// does not parse.
static Result<std::optional<Json>> parse_optional_composition(const std::optional<std::string>& text)
{
    if (!text)
        return std::optional<Json>();
    auto parsed = parse_document(*text);
    if (parsed.is_error())
        return Error("Invalid native preview composition JSON: " + parsed.error().message);
    return std::optional<Json>(parsed.release_value());
}

using SessionMapGuard = PoisonableLock<std::map<std::string, std::shared_ptr<PreviewCompositorSession>>>::Guard;

// The map owns the session, so the returned pointer may be used only while the caller's guard is
// held. Once it is released, a destroy command can remove the session, and the pointer must be
// looked up again.
static Result<PreviewCompositorSession*> find_session(SessionMapGuard& map, const std::string& id)
{
    auto found = map->find(id);
    if (found == map->end())
        return Error(not_found(id));
    return found->second.get();
}

static Json with_extra(Json status, std::initializer_list<std::pair<const char*, Json>> extra)
{
    // The added keys go to their place in byte order.
    for (auto& [key, value] : extra)
        insert_sorted(status, key, value);
    return status;
}

// The composition serves just to set the canvas size here; the new session has no layers until an
// update supplies them.
static Result<Json> create_session(AppHandle& app, const CommandArgs& args)
{
    auto composition = TRY(parse_optional_composition(TRY(args.optional_text("compositionJson"))));
    auto [width, height] = canvas_of(composition);
    auto* sessions = TRY(session_map(app));
    auto session = std::make_shared<PreviewCompositorSession>(new_preview_compositor_session(new_preview_session_id(), width, height));
    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    auto status = compositor_session_status_json(*session, session_backend);
    // The status is taken first because the pointer is given away here. emplace receives
    // references, and the map node copies the id as its key before it moves the pointer in.
    map->emplace(session->sessionId, std::move(session));
    return status;
}

// Returns the session with the trimmed id if there is one, leaving it as it is even when the
// composition names another canvas size. Otherwise it makes one under that id, or under a
// generated id when the request is blank or absent. Invalid composition JSON fails the command in
// both cases, as it is parsed first.
static Result<Json> ensure_session(AppHandle& app, const CommandArgs& args)
{
    auto requested = TRY(args.optional_text("sessionId"));
    auto composition = TRY(parse_optional_composition(TRY(args.optional_text("compositionJson"))));
    auto [width, height] = canvas_of(composition);
    auto id = trim_unicode(requested.value_or(""));
    auto* sessions = TRY(session_map(app));
    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    static constexpr const char* resident_backend = "native-gpu-preview-compositor-session-resident";
    if (!id.empty())
        if (auto found = map->find(id); found != map->end())
            return with_extra(compositor_session_status_json(*found->second, resident_backend), { { "resident", true }, { "reused", true } });
    auto session = std::make_shared<PreviewCompositorSession>(new_preview_compositor_session(id.empty() ? new_preview_session_id() : id, width, height));
    auto status = compositor_session_status_json(*session, resident_backend);
    map->emplace(session->sessionId, std::move(session));
    return with_extra(std::move(status), { { "resident", true }, { "reused", false } });
}

static Result<Json> get_session(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto* sessions = TRY(session_map(app));
    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    auto* session = TRY(find_session(map, id));
    return compositor_session_status_json(*session, session_backend);
}

// Absent, negative and NaN times all become 0, since NaN > 0 is false.
static double playback_time(std::optional<double> time) { return time && *time > 0 ? *time : 0; }

// Moves the playhead by recomputing the active flags from the stored layers. Nothing is rendered,
// and the signature does not cover these flags, so the frame session stays.
static Result<Json> seek_session(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto time = playback_time(TRY(args.number("currentTime")));
    auto* sessions = TRY(session_map(app));
    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    auto* session = TRY(find_session(map, id));
    session->currentTime = time;
    for (auto& layer : session->layers)
        layer.active = native_layer_is_active_at(layer.layer, time);
    saturating_add(session->revision, 1);
    return compositor_session_status_json(*session, session_backend);
}

// An id that is not in the map gives the same reply, so the command can be repeated. The pointer
// is moved out under the lock, which is then held no longer than the erase takes.
static Result<Json> destroy_session(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto* sessions = TRY(session_map(app));
    std::shared_ptr<PreviewCompositorSession> removed;
    {
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        if (auto found = map->find(id); found != map->end()) {
            removed = std::move(found->second);
            map->erase(found);
        }
    }
    // The session (its GPU objects and its window) goes with the last reference, outside the lock.
    removed.reset();
    return Json { { "destroyed", true }, { "sessionId", id } };
}

// Moves the raster pieces of one studio layer without rendering them again. The new position has
// to reach three places: the layer's record, the rectPx of its reported snapshot, and the frame
// session if one is built.
static Result<Json> offset_studio_layer(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto layer_id = TRY(args.text("layerId"));
    auto delta_x = TRY(args.int32("deltaX"));
    auto delta_y = TRY(args.int32("deltaY"));
    auto* sessions = TRY(session_map(app));
    auto map = TRY(sessions->sessions.lock("Native preview compositor session lock poisoned"));
    auto* session = TRY(find_session(map, id));
    // The # ends the name, so "logo" matches "logo#0" and "logo#1" but not "logo2#0".
    auto prefix = layer_id + "#";
    size_t moved = 0;
    for (auto& layer : session->layers) {
        if (layer.kind != studio_raster_kind || !layer.id.starts_with(prefix))
            continue;
        auto& record = layer.layer.layer;
        // Saturates because the deltas come from the caller: near the int32 limit the position
        // stops there, where a plain addition would overflow.
        record.x = saturating_add_i32(record.x, delta_x);
        record.y = saturating_add_i32(record.y, delta_y);
        // Writes the final position, not the delta, so the status agrees with the record. A
        // snapshot without a rectPx object is left alone.
        if (auto found = layer.snapshot.find("rectPx"); found != layer.snapshot.end() && found->is_object()) {
            (*found)["x"] = record.x;
            (*found)["y"] = record.y;
        }
        ++moved;
    }
    // Reached with nothing changed, so the error leaves the layers and the revision as they were.
    if (moved == 0)
        return Error("Studio raster layer not found in native preview session: " + layer_id);
    // The frame session keeps its signature: the next present reuses it with the moved uniforms.
    if (session->frame_session)
        offset_frame_session_layers(*session->frame_session, prefix, delta_x, delta_y);
    saturating_add(session->revision, 1);
    return with_extra(compositor_session_status_json(*session, "native-gpu-preview-compositor-placement-update"),
        { { "placementUpdatedLayers", moved } });
}

namespace {

// A video frame request taken apart. record is the frame's JSON without its image, kept for the
// status; payload is the image as base64 text, and an empty payload asks for a frame stored
// earlier under key. Without a generation a request takes no part in the staleness checks.
struct FrameRequest {
    std::string key;
    std::optional<uint64_t> generation;
    std::string request_id;
    Json record;
    std::string payload;
};

Result<FrameRequest> read_frame_request(const Json& frame)
{
    FrameRequest request;
    auto key = json_text(json_member(frame, "frameCacheKey"));
    request.key = key ? trim_unicode(*key) : "";
    if (request.key.empty())
        return Error("preview frame request contract violation: frameCacheKey is required");
    // A generation at the top level wins over the one nested under request; the request id below
    // follows the same rule.
    request.generation = json_unsigned(json_member(frame, "generation"));
    if (!request.generation)
        request.generation = json_unsigned(json_at(frame, "/request/generation"));
    auto request_id = json_text(json_member(frame, "requestId"));
    if (!request_id)
        request_id = json_text(json_at(frame, "/request/requestId"));
    request.request_id = request_id.value_or("");
    request.record = frame;
    if (request.record.is_object()) {
        // The image text is dropped before the record is kept, since the record goes into the
        // request store and into status replies. The id and generation are then written at the top
        // level even if they came from the nested object.
        request.record.erase("dataUrl");
        request.record["contractVersion"] = "vorlane-preview-frame-request-v1";
        if (!request.request_id.empty())
            request.record["requestId"] = request.request_id;
        if (request.generation)
            request.record["generation"] = *request.generation;
    }
    request.record = with_sorted_keys(request.record);
    auto url = json_text(json_member(frame, "dataUrl")).value_or("");
    // "data:image/png;base64,AAAA" leaves "AAAA"; text without a comma is taken whole as base64.
    if (auto comma = url.find(','); comma != std::string::npos)
        url = url.substr(comma + 1);
    request.payload = trim_unicode(url);
    return request;
}

constexpr const char* stale_discarded = "native-gpu-preview-compositor-session-stale-preview-frame-discarded";
constexpr const char* stale_cancelled = "native-gpu-preview-compositor-session-stale-preview-frame-cancelled";

// The stale reply when the request lost to a newer generation; none otherwise.
std::optional<Json> stale_reply(PreviewCompositorSession& session, const FrameRequest& request, const char* reason, const char* backend)
{
    // An equal generation passes, so with 7 as the latest, 7 goes on and 6 is refused. This lets
    // one request pass the later checks after its own generation was accepted.
    if (!request.generation || *request.generation >= session.latestGeneration)
        return std::nullopt;
    saturating_add(session.discardedStale, 1);
    saturating_add(session.cancelledWorkers, 1);
    auto record = request.record;
    if (record.is_object())
        record["discardReason"] = reason;
    // Only the counters and lastRequest change here; the shown frame, the stores and the revision
    // stay as they are.
    session.lastRequest = with_sorted_keys(record);
    return compositor_session_status_json(session, backend);
}

// Assigns without comparing, so it must follow a stale_reply that returned nothing, under the same
// lock. Called alone, it could set latestGeneration backwards.
void accept_generation(PreviewCompositorSession& session, const FrameRequest& request)
{
    if (request.generation)
        session.latestGeneration = *request.generation;
}

// Records a request that was not refused and trims the stores. key_list keeps the order in which
// keys first arrived, and a repeated key does not move to the back, so the key dropped is the
// oldest arrival and not the least recently used.
Json finish_frame_request(PreviewCompositorSession& session, const FrameRequest& request)
{
    session.lastRequest = request.record;
    session.videoFrameProvider = request.record;
    session.request_store[request.key] = request.record;
    if (std::find(session.key_list.begin(), session.key_list.end(), request.key) == session.key_list.end())
        session.key_list.push_back(request.key);
    // The list and both stores shrink together, or frames would stay in memory with no key left to
    // evict them by. current_video_frame is held separately, so the frame on show survives the
    // eviction of its entry.
    while (session.key_list.size() > preview_video_frame_limit) {
        auto oldest = session.key_list.front();
        session.key_list.erase(session.key_list.begin());
        session.request_store.erase(oldest);
        session.frame_store.erase(oldest);
    }
    saturating_add(session.revision, 1);
    return compositor_session_status_json(session, session_backend);
}

}

// Works in short locked steps with the decoding between them. After each gap the session is looked
// up again and the generation checked again, because meanwhile the session may have been destroyed
// or a newer request accepted.
static Result<Json> update_video_frame(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto frame = TRY(args.json("frame"));
    auto request = TRY(read_frame_request(frame));
    auto* sessions = TRY(session_map(app));
    {
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        auto* session = TRY(find_session(map, id));
        if (auto stale = stale_reply(*session, request, "stale-generation", stale_discarded))
            return *stale;
        // Claimed before decoding, so that an older request still being decoded fails its next
        // check.
        accept_generation(*session, request);
    }

    if (request.payload.empty()) {
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        auto* session = TRY(find_session(map, id));
        if (auto stale = stale_reply(*session, request, "stale-generation-after-cache-wait", stale_discarded))
            return *stale;
        // A hit makes the stored frame the current one. A miss leaves the current frame on show
        // and is counted, and the reply is still a normal status, not an error.
        if (auto found = session->frame_store.find(request.key); found != session->frame_store.end()) {
            session->current_video_frame = found->second;
            saturating_add(session->videoFrameHits, 1);
        } else {
            saturating_add(session->videoFrameMisses, 1);
        }
        return finish_frame_request(*session, request);
    }

    // Both decodes run without the lock, so other session commands go on meanwhile.
    auto bytes = base64_decode(request.payload);
    if (bytes.is_error())
        return Error("Failed to decode preview video frame: " + bytes.error().message);
    // Placed between the two decodes, so that a request already overtaken does not pay for the
    // image decode.
    if (request.generation) {
        auto map = TRY(sessions->sessions.lock(session_map_poisoned));
        auto* session = TRY(find_session(map, id));
        if (auto stale = stale_reply(*session, request, "stale-generation-after-base64-decode", stale_cancelled))
            return *stale;
    }
    auto& encoded = bytes.value();
    auto image = decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()));
    if (image.is_error())
        return Error("Failed to parse preview video frame: " + image.error().message);

    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    auto* session = TRY(find_session(map, id));
    if (auto stale = stale_reply(*session, request, "stale-generation-after-decode", stale_discarded))
        return *stale;
    // Cannot lower the value, as the check just above ran under the same lock.
    accept_generation(*session, request);
    auto& picture = image.value();
    CurrentVideoFrame current { request.key, picture.width, picture.height, picture.pixels };
    // The store gets its own entry first, and then the local frame is moved into the current one;
    // the other way round, the store would receive a moved-from frame.
    session->frame_store[request.key] = current;
    session->current_video_frame = std::move(current);
    // A frame that arrived with its pixels counts as a miss, since it had to be decoded and did
    // not come from the store.
    saturating_add(session->videoFrameMisses, 1);
    return finish_frame_request(*session, request);
}

namespace {

// The audit record of a raster layer, read as a record of its own.
NativeTextSnapshotRecord raster_snapshot_record(const PreparedNativeLayer& prepared)
{
    // Copies the raster layer's fields into the shape used for text layers, so that
    // layer_snapshot_audit can report both kinds alike. The layer's source stands in the
    // previewSnapshot field.
    auto& layer = prepared.layer;
    NativeTextSnapshotRecord record;
    record.id = layer.id;
    record.resolvedText = layer.text;
    record.snapshotHash = layer.snapshotHash;
    record.previewSnapshotHash = layer.previewSnapshotHash;
    record.exportSnapshotHash = layer.exportSnapshotHash;
    record.style = layer.style;
    record.textTransformState = layer.textTransformState;
    record.previewSnapshot = layer.source;
    record.rotate = normalize_rotate(layer.rotate);
    record.zIndex = layer.zIndex;
    record.start = layer.start;
    record.end = layer.end;
    record.x = layer.x;
    record.y = layer.y;
    record.width = layer.width;
    record.height = layer.height;
    return record;
}

PreviewLayer preview_layer(PreparedNativeLayer prepared, const std::string& key, Json snapshot, Json font, double time)
{
    PreviewLayer entry;
    entry.id = prepared.layer.id;
    entry.textureKey = key;
    entry.kind = prepared.sourceKind;
    entry.snapshot = std::move(snapshot);
    entry.resolvedFont = std::move(font);
    entry.start = prepared.layer.start;
    entry.end = prepared.layer.end;
    entry.zIndex = prepared.layer.zIndex;
    entry.active = native_layer_is_active_at(prepared, time);
    // Moved last, because the id, kind, timing and active flag above are read from prepared.
    entry.layer = std::move(prepared);
    return entry;
}

// The latest end among the composition's duration and its visible timeline layers, and at least
// 0.1. A duration of 5 with a visible layer ending at 8 and a hidden one at 12 gives 8. A layer
// without a boolean visible member counts as visible.
double raster_duration(const Json& composition)
{
    double duration = json_number(json_member(composition, "duration")).value_or(0);
    if (auto* layers = json_member(composition, "timelineLayers"); layers && layers->is_array())
        for (auto& layer : *layers) {
            auto* visible = json_member(layer, "visible");
            if (visible && visible->is_boolean() && !visible->get<bool>())
                continue;
            if (auto end = json_number(json_member(layer, "end")))
                duration = std::max(duration, *end);
        }
    return std::max(duration, 0.1);
}

}

// Creates the session if the id is new. Parsing, rendering and raster work come first and touch
// only locals and the texture cache, so a failure there leaves the session as it was. The finished
// layers are then swapped in under the map lock.
Result<Json> update_preview_compositor_session(const AppHandle& app, const std::string& session_id, const std::string& composition_text,
    std::optional<double> current_time)
{
    // Taken over the raw text, so even a change of whitespace counts as a new composition and
    // leads to a new frame session.
    auto hash = fnv64_tag(composition_text);
    auto parsed = parse_document(composition_text);
    if (parsed.is_error())
        return Error("Invalid native preview composition JSON: " + parsed.error().message);
    auto& composition = parsed.value();
    auto* sessions = TRY(session_map(app));
    auto [canvas_width, canvas_height] = composition_canvas_size(composition);
    double time = playback_time(current_time);
    uint64_t hits = 0;
    uint64_t misses = 0;
    std::vector<PreviewLayer> layers;

    // The timeline's ordinary native text layers are the session's text
    // layers; each is drawn and audited from its snapshot record, the one
    // from `textLayers` with the same id when the page sent those, else the
    // one built from the timeline layer itself, as the export reads it.
    std::map<std::string, NativeTextSnapshotRecord> text_layer_records;
    // emplace keeps the first record for an id, so later duplicates in textLayers are ignored.
    if (auto* text_layers = json_member(composition, "textLayers"); text_layers && text_layers->is_array() && !text_layers->empty())
        for (auto& record : native_text_snapshot_records(composition))
            text_layer_records.emplace(record.id, record);
    for (auto& timeline_layer : native_text_layers(composition)) {
        auto id = json_text(json_member(timeline_layer, "id")).value_or("");
        auto found = text_layer_records.find(id);
        auto record = found != text_layer_records.end() ? found->second : timeline_layer_snapshot_record(composition, timeline_layer);
        // Drawn as the export draws it: the record's text, style, geometry and timing.
        auto prepared = prepared_layer_from_record(record, timeline_layer);
        // The timeline layer's own id takes precedence; without one, the id from the record
        // stands.
        if (auto own_id = json_text(json_member(timeline_layer, "id")))
            prepared.layer.id = *own_id;
        auto style = parse_text_style(prepared.layer.style);
        auto font = with_sorted_keys(resolve_native_font(style));
        uint32_t width = clamp_layer_side(prepared.layer.width);
        uint32_t height = clamp_layer_side(prepared.layer.height);
        auto runs = parse_text_runs(json_member(timeline_layer, "textRuns"));
        // Holds the inputs of the render call below plus the resolved font, with the sizes already
        // clamped. An input added to that call must be added here too, or a texture drawn with
        // other settings would be taken for a match.
        auto key = native_text_render_key(prepared.layer.text, width, height, style, font, runs);
        std::optional<RenderedTextLayer> texture;
        {
            // Locked for the lookup alone. The guard ends with this block, so the rendering below
            // does not hold up other users of the cache.
            auto cache = TRY(native_text_texture_cache().lock("native text texture cache lock poisoned"));
            texture = cache->get(key);
        }
        if (texture) {
            ++hits;
        } else {
            ++misses;
            // Rendered without any lock held; a concurrent update may render the same key, the later insert wins.
            texture = TRY(render_sdf_text_layer_uncached(prepared.layer.text, style, runs, width, height));
            auto cache = TRY(native_text_texture_cache().lock("native text texture cache lock poisoned"));
            cache->insert(key, *texture);
        }
        prepared.texture = std::move(*texture);
        auto snapshot = layer_snapshot_audit(record, key);
        layers.push_back(preview_layer(std::move(prepared), key, std::move(snapshot), font, time));
    }

    auto raster = TRY(prepare_studio_raster_layers(composition, raster_duration(composition), true));
    for (auto& prepared : raster.layers) {
        // The texture is already prepared at this point and the layer uses it either way. The
        // lookup decides whether a hit is counted or the texture is inserted for this kind, id and
        // snapshot hash.
        auto key = fmt::format("native-preview-raster:{}:{}:{}", prepared.sourceKind, prepared.layer.id, prepared.layer.snapshotHash);
        {
            auto cache = TRY(native_text_texture_cache().lock("native preview raster texture cache lock poisoned"));
            if (cache->touch(key)) {
                ++hits;
            } else {
                ++misses;
                cache->insert(key, prepared.texture);
            }
        }
        auto snapshot = layer_snapshot_audit(raster_snapshot_record(prepared), key);
        layers.push_back(preview_layer(std::move(prepared), key, std::move(snapshot),
            Json { { "fontId", nullptr }, { "source", "studio-raster-native-bridge" } }, time));
    }
    // Layers with equal zIndex keep the order in which they were added, so text layers stay before
    // raster layers and each group keeps its own order. An unstable sort could change the
    // signature between identical updates.
    std::stable_sort(layers.begin(), layers.end(), [](auto& a, auto& b) { return a.zIndex < b.zIndex; });

    auto map = TRY(sessions->sessions.lock(session_map_poisoned));
    // operator[] adds a null pointer for a new id, which is filled straight away under the same
    // lock.
    auto& slot = (*map)[session_id];
    if (!slot)
        slot = std::make_shared<PreviewCompositorSession>(new_preview_compositor_session(session_id, canvas_width, canvas_height));
    auto& session = *slot;
    // Must be computed before the fields below are overwritten, as both signatures are read from
    // the same session object.
    auto old_signature = compositor_session_signature(session);
    session.canvas_width = canvas_width;
    session.canvas_height = canvas_height;
    session.currentTime = time;
    session.compositionHash = hash;
    session.background = parse_canvas_background(composition);
    session.layers = std::move(layers);
    // An identical update ends with equal signatures and keeps the built frame session. A session
    // made just above has none to lose.
    if (compositor_session_signature(session) != old_signature)
        reset_frame_session(session);
    // Counted in locals while no map lock was held and added once here. Three text layers with one
    // cached, plus one new raster layer, add 1 hit and 3 misses.
    saturating_add(session.textureCacheHits, hits);
    saturating_add(session.textureCacheMisses, misses);
    saturating_add(session.revision, 1);
    return compositor_session_status_json(session, session_backend);
}

static Result<Json> update_session(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto composition = TRY(args.text("compositionJson"));
    auto time = TRY(args.optional_number("currentTime"));
    return update_preview_compositor_session(app, id, composition, time);
}

// Each entry ties a command name to its handler. The update is the one entry marked Async, and
// also the one that renders text textures.
static constexpr CommandEntry session_commands[] = {
    // create_one_sentence_native_preview_compositor_session {compositionJson?} -> status
    { "create_one_sentence_native_preview_compositor_session", CommandKind::Sync, create_session },
    // ensure_one_sentence_native_preview_compositor_session {sessionId?, compositionJson?} -> status + {resident, reused}
    { "ensure_one_sentence_native_preview_compositor_session", CommandKind::Sync, ensure_session },
    // update_one_sentence_native_preview_compositor_session {sessionId, compositionJson, currentTime?} -> status
    { "update_one_sentence_native_preview_compositor_session", CommandKind::Async, update_session },
    // offset_one_sentence_native_preview_studio_layer {sessionId, layerId, deltaX, deltaY} -> status + {placementUpdatedLayers}
    { "offset_one_sentence_native_preview_studio_layer", CommandKind::Sync, offset_studio_layer },
    // seek_one_sentence_native_preview_compositor_session {sessionId, currentTime} -> status
    { "seek_one_sentence_native_preview_compositor_session", CommandKind::Sync, seek_session },
    // get_one_sentence_native_preview_compositor_session {sessionId} -> status
    { "get_one_sentence_native_preview_compositor_session", CommandKind::Sync, get_session },
    // destroy_one_sentence_native_preview_compositor_session {sessionId} -> {destroyed, sessionId}
    { "destroy_one_sentence_native_preview_compositor_session", CommandKind::Sync, destroy_session },
    // update_one_sentence_native_preview_video_frame {sessionId, frame} -> status (or a stale status)
    { "update_one_sentence_native_preview_video_frame", CommandKind::Sync, update_video_frame },
};

// The span points into a static array, so it stays valid for as long as the program runs.
std::span<const CommandEntry> preview_session_commands() { return session_commands; }

}
