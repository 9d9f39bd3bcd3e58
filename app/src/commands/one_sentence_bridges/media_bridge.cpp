/*
 * Turns a JSON list of media layers into PNG frames on disk and a JSON description of them. Video
 * layers are cut into frames by ffmpeg, while pictures are decoded and fitted in memory; both
 * paths return the same kind of frame list, so one piece of code builds the asset entries. A call
 * writes into a fresh bridge folder and returns its path. That folder is left behind for whoever
 * reads the frames, and a later call that has layers to prepare sweeps it away once it is old
 * enough.
 */
#include "media_bridge.h"

#include <algorithm>
#include <base/strings.h>
#include <chrono>
#include <cmath>
#include <commands/one_sentence_native_text/image_decode.h>
#include <commands/one_sentence_native_text/json_order.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/user/command_utils.h>
#include <commands/user/scratch_use.h>
#include <commands/user/library_support.h>
#include <commands/video/video_media.h>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <state/app_state.h>

namespace vorlane::one_sentence {

using native_text::json_member;

// Used both to name new folders and to recognise old ones. If the two differed, stale folders
// would stay on disk.
static constexpr std::string_view bridge_folder_prefix = "one-sentence-media-bridge-";
// Stale folders of earlier exports go once they are this old.
static constexpr auto stale_bridge_age = std::chrono::seconds(600);
// A picture file larger than this is refused before it is read.
static constexpr uint64_t max_picture_file_bytes = 512ull << 20;

static void diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

static std::optional<double> entry_number(const Json& entry, std::string_view key) { return native_text::json_number(json_member(entry, key)); }

static std::optional<std::string> entry_text(const Json& entry, std::string_view key)
{
    auto text = native_text::json_text(json_member(entry, key));
    if (!text)
        return std::nullopt;
    auto trimmed = trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Only the path is required; without it the entry yields nothing. Other missing values get
// defaults and out-of-range ones are pulled into range, so later code can rely on a start of at
// least 0, an end after the start and sides of at least 2.
std::optional<MediaLayerEntry> read_media_layer_entry(const Json& entry)
{
    auto path = entry_text(entry, "path");
    if (!path)
        return std::nullopt;
    MediaLayerEntry layer;
    layer.path = *path;
    layer.id = entry_text(entry, "id").value_or("media-layer");
    layer.video = entry_text(entry, "kind").value_or("image") == "video";
    layer.start = std::max(entry_number(entry, "start").value_or(0), 0.0);
    layer.end = entry_number(entry, "end").value_or(layer.start + 1);
    // Covers an end that lies before the start as well: start 3 with end 2 becomes 3.02.
    if (layer.end < layer.start + 0.02)
        layer.end = layer.start + 0.02;
    layer.x = entry_number(entry, "x").value_or(0);
    layer.y = entry_number(entry, "y").value_or(0);
    layer.width = std::max(entry_number(entry, "width").value_or(100), 2.0);
    layer.height = std::max(entry_number(entry, "height").value_or(100), 2.0);
    layer.rotate = entry_number(entry, "rotate").value_or(0);
    layer.opacity = std::clamp(entry_number(entry, "opacity").value_or(1), 0.0, 1.0);
    layer.z_index = entry_number(entry, "zIndex").value_or(0);
    auto fit = entry_text(entry, "fit").value_or("contain");
    // An unknown name falls back to Contain, which shows the whole picture.
    layer.fit = fit == "cover" ? MediaFit::Cover : fit == "fill" ? MediaFit::Fill : MediaFit::Contain;
    return layer;
}

static std::string_view fit_name(MediaFit fit) { return fit == MediaFit::Cover ? "cover" : fit == MediaFit::Fill ? "fill" : "contain"; }

// Builds the ffmpeg counterpart of fit_picture, and the two should be changed together. For a
// 200x100 source and a 100x100 box, Cover keeps 200x100 and crops the middle 100x100, Fill
// squeezes it to 100x100, and Contain shrinks it to 100x50 with 25 transparent rows above and
// below.
std::string media_fit_filter(MediaFit fit, uint32_t width, uint32_t height)
{
    switch (fit) {
    case MediaFit::Cover:
        return fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1}", width, height);
    case MediaFit::Fill:
        return fmt::format("scale={}:{},format=rgba", width, height);
    case MediaFit::Contain:
        break;
    }
    // The conversion to rgba comes before the padding, because a format without alpha could not
    // hold the transparent border.
    return fmt::format("scale={0}:{1}:force_original_aspect_ratio=decrease,format=rgba,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:color=0x00000000", width, height);
}

// Lowers the rate for long layers to aim at about 600 frames. With a frame rate of 30, 10 seconds
// stay at 30, and 60 seconds drop to 10, which is 600 frames. At 100 seconds the quotient 6 is
// raised to 8, giving 800. The frame rate passed in must be at least 8, or the clamp would have
// crossed bounds.
VideoExtraction video_extraction(double start, double end, double frame_rate)
{
    double duration = end - start;
    VideoExtraction extraction;
    extraction.rate = duration <= 0 ? frame_rate : std::clamp(600.0 / duration, 8.0, frame_rate);
    extraction.length = std::max(duration, 0.1);
    // Rounded up so that a partial last frame counts: 0.1 seconds at 24 is 2.4, so 3 frames.
    extraction.frame_limit = std::max<uint64_t>(static_cast<uint64_t>(std::ceil(extraction.rate * extraction.length)), 1);
    return extraction;
}

// Both sides of the picture must be above zero, since they are divisors below.
RgbaPicture fit_picture(const RgbaPicture& picture, MediaFit fit, uint32_t width, uint32_t height)
{
    // Stretches to exactly the given size; keeping the proportions is up to the sizes computed
    // below.
    auto scaled = [&](uint32_t to_width, uint32_t to_height) {
        return RgbaPicture { to_width, to_height, resize_rgba_triangle(picture.pixels, picture.width, picture.height, to_width, to_height) };
    };
    if (fit == MediaFit::Fill)
        return scaled(width, height);
    double ratio_x = static_cast<double>(width) / picture.width;
    double ratio_y = static_cast<double>(height) / picture.height;
    // Zero bytes are transparent black, so whatever Contain doesn't cover is already its border.
    RgbaPicture out { width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 0) };
    if (fit == MediaFit::Cover) {
        double factor = std::max(ratio_x, ratio_y);
        // Rounding could leave a side one pixel short of the box, and the row copy below would
        // then read past the scaled picture.
        auto to_width = std::max<uint32_t>(static_cast<uint32_t>(std::lround(picture.width * factor)), width);
        auto to_height = std::max<uint32_t>(static_cast<uint32_t>(std::lround(picture.height * factor)), height);
        auto big = scaled(to_width, to_height);
        // Takes the middle part: a 200 wide picture in a 100 wide box loses 50 columns on the left
        // and 50 on the right.
        uint32_t left = (to_width - width) / 2, top = (to_height - height) / 2;
        // The row offset is widened to size_t before it is multiplied, so large pictures don't
        // overflow 32 bits.
        for (uint32_t row = 0; row < height; ++row)
            std::copy_n(&big.pixels[((static_cast<size_t>(top) + row) * to_width + left) * 4], static_cast<size_t>(width) * 4,
                &out.pixels[static_cast<size_t>(row) * width * 4]);
        return out;
    }
    double factor = std::min(ratio_x, ratio_y);
    // The lower bound matters for very thin pictures: 1000x1 in a 100x100 box has the factor 0.1,
    // and its height would round to 0. The upper bound keeps the subtractions below from wrapping
    // around.
    auto to_width = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(picture.width * factor)), 1, width);
    auto to_height = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(picture.height * factor)), 1, height);
    auto small = scaled(to_width, to_height);
    // When the space left over is odd, the extra pixel falls to the right or the bottom.
    uint32_t left = (width - to_width) / 2, top = (height - to_height) / 2;
    for (uint32_t row = 0; row < to_height; ++row)
        std::copy_n(&small.pixels[static_cast<size_t>(row) * to_width * 4], static_cast<size_t>(to_width) * 4,
            &out.pixels[((static_cast<size_t>(top) + row) * width + left) * 4]);
    return out;
}

