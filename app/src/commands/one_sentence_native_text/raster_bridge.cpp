/*
 * Turns a composition's raster bridge manifest into timed compositor layers plus a JSON report
 * describing them. An asset's settings are read first, then its frames are measured and cropped,
 * sorted by time, and laid out as slots that repeat over the asset's time window. Each slot yields
 * one prepared layer and one report entry. Frames are either decoded at once or left as a source
 * that load_raster_frame decodes later, checking the picture against the size recorded here. A
 * frame that can't be read or decoded fails the whole preparation, while a frame without a picture
 * is only counted and skipped.
 */
#include "raster_bridge.h"

#include "color_util.h"
#include "font_files.h"
#include "image_decode.h"
#include "json_order.h"
#include "layer_model.h"
#include "text_style.h"
#include <algorithm>
#include <cmath>
#include <commands/security.h>
#include <fmt/format.h>
#include <limits>
#include <map>

namespace vorlane::native_text {

// A frame file larger than this is no picture the page wrote.
static constexpr uint64_t max_frame_file_bytes = 256ull * 1024 * 1024;
// A double holds this value exactly, so clamping to it before the cast keeps the conversion to
// uint32_t in range.
static constexpr double u32_max = std::numeric_limits<uint32_t>::max();

namespace {

// One usable picture of an asset, with its placement already resolved against the asset's
// defaults. The rounded numbers drive the layer; the Json rectangles are unrounded copies kept for
// the report.
struct RasterFrame {
    RgbaImage image; // no pixels when streamed
    // Set only when streamed; stays null once the pixels are loaded.
    std::shared_ptr<const RasterFrameSource> frame_source;
    std::string source;
    std::string sourceKind;
    Json sourceRect;
    Json cropRect;
    Json destinationRect;
    uint64_t index = 0;
    // Seconds from the start of a cycle, not from the start of the composition.
    double time = 0;
    double rotate = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 1;
    uint32_t height = 1;
};

// One instance runs through all assets and ends up in the report. A file counts as decoded even
// when only its PNG header was read.
struct Counters {
    uint64_t decoded_files = 0;
    uint64_t decoded_data_urls = 0;
    uint64_t skipped_empty = 0;
};

// `R.k or v`: the member of the rectangle when it is present and a number.
double rect_or(const Json* rect, const char* key, double fallback)
{
    if (!rect)
        return fallback;
    return json_number(json_member(*rect, key)).value_or(fallback);
}


// Returns 0 for a missing, non-numeric, NaN, zero or negative size, and also for a fraction below
// 1, since 0.5 floors to 0. The caller takes 0 as a sign to skip the asset. Otherwise it rounds
// down: 640.9 gives 640.
uint32_t size_member(const Json& asset, const char* key)
{
    auto value = json_number(json_member(asset, key));
    if (!value || !(*value > 0))
        return 0;
    return static_cast<uint32_t>(std::min(std::floor(*value), u32_max));
}

// An object member as a rectangle, or none when absent or not an object.
const Json* rect_member(const Json& object, const char* key)
{
    auto* value = json_member(object, key);
    return value && value->is_object() ? value : nullptr;
}

// Gives null instead of leaving the member out, so report keys are present whatever the manifest
// holds.
Json copy_or_null(const Json& object, const char* key)
{
    auto* value = json_member(object, key);
    return value ? *value : Json(nullptr);
}

// The first of the keys that is present: its text, or empty when it holds another type.
std::string first_present_text(const Json& object, std::initializer_list<const char*> keys, const char* fallback)
{
    for (auto* key : keys)
        if (auto* value = json_member(object, key))
            return value->is_string() ? value->get<std::string>() : std::string(fallback);
    return fallback;
}

// The settings of one manifest asset with defaults filled in. The pointers refer into the
// composition's Json, so an Asset must not outlive it or be used after it is changed.
struct Asset {
    const Json* json = nullptr;
    std::string assetId;
    std::string layerId;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    double rotate = 0;
    uint32_t crop_x = 0;
    uint32_t crop_y = 0;
    uint32_t crop_width = 1;
    uint32_t crop_height = 1;
    const Json* destination = nullptr;
    const Json* crop = nullptr;
    const Json* source_rect = nullptr;
    double zIndex = 0;
    double start = 0;
    // Lies at least a millisecond after start, so the window is not empty.
    double effective_end = 0;
    double fps = 12;
    // Taken from the manifest unchecked; the layout loop raises it to at least one frame's length
    // before use.
    double period = 1;
    std::string mode;
    bool cycling = true;
    float opacity = 1;
    std::string blendMode = "normal";
    std::string snapshotHash;
};

// Expects an asset whose width and height passed size_member. Placement members come from
// destinationRect first, then from the asset's own members, then from a default; this is decided
// member by member, so a rectangle with only x and y still gets the asset's size.
Asset read_asset(const Json& json, double duration)
{
    Asset asset;
    asset.json = &json;
    asset.assetId = json_text(json_member(json, "assetId")).value_or("studio-raster-asset");
    asset.layerId = json_text(json_member(json, "layerId")).value_or(asset.assetId);
    uint32_t width = size_member(json, "width");
    uint32_t height = size_member(json, "height");
    asset.destination = rect_member(json, "destinationRect");
    asset.crop = rect_member(json, "cropRect");
    asset.source_rect = rect_member(json, "sourceRect");
    asset.x = round_to_i32(rect_or(asset.destination, "x", json_number(json_member(json, "x")).value_or(0)));
    asset.y = round_to_i32(rect_or(asset.destination, "y", json_number(json_member(json, "y")).value_or(0)));
    asset.width = round_to_u32(rect_or(asset.destination, "width", width), 1);
    asset.height = round_to_u32(rect_or(asset.destination, "height", height), 1);
    asset.rotate = rect_or(asset.destination, "rotate", json_number(json_member(json, "rotate")).value_or(0));
    asset.crop_x = round_to_u32(rect_or(asset.crop, "x", 0), 0);
    asset.crop_y = round_to_u32(rect_or(asset.crop, "y", 0), 0);
    // Without a cropRect the crop has the asset's own size, starting at 0,0. It is fitted to the
    // real picture only in read_frame, once that picture's size is known.
    asset.crop_width = round_to_u32(rect_or(asset.crop, "width", width), 1);
    asset.crop_height = round_to_u32(rect_or(asset.crop, "height", height), 1);

    asset.zIndex = json_number(json_member(json, "zIndex")).value_or(0);
    asset.start = std::max(json_number(json_member(json, "start")).value_or(0), 0.0);
    double end = json_number(json_member(json, "end")).value_or(duration);
    auto fps = json_number(json_member(json, "fps"));
    // At least 1, so dividing by it is defined and a frame lasts one second at most.
    asset.fps = fps ? std::max(*fps, 1.0) : 12;
    // An end at or before the start still leaves a short window: start 2 with end 1 gives 2.001.
    asset.effective_end = std::max(end, asset.start + 0.001);
    auto period = json_number(json_member(json, "period"));
    // The default period is the whole window, so the frames run through once; a window shorter
    // than a second gets a period of 1.
    asset.period = period ? *period : std::max(asset.effective_end - asset.start, 1.0);
    auto frame_kind = json_text(json_member(json, "frameKind")).value_or("");
    auto mode = json_text(json_member(json, "frameSelectionMode"));
    if (!mode)
        mode = json_text(json_at(json, "/frameSelection/mode"));
    // An explicit mode wins, even an empty one; frameKind decides only when no mode is given. That
    // is why the next line looks at frameKind again for an empty mode.
    asset.mode = mode ? *mode : frame_kind == "static" ? "static-single-frame" : "cycle-by-local-time";
    asset.cycling = !(asset.mode == "static-single-frame" || (asset.mode.empty() && frame_kind == "static"));
    double opacity = json_number(json_member(json, "opacity")).value_or(1);
    // std::clamp would pass NaN through, so NaN is turned into fully opaque first.
    asset.opacity = static_cast<float>(std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0));
    asset.blendMode = json_text(json_member(json, "blendMode")).value_or("normal");
    asset.snapshotHash = json_text(json_member(json, "snapshotHash")).value_or("");
    return asset;
}

// For an oversized file the message names the limit instead of the reader's own text.
std::string read_failure(const std::string& asset_id, uint64_t index, const FontFileError& error)
{
    return fmt::format("Failed to read Studio native raster frame {}#{}: {}", asset_id, index,
        error.kind == FontFileError::Kind::TooLarge ? fmt::format("file is larger than {} bytes", max_frame_file_bytes) : error.text);
}

std::string decode_failure(const std::string& asset_id, uint64_t index, const std::string& error)
{
    return fmt::format("Failed to decode Studio native raster frame {}#{}: {}", asset_id, index, error);
}

// The picture's size: a PNG's from its header, any other picture's by decoding it.
Result<ImageSize> encoded_size(const std::string& asset_id, uint64_t index, std::span<const uint8_t> bytes)
{
    // No value means the bytes are not a PNG and have to be decoded; an error inside the value
    // means a PNG with a bad header, which is reported without trying to decode it.
    if (auto header = png_header_size(bytes)) {
        if (header->is_error())
            return Error(decode_failure(asset_id, index, header->error().message));
        return header->value();
    }
    // Only the size is kept; the pixels are dropped here and decoded again by load_raster_frame
    // when they are needed.
    auto decoded = decode_image(bytes);
    if (decoded.is_error())
        return Error(decode_failure(asset_id, index, decoded.error().message));
    return ImageSize { decoded.value().width, decoded.value().height };
}

// Has three outcomes: an error, which ends the whole preparation; an empty optional for a frame
// without a picture; or a frame ready for layout. The count of frames kept so far serves as the
// default index.
Result<std::optional<RasterFrame>> read_frame(const Asset& asset, const Json& frame, size_t kept, Counters& counters, RasterPixels pixels)
{
    // The default counts kept frames, not list positions: if the second of three unnumbered
    // entries is skipped, the third gets index 1.
    uint64_t index = json_unsigned(json_member(frame, "index")).value_or(kept);
    // Without a time the index and frame rate give it: index 6 at 12 fps starts at 0.5 seconds.
    double time = json_number(json_member(frame, "time")).value_or(static_cast<double>(index) / asset.fps);

    RasterFrame out;
    auto source = std::make_shared<RasterFrameSource>();
    source->asset_id = asset.assetId;
    source->index = index;
    ImageSize size;
    // A file path wins over a data URL when the frame has both.
    if (auto path = json_text(json_member(frame, "filePath"))) {
        source->file_path = *path;
        // Reading just the head is enough to size a PNG, so a long streamed sequence is measured
        // without loading its files.
        auto head = read_file_head(*path, png_header_bytes);
        if (auto* error = std::get_if<FontFileError>(&head))
            return Error(read_failure(asset.assetId, index, *error));
        auto& bytes = std::get<0>(head);
        if (auto header = png_header_size(bytes)) {
            if (header->is_error())
                return Error(decode_failure(asset.assetId, index, header->error().message));
            size = header->value();
        } else {
            // Other formats have no header reader here, so the whole file is read and decoded to
            // learn its size.
            auto read = read_font_file(*path, max_frame_file_bytes);
            if (auto* error = std::get_if<FontFileError>(&read))
                return Error(read_failure(asset.assetId, index, *error));
            size = TRY(encoded_size(asset.assetId, index, *std::get<0>(read)));
        }
        out.source = *path;
        out.sourceKind = "filePath";
        ++counters.decoded_files;
    } else if (auto url = json_text(json_member(frame, "dataUrl"))) {
        // The text after the first comma is the payload; without a comma the whole string is taken
        // as base64.
        auto comma = url->find(',');
        auto payload = trim_unicode(comma == std::string::npos ? *url : url->substr(comma + 1));
        // A data URL with no payload counts as a frame without a picture, not as a failure.
        if (payload.empty()) {
            ++counters.skipped_empty;
            return std::optional<RasterFrame>();
        }
        auto bytes = base64_decode(payload);
        if (bytes.is_error())
            return Error(fmt::format("Failed to decode Studio native raster frame dataUrl {}#{}: {}", asset.assetId, index, bytes.error().message));
        auto& text = bytes.value();
        // The source owns the still encoded bytes, so a streamed frame can be decoded later
        // without the manifest's text.
        source->encoded = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
        size = TRY(encoded_size(asset.assetId, index, *source->encoded));
        out.source = "inline-dataUrl";
        out.sourceKind = "dataUrl";
        ++counters.decoded_data_urls;
    } else {
        ++counters.skipped_empty;
        return std::optional<RasterFrame>();
    }
    source->image_width = size.width;
    source->image_height = size.height;

    // A frame's own cropRect takes precedence over the asset's, but members it leaves out still
    // fall back to the asset's values: a frame crop with only x keeps the asset's y, width and
    // height.
    auto* crop = rect_member(frame, "cropRect");
    if (!crop)
        crop = asset.crop;
    uint32_t crop_x = round_to_u32(rect_or(crop, "x", asset.crop_x), 0);
    uint32_t crop_y = round_to_u32(rect_or(crop, "y", asset.crop_y), 0);
    uint32_t crop_width = round_to_u32(rect_or(crop, "width", asset.crop_width), 1);
    uint32_t crop_height = round_to_u32(rect_or(crop, "height", asset.crop_height), 1);
    // The crop is pulled inside the picture and keeps at least one pixel. For a picture 100 wide,
    // a crop at x 120 with width 50 becomes x 99 with width 1.
    uint32_t x0 = std::min(crop_x, size.width - 1);
    uint32_t y0 = std::min(crop_y, size.height - 1);
    source->crop_x = x0;
    source->crop_y = y0;
    source->crop_width = std::max(1u, std::min(crop_width, size.width - x0));
    source->crop_height = std::max(1u, std::min(crop_height, size.height - y0));
    // The source must have its size and crop filled in by now, since load_raster_frame checks the
    // one and cuts by the other.
    if (pixels == RasterPixels::Loaded) {
        out.image = TRY(load_raster_frame(*source));
    } else {
        // The cropped size is set even without pixels, so the report's frameTexturePx does not
        // depend on whether the frame was loaded.
        out.image = { source->crop_width, source->crop_height, {} };
        out.frame_source = std::move(source);
    }

    auto* destination = rect_member(frame, "destinationRect");
    if (!destination)
        destination = asset.destination;
    out.x = round_to_i32(rect_or(destination, "x", asset.x));
    out.y = round_to_i32(rect_or(destination, "y", asset.y));
    out.width = round_to_u32(rect_or(destination, "width", asset.width), 1);
    out.height = round_to_u32(rect_or(destination, "height", asset.height), 1);
    out.rotate = rect_or(destination, "rotate", asset.rotate);
    auto* source_rect = rect_member(frame, "sourceRect");
    if (!source_rect)
        source_rect = asset.source_rect;
    out.sourceRect = source_rect ? *source_rect : Json(nullptr);
    out.cropRect = crop ? *crop : Json(nullptr);
    out.destinationRect = destination ? *destination : Json(nullptr);
    out.index = index;
    // A negative time would start the slot before its cycle, so it becomes 0. The default time
    // above is computed before this.
    out.time = std::max(time, 0.0);
    return std::optional<RasterFrame>(std::move(out));
}

// Builds the report's entry for one slot. It gets the same start, end and cycle as emitted_layer,
// so the two must be called as a pair.
Json layer_entry(const Json& manifest, const Asset& asset, const RasterFrame& frame, double start, double end, double cycle)
{
    auto& json = *asset.json;
    // The style's fontId goes before the asset's own. The first one present decides: if it isn't a
    // string the default is used and the other is not tried.
    std::string font_id = "Bangers";
    if (auto* value = json_at(json, "/style/fontId"))
        font_id = value->is_string() ? value->get<std::string>() : "Bangers";
    else if (auto* value = json_member(json, "fontId"))
        font_id = value->is_string() ? value->get<std::string>() : "Bangers";
    Json style;
    // An asset's own style is copied whole, with nothing merged in; the built one serves only when
    // there is none.
    if (auto* value = json_member(json, "style")) {
        style = *value;
    } else {
        style = Json {
            { "assetId", asset.assetId },
            { "blendMode", asset.blendMode },
            { "fontFamily", json_text(json_member(json, "fontFamily")).value_or("Bangers") },
            { "fontId", json_text(json_member(json, "fontId")).value_or("Bangers") },
            { "frameIndex", frame.index },
            { "opacity", static_cast<double>(asset.opacity) },
            { "textLayerKind", "studio" },
            { "textRenderMode", "studio-raster" },
            { "zIndex", asset.zIndex },
        };
    }
    // The asset's contract overrides the one shared by the manifest; null remains when neither has
    // it.
    Json alpha_contract = copy_or_null(json, "alphaContract");
    if (!json_member(json, "alphaContract"))
        alpha_contract = copy_or_null(manifest, "alphaContract");
    // A missing preview or export hash falls back to the asset's snapshotHash, or null when that
    // is missing too.
    auto hash_or = [&](const char* key) {
        if (auto* value = json_member(json, key))
            return *value;
        return copy_or_null(json, "snapshotHash");
    };
    Json entry {
        { "id", asset.layerId },
        { "sourceKind", studio_raster_kind },
        { "kind", studio_raster_kind },
        { "resolvedText", first_present_text(json, { "resolvedText", "text", "content" }, "") },
        { "rotate", frame.rotate },
        { "fontId", font_id },
        { "style", style },
        { "assetId", asset.assetId },
        { "frameIndex", frame.index },
        { "filePath", frame.source },
        { "frameSourceKind", frame.sourceKind },
        { "frameTexturePx", { { "width", frame.image.width }, { "height", frame.image.height } } },
        { "rectPx", { { "x", frame.x }, { "y", frame.y }, { "width", frame.width }, { "height", frame.height }, { "rotate", frame.rotate } } },
        { "sourceRect", frame.sourceRect },
        { "cropRect", frame.cropRect },
        { "destinationRect", frame.destinationRect },
        { "contentRect", copy_or_null(json, "contentRect") },
        { "layerRect", copy_or_null(json, "layerRect") },
        { "alphaContract", alpha_contract },
        { "frameSelection", copy_or_null(json, "frameSelection") },
        { "frameSelectionMode", asset.mode },
        { "zIndex", asset.zIndex },
        { "start", start },
        { "end", end },
        { "snapshotHash", copy_or_null(json, "snapshotHash") },
        { "previewSnapshotHash", hash_or("previewSnapshotHash") },
        { "exportSnapshotHash", hash_or("exportSnapshotHash") },
        { "fps", asset.fps },
        { "period", cycle },
        { "opacity", static_cast<double>(asset.opacity) },
        { "blendMode", asset.blendMode },
        { "selectionMode", "time-synchronized-raster-frame-expanded-to-gpu-layer" },
        { "consumedBy", "native-gpu-video-frame-text-compositor" },
    };
    for (auto* key : { "cacheKey", "renderer", "rasterizerOrigin", "rasterizer", "fontAsset", "engineRasterizerAvailable", "engineRasterizerPackage",
             "engineRasterizerVersion", "engineRasterizerDiagnostics", "engineRasterizerError", "effectId", "effectVersion", "sourceShape",
             "effectParamsHash", "effectLayerCount", "templateId", "templateRevisionId", "templateContentHash" })
        entry[key] = copy_or_null(json, key);
    return with_sorted_keys(entry);
}

// Builds the layer the compositor receives for one slot. Its start and end are composition times,
// already cut to the asset's window.
PreparedNativeLayer emitted_layer(const Asset& asset, const RasterFrame& frame, size_t emitted, double start, double end, double cycle,
    bool preview_cycle)
{
    PreparedNativeLayer prepared;
    auto& layer = prepared.layer;
    // The slot number keeps ids distinct within an asset when a frame repeats: frame 3 in slot 15
    // of layer "t" becomes "t#3#15".
    layer.id = fmt::format("{}#{}#{}", asset.layerId, frame.index, emitted);
    layer.snapshotHash = asset.snapshotHash;
    layer.previewSnapshotHash = asset.snapshotHash;
    layer.exportSnapshotHash = asset.snapshotHash;
    layer.style = Json {
        { "assetId", asset.assetId },
        { "blendMode", asset.blendMode },
        { "frameIndex", frame.index },
        { "opacity", static_cast<double>(asset.opacity) },
        { "textLayerKind", "studio" },
        { "textRenderMode", "studio-raster" },
    };
    // A preview emits only the first cycle's slots, so the asset's full window and period travel
    // in the style; the slot times alone don't tell that the frames repeat.
    if (preview_cycle)
        layer.style["previewCycle"] = Json { { "end", asset.effective_end }, { "period", cycle }, { "start", asset.start } };
    layer.style = with_sorted_keys(layer.style);
    layer.textTransformState = nullptr;
    layer.source = nullptr;
    layer.rotate = frame.rotate;
    layer.x = frame.x;
    layer.y = frame.y;
    layer.width = frame.width;
    layer.height = frame.height;
    layer.zIndex = asset.zIndex;
    layer.start = start;
    layer.end = end;
    // Shares the decoded frame's pixels (or its source) with every other slot of the frame.
    prepared.texture = frame.image;
    prepared.frame_source = frame.frame_source;
    prepared.sourceKind = studio_raster_kind;
    return prepared;
}

Json report_without_bridge() { return Json { { "enabled", false }, { "reason", "nativeRasterBridge missing" } }; }

}