// Housekeeping that must not stop an export: a scratch folder that can't be listed, an age that
// can't be read and a failed removal are passed over silently.
static void remove_stale_bridge_folders(const fs::path& scratch)
{
    std::error_code error;
    fs::directory_iterator entries(scratch, error);
    if (error)
        return;
    auto now = fs::file_time_type::clock::now();
    for (auto& entry : entries) {
        if (!entry.path().filename().string().starts_with(bridge_folder_prefix))
            continue;
        std::error_code entry_error;
        auto modified = fs::last_write_time(entry.path(), entry_error);
        // A folder whose age can't be read is kept. Recent ones are kept too, because another
        // export may still need their frames.
        if (entry_error || now - modified <= stale_bridge_age)
            continue;
        fs::remove_all(entry.path(), entry_error);
    }
}

// Width and height from a PNG's header; none when the file is not a PNG.
static std::optional<std::pair<uint32_t, uint32_t>> png_size(const fs::path& file)
{
    // In a PNG the 8 signature bytes are followed by the length and type of the first chunk, 4
    // bytes each, so the width begins at byte 16 and the height at byte 20. A file shorter than 24
    // bytes gives none.
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[1] != 'P' || header[2] != 'N' || header[3] != 'G')
        return std::nullopt;
    // The highest byte comes first: 00 00 07 80 is 7 * 256 + 128 = 1920. The casts come before the
    // shifts so that a high byte can't run into a sign bit.
    auto big_endian = [&](int at) { return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 | header[at + 3]; };
    return std::pair { big_endian(16), big_endian(20) };
}