// Picks an asset's frames from the manifest's shared list by copying them in list order. Assets
// with the same id get the same frames.
std::vector<Json> frame_files_for_asset(const Json& frame_files, const std::string& asset_id)
{
    std::vector<Json> frames;
    if (!frame_files.is_array())
        return frames;
    for (auto& entry : frame_files)
        if (json_text(json_member(entry, "assetId")).value_or("") == asset_id)
            frames.push_back(entry);
    return frames;
}

// Builds a key from the crop, the picture size, and either the path or the inline bytes' length
// and hash. Asset id and index are left out, so frames showing the same cut of the same picture
// share a key. A crop 50x40 at 10,0 of a 100x80 file begins "file:50x40+10+0/100x80:".
std::string RasterFrameSource::identity() const
{
    auto cut = fmt::format("{}x{}+{}+{}/{}x{}", crop_width, crop_height, crop_x, crop_y, image_width, image_height);
    if (!file_path.empty())
        return fmt::format("file:{}:{}", cut, file_path);
    auto bytes = encoded ? std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()) : std::string_view();
    return fmt::format("inline:{}:{}:{}", cut, bytes.size(), fnv64_hex(fnv1a64(bytes)));
}

// Decodes and crops one frame, from the inline bytes when the source has them and otherwise from
// its file. It serves both the immediate loading in read_frame and later loading from a streamed
// frame's source.
Result<RgbaImage> load_raster_frame(const RasterFrameSource& source)
{
    std::shared_ptr<const std::vector<uint8_t>> bytes = source.encoded;
    if (!bytes) {
        auto read = read_font_file(source.file_path, max_frame_file_bytes);
        if (auto* error = std::get_if<FontFileError>(&read))
            return Error(read_failure(source.asset_id, source.index, *error));
        bytes = std::move(std::get<0>(read));
    }
    auto decoded = decode_image(*bytes);
    if (decoded.is_error())
        return Error(decode_failure(source.asset_id, source.index, decoded.error().message));
    auto image = decoded.release_value();
    // Releases file bytes before cropping allocates a second picture; inline bytes stay alive
    // through the source.
    bytes.reset();
    // The crop was fitted to the size measured earlier, so a picture of another size, such as a
    // file rewritten in the meantime, is refused instead of being cut by stale numbers.
    if (image.width != source.image_width || image.height != source.image_height)
        return Error(decode_failure(source.asset_id, source.index,
            fmt::format("picture is {}x{}, its header said {}x{}", image.width, image.height, source.image_width, source.image_height)));
    // A crop covering the whole picture needs no second copy.
    if (source.crop_x == 0 && source.crop_y == 0 && source.crop_width >= image.width && source.crop_height >= image.height)
        return image;
    return crop_image(image, source.crop_x, source.crop_y, source.crop_width, source.crop_height);
}