static std::string text_of(const fs::path& path) { return to_valid_utf8(path.string()); }

// Extracts the frames and then lists what is on disk, so the result rests on the files found and
// not on the expected number. The folder must already exist.
static Result<Json> video_frames(const AppHandle& app, const MediaLayerEntry& layer, const fs::path& folder, uint32_t width, uint32_t height,
    double frame_rate, const std::optional<std::string>& task_id)
{
    auto extraction = video_extraction(layer.start, layer.end, frame_rate);
    // The length limit stands before "-i" and so bounds how much of the source is read. Numbering
    // starts at 0 with five digits, which must agree with the names looked up in the loop below.
    auto command = hidden_command(app.state->ffmpeg_path);
    // Frames come from the start of the source: the export's media-audio pass
    // plays the same source from 0, so picture and sound stay together. An
    // absolute path can never be read by ffmpeg as a protocol ("concat:").
    command.arguments = { "-y", "-progress", "pipe:1", "-nostats", "-ss", "0.000", "-t", fmt::format("{:.3f}", extraction.length), "-i",
        fs::absolute(layer.path).string(), "-vf", fmt::format("{},fps={:.3f}", media_fit_filter(layer.fit, width, height), extraction.rate), "-f",
        "image2", "-start_number", "0", (folder / "frame-%05d.png").string() };
    auto run = TRY(run_ffmpeg_cancellable(app, std::move(command), extraction.length, "media-overlay", extraction.rate, task_id));
    if (run.status != 0) {
        diagnostic("[one-sentence-export] 素材抽帧失败\n" + lenient_trimmed_text(run.stderr_bytes));
        return Error("视频/图片素材读取失败，请检查素材文件是否完整后重试。");
    }
    Json frames = Json::array();
    // Stops at the first missing number, as a source shorter than the layer yields fewer frames.
    // Files beyond the limit are not listed.
    for (uint64_t i = 0; i < extraction.frame_limit; ++i) {
        auto file = folder / fmt::format("frame-{:05}.png", i);
        std::error_code error;
        if (!fs::exists(file, error))
            break;
        // The time counts from the start of the layer: at a rate of 24, frame 12 gets 0.5.
        frames.push_back({ { "index", i }, { "time", static_cast<double>(i) / extraction.rate }, { "filePath", text_of(file) } });
    }
    if (frames.empty())
        return Error("Media layer frame extraction produced no frames: " + layer.path);
    // Serves the log line alone; an unreadable header does not fail the layer.
    if (auto size = png_size(folder / "frame-00000.png"))
        diagnostic(fmt::format("[media-bridge] video layer={} extracted {} frames {}x{} (target box {}x{})", layer.id, frames.size(), size->first,
            size->second, width, height));
    return frames;
}

// Gives a list with a single frame at time 0, in the same shape as video_frames, so the caller can
// treat both alike.
static Result<Json> picture_frame(const MediaLayerEntry& layer, const fs::path& folder, uint32_t width, uint32_t height)
{
    auto file = folder / "frame-00000.png";
    auto decode_failure = [&](const std::string& error) { return Error(fmt::format("Failed to decode media layer image {}: {}", layer.path, error)); };
    auto bytes = video_media::read_whole_file(layer.path, max_picture_file_bytes);
    if (bytes.is_error())
        return decode_failure(bytes.error().message);
    auto decoded = native_text::decode_image({ reinterpret_cast<const uint8_t*>(bytes.value().data()), bytes.value().size() });
    if (decoded.is_error())
        return decode_failure(decoded.error().message);
    auto& image = decoded.value();
    auto write_failure = [&](const std::string& error) { return Error(fmt::format("Failed to write media layer frame {}: {}", text_of(file), error)); };
    // The fitted picture is held whole in memory; a box no decoder would
    // accept as a picture is refused instead of exhausting memory.
    if (static_cast<uint64_t>(width) * height > native_text::max_decoded_image_pixels || width > native_text::max_decoded_image_side * 4
        || height > native_text::max_decoded_image_side * 4)
        return write_failure(fmt::format("box {}x{} is too large", width, height));
    // A copy in the type that fit_picture takes; the box size has been checked by now, before the
    // larger buffers are made.
    RgbaPicture source { image.width, image.height, std::vector<uint8_t>(image.pixels.begin(), image.pixels.end()) };
    auto fitted = fit_picture(source, layer.fit, width, height);
    auto png = native_text::encode_rgba_png(fitted.pixels, width, height);
    if (png.is_error())
        return write_failure(png.error().message);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.value().data()), static_cast<std::streamsize>(png.value().size()));
    // Closing flushes the remaining bytes, so the test after it also catches a late write error,
    // besides a failed open.
    out.close();
    if (!out)
        return write_failure(std::error_code(errno, std::generic_category()).message());
    diagnostic(fmt::format("[media-bridge] image layer={} source {}x{} → box {}x{}", layer.id, image.width, image.height, width, height));
    return Json::array({ { { "index", 0 }, { "time", 0 }, { "filePath", text_of(file) } } });
}