// With preview_cycle set, only one pass of the frames is laid out per asset; otherwise the passes
// repeat to the end of the window. Having no manifest is no error: it gives no layers and a report
// that says the bridge is disabled.
Result<RasterBridgeLayers> prepare_studio_raster_layers(const Json& composition, double duration, bool preview_cycle, RasterPixels pixels)
{
    auto* manifest = json_member(composition, "nativeRasterBridge");
    if (!manifest)
        manifest = json_member(composition, "nativeRasterBridgeManifest");
    if (!manifest)
        return RasterBridgeLayers { {}, report_without_bridge() };

    // Stands in for a missing or mistyped list, so the code below can use both pointers without
    // null checks. It is static so that the pointers stay valid.
    static const Json no_list = Json::array();
    auto* assets = json_member(*manifest, "assets");
    if (!assets || !assets->is_array())
        assets = &no_list;
    auto* frame_files = json_member(*manifest, "frameFiles");
    if (!frame_files || !frame_files->is_array())
        frame_files = &no_list;

    Counters counters;
    std::vector<PreparedNativeLayer> layers;
    Json entries = Json::array();
    for (auto& asset_json : *assets) {
        // Assets without a usable size give no layers but still count in the report's assetCount.
        if (size_member(asset_json, "width") == 0 || size_member(asset_json, "height") == 0)
            continue;
        auto asset = read_asset(asset_json, duration);
        std::vector<Json> frame_list;
        // The asset's own non-empty frames list wins; an empty one falls back to the shared
        // frameFiles.
        if (auto* frames = json_member(asset_json, "frames"); frames && frames->is_array() && !frames->empty())
            frame_list.assign(frames->begin(), frames->end());
        else
            frame_list = frame_files_for_asset(*frame_files, asset.assetId);

        std::vector<RasterFrame> frames;
        for (auto& frame_json : frame_list) {
            auto frame = TRY(read_frame(asset, frame_json, frames.size(), counters, pixels));
            if (frame)
                frames.push_back(std::move(*frame));
        }
        // Slots end where the next frame begins, so time order is required. Among frames with
        // equal times the manifest order is kept; when cycling, the earlier ones get empty slots
        // and the last one shows.
        std::stable_sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.time < b.time; });
        // Only a single frame can be held for the whole cycle; several frames cycle even in the
        // static mode.
        bool cycling = asset.cycling || frames.size() != 1;

        // A zero, negative or tiny period becomes one frame's length, so the base moves forward
        // between passes.
        double cycle = std::max(asset.period, 1.0 / asset.fps);
        double base = asset.start;
        size_t emitted = 0;
        bool full = false;
        while (!frames.empty() && base < asset.effective_end && emitted < max_raster_layers_per_asset && !full) {
            for (size_t i = 0; i < frames.size(); ++i) {
                // Offset within the cycle at which the slot ends. At 10 fps with times 0, 0.1 and
                // 0.2, period 1 and start 2, the slots are 2.0 to 2.1, 2.1 to 2.2 and 2.2 to 2.3;
                // then nothing shows until 3.0.
                double next = !cycling ? cycle
                    : i + 1 < frames.size()  ? frames[i + 1].time
                                             : std::min(frames[i].time + 1.0 / asset.fps, cycle);
                double slot_start = base + frames[i].time;
                double slot_end = std::min(base + next, asset.effective_end);
                // Drops slots left empty by the cut at the window's end. With an end of 3.05, the
                // slot at 3.0 is shortened and the one at 3.1 is not emitted.
                if (slot_start < slot_end && slot_start < asset.effective_end && asset.start < slot_end) {
                    layers.push_back(emitted_layer(asset, frames[i], emitted, slot_start, slot_end, cycle, preview_cycle));
                    entries.push_back(layer_entry(*manifest, asset, frames[i], slot_start, slot_end, cycle));
                    // The limit holds per asset and bounds a short cycle in a long window; the
                    // flag also ends the outer loop.
                    if (++emitted == max_raster_layers_per_asset) {
                        full = true;
                        break;
                    }
                }
            }
            if (preview_cycle)
                break;
            // A cycle too small to move the base any more would never end the loop.
            if (base + cycle <= base)
                break;
            base += cycle;
        }
    }
    // Source order has to be assigned while the layers are still in manifest order, because
    // sorting uses it to break ties. The report entries are not sorted along, so their positions
    // need not match the layers'.
    assign_layer_source_order(layers);
    sort_native_layers(layers);

    auto from_manifest = [&](const char* key) { return copy_or_null(*manifest, key); };
    auto* consumers = json_member(*manifest, "consumers");
    bool shared_cache = false;
    if (consumers && consumers->is_array()) {
        auto has = [&](const char* name) {
            return std::any_of(consumers->begin(), consumers->end(), [&](auto& value) { return value.is_string() && value == name; });
        };
        // True only when the consumers list names both; entries that aren't strings are ignored.
        shared_cache = has("preview") && has("export");
    }
    auto* reused = json_member(*manifest, "reusedFromMemoryCache");
    // The map puts the keys in byte order, which the merge at the end relies on.
    std::map<std::string, Json> report {
        { "enabled", !layers.empty() },
        { "renderer", "studio-raster-cache -> native-raster-bridge -> GPU compositor" },
        { "consumer", "native-gpu-video-frame-text-compositor" },
        { "consumed", !layers.empty() },
        { "frontendFrameRenderPolicy",
            json_member(*manifest, "frontendFrameRenderPolicy")
                ? from_manifest("frontendFrameRenderPolicy")
                : Json { { "fallbackAllowedWhenAssetsAvailable", false }, { "mode", "disabled-when-native-raster-bridge-present" },
                      { "perFrameDomRender", false } } },
        { "perFrameDomRender", false },
        { "perFrameDomRenderReason",
            "Studio/flower-text export consumes cached raster assets through nativeRasterBridge; DOM/HTML is not used as the per-frame text "
            "renderer." },
        { "activeLayerPolicy", json_member(*manifest, "activeLayerPolicy") ? from_manifest("activeLayerPolicy") : native_layer_active_timing_contract() },
        { "alphaContract", from_manifest("alphaContract") },
        { "selectionMode", "time-synchronized-raster-frame-expanded-to-gpu-layers" },
        { "layerOrdering", "style.zIndex asc, sourceOrder asc, id asc; merged with native text by final compositor sort" },
        { "layerSort", native_layer_sort_contract() },
        { "previewExportSharedCache", shared_cache },
        { "consumers", consumers ? *consumers : Json::array() },
        { "reusedFromMemoryCache", reused && reused->is_boolean() ? reused->get<bool>() : false },
        { "decodedFrameFiles", counters.decoded_files },
        { "decodedDataUrlFrames", counters.decoded_data_urls },
        { "skippedEmptyFrames", counters.skipped_empty },
        { "assetCount", assets->size() },
        { "preparedLayerFrames", layers.size() },
    };
    // Copied straight from the manifest, with null for absent keys.
    for (auto* key : { "bridgeDir", "manifestPath", "schemaVersion", "bridgeVersion", "cacheVersion", "source", "sharedRasterCacheKey", "rasterCache",
             "rasterizer", "rasterizerOrigin", "engineRasterizerAssets", "fallbackRasterizerAssets", "frameFileCount" })
        report[key] = from_manifest(key);
    Json sorted = Json::object();
    for (auto& [key, value] : report)
        sorted[key] = with_sorted_keys(value);
    // The layer entries are sorted already; only their two places are taken.
    Json out = Json::object();
    for (auto& [key, value] : sorted.items()) {
        // Keys arrive in ascending order, so the entries go in just before the first greater key:
        // "assets" lands after "assetCount" and before "bridgeDir".
        if (key > "assets" && !out.contains("assets"))
            out["assets"] = entries;
        // The same list appears a second time under this name, between "layerSort" and
        // "manifestPath".
        if (key > "layers" && !out.contains("layers"))
            out["layers"] = entries;
        out[key] = std::move(value);
    }
    return RasterBridgeLayers { std::move(layers), std::move(out) };
}

}