// Entries without a path, with a web or blob address, or with a missing file are left out and the
// rest go on. Once a layer has been accepted, a failure in it ends the whole call with an error.
Result<Json> prepare_media_layer_bridge(const AppHandle& app, std::string_view layers_json, std::optional<double> fps,
    std::optional<uint64_t> canvas_width, std::optional<uint64_t> canvas_height, const std::optional<std::string>& task_id)
{
    auto parsed = native_text::parse_document(layers_json);
    if (parsed.is_error())
        return Error("Failed to parse media layers json: " + parsed.error().message);
    std::vector<MediaLayerEntry> layers;
    // Valid JSON that is not an array is treated like an empty list.
    if (parsed.value().is_array()) {
        for (auto& entry : parsed.value()) {
            auto layer = read_media_layer_entry(entry);
            if (!layer)
                continue;
            if (layer->path.starts_with("http://") || layer->path.starts_with("https://") || layer->path.starts_with("blob:")) {
                diagnostic("[media-bridge] skip non-local media path: " + layer->path);
                continue;
            }
            std::error_code error;
            if (!fs::exists(fs::path(layer->path), error)) {
                diagnostic("[media-bridge] skip missing media file: " + layer->path);
                continue;
            }
            layers.push_back(std::move(*layer));
        }
    }
    // With nothing to prepare, no folder is created and the reply has no "bridgeDir". The fps is
    // returned as given, without the clamping used further down.
    if (layers.empty())
        return Json { { "assets", Json::array() }, { "fps", fps.value_or(24) }, { "mediaLayers", 0 } };

    auto& scratch = app.state->temp_dir;
    ScratchUse scratch_use(scratch);
    remove_stale_bridge_folders(scratch);
    auto bridge = scratch / (std::string(bridge_folder_prefix) + library::uuid_v4_hex());
    std::error_code error;
    fs::create_directories(bridge, error);
    if (error)
        return Error("Failed to create media bridge dir: " + error.message());

    // The canvas size serves just the warning below; layers are neither scaled nor clipped to it.
    uint64_t canvas_w = std::max<uint64_t>(canvas_width.value_or(1920), 1);
    uint64_t canvas_h = std::max<uint64_t>(canvas_height.value_or(1080), 1);
    // A request for 60 becomes 30, and one for 5 becomes 8, the lower bound that video_extraction
    // relies on.
    double frame_rate = std::clamp(fps.value_or(24), 8.0, 30.0);
    // NaN passes through the clamp, because its comparisons are false, and needs a test of its
    // own.
    if (std::isnan(frame_rate))
        frame_rate = 24;

    Json assets = Json::array();
    for (auto& layer : layers) {
        auto width = native_text::round_to_u32(layer.width, 2);
        auto height = native_text::round_to_u32(layer.height, 2);
        auto x = native_text::round_to_i32(layer.x);
        auto y = native_text::round_to_i32(layer.y);
        // Leaves 5% of tolerance: on a canvas 1920 wide, the warning starts above 2016. The layer
        // is still processed.
        if (layer.width > 1.05 * canvas_w || layer.height > 1.05 * canvas_h)
            diagnostic(fmt::format("[media-bridge] WARN layer={} box {}x{} exceeds canvas {}x{} —— 可能是 rect 单位换算错误", layer.id, width, height,
                canvas_w, canvas_h));
        diagnostic(fmt::format("[media-bridge] layer={} kind={} file={} rect={}x{} at ({},{}) rotate={:.2f} opacity={:.2f} time=[{:.3f},{:.3f}] fit={}",
            layer.id, layer.video ? "video" : "image", layer.path, width, height, x, y, layer.rotate, layer.opacity, layer.start, layer.end,
            fit_name(layer.fit)));
        auto folder = bridge / reduced_folder_name(layer.id, "-_");
        fs::create_directories(folder, error);
        if (error)
            return Error("Failed to create media frame dir: " + error.message());
        auto frames = TRY(layer.video ? video_frames(app, layer, folder, width, height, frame_rate, task_id) : picture_frame(layer, folder, width, height));

        // The same floor of 0.1 seconds as the extraction length, so frame count and period belong
        // to the same span.
        double period = std::max(layer.end - layer.start, 0.1);
        // Taken now because the frames are moved into the asset below.
        auto count = frames.size();
        bool sequence = count >= 2;
        // Begins at 0,0 because it is measured within the frame, which already has the size of the
        // box; the position on the canvas is in the destination and layer rectangles.
        Json rect = { { "x", 0 }, { "y", 0 }, { "width", width }, { "height", height } };
        // The playback rate comes from the frames actually found: 240 frames over 10 seconds give
        // 24, and 5 frames over 10 seconds are raised from 0.5 to 1. A single frame is marked
        // static, so it needs no selection by time.
        assets.push_back(native_text::with_sorted_keys(Json {
            { "assetId", "media-layer-" + layer.id },
            { "layerId", layer.id },
            { "sourceKind", "media-layer-native-bridge" },
            { "kind", "media-layer" },
            { "width", width },
            { "height", height },
            { "destinationRect", { { "x", x }, { "y", y }, { "width", width }, { "height", height }, { "rotate", layer.rotate } } },
            { "cropRect", rect },
            { "contentRect", rect },
            { "layerRect", { { "x", x }, { "y", y }, { "width", width }, { "height", height } } },
            { "zIndex", layer.z_index },
            { "start", layer.start },
            { "end", layer.end },
            { "opacity", layer.opacity },
            { "blendMode", "normal" },
            { "period", period },
            { "fps", sequence ? std::max(static_cast<double>(count) / period, 1.0) : 1.0 },
            { "frameKind", sequence ? "sequence" : "static" },
            { "frameSelectionMode", sequence ? "cycle-by-local-time" : "static-single-frame" },
            { "renderer", "gpu-media-layer-raster-bridge" },
            { "frames", std::move(frames) },
        }));
    }
    // Counted before the assets are moved into the reply.
    auto count = assets.size();
    return Json { { "assets", std::move(assets) }, { "bridgeDir", text_of(bridge) }, { "fps", frame_rate }, { "mediaLayers", count },
        { "schema", "vorlane-media-layer-native-bridge-v1" } };
}

}
