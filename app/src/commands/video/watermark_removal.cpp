#include "watermark_removal.h"

#include <commands/oral/oral_pipeline.h>
#include "video_media.h"
#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <commands/user/media_resolve.h>
#include <commands/user/media_tools.h>
#include <commands/user/output_files.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <optional>
#include <state/app_state.h>
#include <tasks/task_database.h>

namespace vorlane {

using namespace video_media;

static constexpr std::string_view log_target = "vorlaneai::commands::watermark_removal";

// More rectangles than this are no longer "a watermark" but a drawing.
static constexpr size_t max_regions = 20;
static constexpr std::string_view output_suffix = "_去水印";

struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class FrameKind {
    Picture,
    Video,
};

static std::string display_name(const fs::path& path) { return to_valid_utf8(path.filename().string()); }

// The regions as the page sent them, checked for their form; their place in
// the frame is checked once the frame's size is known.
static Result<std::vector<Region>> read_regions(const CommandArgs& args)
{
    auto value = TRY(args.optional_json("regions"));
    if (!value || (value->is_array() && value->empty()))
        return Error("请先框选水印区域");
    if (!value->is_array())
        return Error("水印区域格式不正确");
    if (value->size() > max_regions)
        return Error(fmt::format("水印区域最多 {} 个，当前 {} 个", max_regions, value->size()));
    std::vector<Region> regions;
    size_t index = 0;
    for (auto& entry : *value) {
        ++index;
        double numbers[4] = {};
        const char* keys[] = { "x", "y", "width", "height" };
        for (int i = 0; i < 4; ++i) {
            auto* member = json_member(entry, keys[i]);
            if (!member || !member->is_number() || !std::isfinite(member->get<double>()))
                return Error(fmt::format("第 {} 个水印区域格式不正确", index));
            numbers[i] = member->get<double>();
        }
        // The edges to whole pixels; the page sends whole pixels already.
        auto clamp = [](double value) { return std::clamp(std::round(value), -1e9, 1e9); };
        double left = clamp(numbers[0]), top = clamp(numbers[1]);
        double right = clamp(numbers[0] + numbers[2]), bottom = clamp(numbers[1] + numbers[3]);
        if (numbers[2] <= 0 || numbers[3] <= 0 || right - left < 1 || bottom - top < 1)
            return Error(fmt::format("第 {} 个水印区域的宽和高必须大于 0", index));
        regions.push_back({ static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top) });
    }
    return regions;
}

static Result<void> check_regions_inside(const std::vector<Region>& regions, int width, int height, FrameKind frame)
{
    for (size_t i = 0; i < regions.size(); ++i) {
        auto& region = regions[i];
        if (region.x < 0 || region.y < 0 || static_cast<int64_t>(region.x) + region.width > width
            || static_cast<int64_t>(region.y) + region.height > height)
            return Error(frame == FrameKind::Picture ? fmt::format("第 {} 个水印区域超出图片范围（图片 {}×{}）", i + 1, width, height)
                                                 : fmt::format("第 {} 个水印区域超出视频画面范围（画面 {}×{}）", i + 1, width, height));
    }
    return {};
}

static Result<fs::path> existing_input(const AppHandle& app, std::string_view reference, std::string_view what)
{
    auto text = trim(reference);
    if (text.empty())
        return Error(fmt::format("请先选择{}", what));
    auto local = resolve_local_media_path(app, text);
    std::error_code error;
    if (!local || !fs::is_regular_file(*local, error))
        return Error(fmt::format("{}不存在：{}", what, text));
    return plain_media_path(*local);
}

static Result<fs::path> output_folder(const CommandArgs& args, const fs::path& input)
{
    auto chosen = TRY(args.optional_text("outputDir"));
    if (chosen && !trim(*chosen).empty() && !fs::path(trim(*chosen)).is_absolute())
        return Error("输出文件夹必须是完整路径：" + *chosen);
    if (chosen)
        chosen = trim(*chosen);
    return media_output_folder(chosen, input, BlankFolderText::MeansNone);
}

static std::string output_stem(const fs::path& input)
{
    auto stem = to_valid_utf8(input.stem().string());
    return (stem.empty() ? std::string("output") : stem) + std::string(output_suffix);
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

struct PictureFormat {
    std::string_view extension;
    std::string_view other_extension;
    std::string_view encoder_extension;
};
static constexpr PictureFormat png_format { "png", "png", ".png" };
static constexpr PictureFormat jpeg_format { "jpg", "jpeg", ".jpg" };
static constexpr PictureFormat bmp_format { "bmp", "bmp", ".bmp" };
static constexpr PictureFormat webp_format { "webp", "webp", ".webp" };

// What the leading bytes show the file to be, whatever its name says.
static const PictureFormat* picture_format_of(std::string_view head)
{
    if (head.starts_with("\x89PNG\r\n\x1a\n"))
        return &png_format;
    if (head.starts_with("\xff\xd8\xff"))
        return &jpeg_format;
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
        return &webp_format;
    if (head.size() >= 26 && head.starts_with("BM"))
        return &bmp_format;
    return nullptr;
}

// The input's own extension when it names the format, else the format's.
static std::string output_extension(const fs::path& input, const PictureFormat& format)
{
    auto extension = to_valid_utf8(input.extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    auto lower = to_lower_ascii(extension);
    return lower == format.extension || lower == format.other_extension ? extension : std::string(format.extension);
}

// The feather band grows with the picture, so the seam is as soft at 4K as at 720p.
static int feather_width(const cv::Mat& picture) { return std::clamp(std::max(picture.cols, picture.rows) / 400, 2, 12); }
static constexpr double inpaint_radius = 5;

static cv::Rect to_rect(const Region& region) { return { region.x, region.y, region.width, region.height }; }
static cv::Rect grown(const cv::Rect& rect, int by, const cv::Size& bounds)
{
    cv::Rect bigger(rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by);
    return bigger & cv::Rect(0, 0, bounds.width, bounds.height);
}

// Fills one work box: the regions and their feather band are inpainted
// (Telea's method, every channel on its own so any depth and alpha work),
// then laid over the picture at full strength inside the regions and fading
// out across the band; pixels beyond the band keep their exact values.
static void fill_box(cv::Mat& picture, const cv::Rect& box, const std::vector<cv::Rect>& regions, int feather)
{
    cv::Mat view = picture(box);
    cv::Mat fill_mask = cv::Mat::zeros(box.size(), CV_8U);
    cv::Mat keep = cv::Mat(box.size(), CV_8U, cv::Scalar(255));
    for (auto& region : regions) {
        auto banded = grown(region, feather, picture.size()) & box;
        auto core = region & box;
        if (!banded.empty())
            fill_mask(banded - box.tl()).setTo(255);
        if (!core.empty())
            keep(core - box.tl()).setTo(0);
    }
    std::vector<cv::Mat> channels;
    cv::split(view, channels);
    for (auto& channel : channels) {
        cv::Mat filled;
        cv::inpaint(channel, fill_mask, filled, inpaint_radius, cv::INPAINT_TELEA);
        channel = filled;
    }
    cv::Mat inpainted;
    cv::merge(channels, inpainted);

    // Distance of every pixel from the nearest region pixel: 0 inside.
    cv::Mat distance;
    cv::distanceTransform(keep, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat weight = 1.0 - distance / static_cast<double>(feather + 1);
    cv::max(weight, 0.0, weight);
    weight.setTo(0.0, fill_mask == 0);
    std::vector<cv::Mat> weights(static_cast<size_t>(view.channels()), weight);
    cv::Mat weight_all;
    cv::merge(weights, weight_all);

    cv::Mat original, replacement;
    view.convertTo(original, CV_32F);
    inpainted.convertTo(replacement, CV_32F);
    cv::Mat blended = original + (replacement - original).mul(weight_all);
    blended.convertTo(view, view.type());
}

static void inpaint_regions(cv::Mat& picture, const std::vector<Region>& regions)
{
    int feather = feather_width(picture);
    int margin = feather + static_cast<int>(std::ceil(inpaint_radius)) + 2;
    std::vector<cv::Rect> rects;
    struct Box {
        cv::Rect area;
        std::vector<cv::Rect> regions;
    };
    std::vector<Box> boxes;
    for (auto& region : regions) {
        rects.push_back(to_rect(region));
        boxes.push_back({ grown(rects.back(), margin, picture.size()), { rects.back() } });
    }
    // Boxes that meet are merged, so every region is filled in one piece with
    // its neighbours and no box reads pixels another box will change.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                if ((boxes[i].area & boxes[j].area).empty())
                    continue;
                boxes[i].area |= boxes[j].area;
                boxes[i].regions.insert(boxes[i].regions.end(), boxes[j].regions.begin(), boxes[j].regions.end());
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
                break;
            }
        }
    }
    for (auto& box : boxes)
        fill_box(picture, box.area, box.regions, feather);
}

// The picture codecs, loaded on first use (see the build file).
struct PictureCodecs {
    cv::Mat (*decode)(cv::InputArray, int) = nullptr;
    bool (*encode)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&) = nullptr;
};

static Result<PictureCodecs> picture_codecs()
{
    static std::mutex mutex;
    static std::optional<PictureCodecs> loaded;
    std::lock_guard lock(mutex);
    if (loaded)
        return *loaded;
    void* module = ::dlopen(VORLANE_OPENCV_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        return Error("图片编解码库无法加载：" + std::string(reason ? reason : VORLANE_OPENCV_IMGCODECS_LIBRARY));
    }
    PictureCodecs codecs;
    // The symbols of cv::imdecode(InputArray, int) and of
    // cv::imencode(const String&, InputArray, std::vector<uchar>&, const std::vector<int>&).
    codecs.decode = reinterpret_cast<decltype(codecs.decode)>(::dlsym(module, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
    codecs.encode = reinterpret_cast<decltype(codecs.encode)>(::dlsym(module,
        "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE"));
    if (!codecs.decode || !codecs.encode) {
        ::dlclose(module);
        return Error("图片编解码库无法加载：" VORLANE_OPENCV_IMGCODECS_LIBRARY " 缺少编解码函数");
    }
    // Kept loaded for the rest of the process.
    loaded = codecs;
    return codecs;
}

static Result<std::string> encode_picture(const cv::Mat& picture, const PictureFormat& format, std::string_view head)
{
    std::vector<int> parameters;
    if (&format == &jpeg_format) {
        parameters = { cv::IMWRITE_JPEG_QUALITY, 95 };
    } else if (&format == &png_format) {
        parameters = { cv::IMWRITE_PNG_COMPRESSION, 6 };
    } else if (&format == &webp_format) {
        // A lossless picture stays lossless (a quality above 100 asks for it).
        bool lossless = head.size() >= 16 && head.substr(12, 4) == "VP8L";
        parameters = { cv::IMWRITE_WEBP_QUALITY, lossless ? 101 : 95 };
    }
    auto codecs = TRY(picture_codecs());
    std::vector<uchar> bytes;
    bool encoded = false;
    try {
        encoded = codecs.encode(std::string(format.encoder_extension), picture, bytes, parameters);
    } catch (const cv::Exception& error) {
        return Error("图片保存失败：" + std::string(error.what()));
    }
    if (!encoded || bytes.empty())
        return Error("图片保存失败：无法编码为 " + std::string(format.extension));
    return std::string(bytes.begin(), bytes.end());
}

static Result<Json> remove_watermark(AppHandle& app, const CommandArgs& args)
{
    auto reference = TRY(args.text("imagePath"));
    auto task_id = TRY(task_id_argument(args));
    auto input = TRY(existing_input(app, reference, "图片"));
    auto name = display_name(input);

    auto bytes = read_whole_file(input, max_picture_file_bytes);
    if (bytes.is_error())
        return Error(fmt::format("读取图片失败：{}（{}）", name, bytes.error().message));
    auto* format = picture_format_of(bytes.value());
    if (!format)
        return Error("所选文件不是图片（支持 PNG、JPG、BMP、WebP）：" + name);
    auto regions = TRY(read_regions(args));

    // The size is read from the header first, so a huge picture is refused
    // before it is decoded.
    auto info = probe_media(app.state->ffprobe_path, input);
    if (info.is_error() || !info.value().has_video || info.value().width == 0 || info.value().height == 0)
        return Error("图片无法读取：" + name);
    if (static_cast<uint64_t>(info.value().width) * info.value().height > max_picture_pixels)
        return Error(fmt::format("图片尺寸过大：{}x{}", info.value().width, info.value().height));

    auto codecs = TRY(picture_codecs());
    cv::Mat picture;
    try {
        // A photo is decoded upright (its orientation tag applied), as the page shows it.
        int flags = format == &jpeg_format ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED;
        cv::Mat encoded(1, static_cast<int>(bytes.value().size()), CV_8U, bytes.value().data());
        picture = codecs.decode(encoded, flags);
    } catch (const cv::Exception&) {
        picture.release();
    }
    if (picture.empty())
        return Error("图片无法解码：" + name);
    if (picture.depth() != CV_8U && picture.depth() != CV_16U)
        return Error("不支持这种图片的像素格式：" + name);
    TRY(check_regions_inside(regions, picture.cols, picture.rows, FrameKind::Picture));

    try {
        inpaint_regions(picture, regions);
    } catch (const cv::Exception& error) {
        return Error("去水印失败：" + std::string(error.what()));
    }
    auto encoded = TRY(encode_picture(picture, *format, bytes.value()));

    auto folder = TRY(output_folder(args, input));
    auto output = TRY(StagedOutput::claim_named(folder, output_stem(input), output_extension(input, *format)));
    if (auto written = write_whole_text_file(output.partial_path(), encoded); written.is_error())
        return Error("图片保存失败：" + written.error().message);
    if (is_task_canceled_or_paused(app, task_id))
        return Error("Task canceled");
    if (auto committed = output.commit(); committed.is_error())
        return Error("图片保存失败：" + committed.error().message);
    log::info(log_target, "[picture] {} 个区域：{} -> {}", regions.size(), input.string(), output.path().string());
    return Json { { "success", true }, { "outputPath", to_valid_utf8(output.path().string()) }, { "width", picture.cols }, { "height", picture.rows } };
}

// ---------------------------------------------------------------------------
// Videos
// ---------------------------------------------------------------------------

// Rectangles that overlap are removed as one: delogo fills a rectangle from
// the lines around it, and those must not lie in another watermark.
static std::vector<Region> merged_regions(std::vector<Region> regions)
{
    auto overlap = [](const Region& a, const Region& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size() && !merged; ++i) {
            for (size_t j = i + 1; j < regions.size(); ++j) {
                if (!overlap(regions[i], regions[j]))
                    continue;
                auto& a = regions[i];
                auto& b = regions[j];
                int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
                int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
                a = { left, top, right - left, bottom - top };
                regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
                break;
            }
        }
    }
    return regions;
}

static int even_floor(int value) { return value & ~1; }
static int even_ceil(int value) { return (value + 1) & ~1; }

// One axis of a region on a frame of `size` (even): where delogo works on it
// inside the piece cut out around it, and how much mirrored picture that
// piece gets on each side.
struct AxisPlan {
    int cut_start = 0;   // the piece's start in the frame
    int cut_size = 0;    // the piece's size
    int before = 0;      // mirrored lines added before it
    int after = 0;       // and after it
    int fill_start = 0;  // delogo's rectangle in the padded piece
    int fill_size = 0;
};

static AxisPlan plan_axis(int start, int end, int size)
{
    AxisPlan plan;
    bool at_start = start == 0, at_end = end == size;
    if (at_start && at_end) {
        // Spanning the frame: the outermost lines are the only ones left.
        plan.cut_size = size;
        plan.fill_start = 1;
        plan.fill_size = size - 2;
        return plan;
    }
    plan.cut_start = at_start ? 0 : even_floor(start - 1);
    int cut_end = at_end ? size : std::min(even_ceil(end + 1), size);
    plan.cut_size = cut_end - plan.cut_start;
    // At the frame's edge the piece is mirrored there, and the rectangle is
    // stretched over its own mirror image: its far side then lies on the
    // mirror of the near side's lines, so the fill comes from real picture.
    if (at_start)
        plan.before = even_ceil(end + 1);
    if (at_end)
        plan.after = even_ceil(size - start + 1);
    int first = plan.before + (start - plan.cut_start);
    int last = plan.before + (end - plan.cut_start);
    if (at_start)
        first -= end - start;
    if (at_end)
        last += end - start;
    plan.fill_start = first;
    plan.fill_size = last - first;
    return plan;
}

// The filter graph that removes the regions from the displayed frame.
//
// delogo rebuilds a rectangle from the pixel lines just outside it, so a
// region away from the frame's edges is one delogo. A region at an edge has
// no lines beyond it: the piece of frame around it is cut out, mirrored at
// that edge, filled there and laid back. Everything runs in 4:2:0 at even
// positions, as the encoder takes it.
static std::string removal_graph(const std::vector<Region>& regions, int width, int height)
{
    int even_width = even_floor(width), even_height = even_floor(height);
    std::string graph = "format=yuv420p";
    // The H.264 encoder takes even sizes only; an odd frame loses its last line.
    if (even_width != width || even_height != height)
        graph = fmt::format("crop={}:{}:0:0,{}", even_width, even_height, graph);
    int piece = 0;
    for (auto& region : merged_regions(regions)) {
        int right = std::min(region.x + region.width, even_width), bottom = std::min(region.y + region.height, even_height);
        int left = std::min(region.x, right - 1), top = std::min(region.y, bottom - 1);
        auto x = plan_axis(left, right, even_width);
        auto y = plan_axis(top, bottom, even_height);
        if (!x.before && !x.after && !y.before && !y.after) {
            graph += fmt::format(",delogo=x={}:y={}:w={}:h={}", x.cut_start + x.fill_start, y.cut_start + y.fill_start, x.fill_size, y.fill_size);
            continue;
        }
        int padded_width = x.cut_size + x.before + x.after, padded_height = y.cut_size + y.before + y.after;
        graph += fmt::format(",split[main{0}][cut{0}];[cut{0}]crop={1}:{2}:{3}:{4},pad={5}:{6}:{7}:{8},"
                             "fillborders=left={7}:right={9}:top={8}:bottom={10}:mode=mirror,delogo=x={11}:y={12}:w={13}:h={14},"
                             "crop={1}:{2}:{7}:{8}[piece{0}];[main{0}][piece{0}]overlay={3}:{4}",
            piece, x.cut_size, y.cut_size, x.cut_start, y.cut_start, padded_width, padded_height, x.before, y.before, x.after, y.after,
            x.fill_start, y.fill_start, x.fill_size, y.fill_size);
        ++piece;
    }
    return graph;
}

// Sound MP4 can carry as it is; anything else is encoded to AAC.
static bool mp4_carries_audio(std::string_view codec)
{
    for (std::string_view carried : { "aac", "mp3", "ac3", "eac3", "opus", "alac" })
        if (codec == carried)
            return true;
    return false;
}

static Result<Json> remove_video_watermark(AppHandle& app, const CommandArgs& args)
{
    auto reference = TRY(args.text("videoPath"));
    auto task_id = TRY(task_id_argument(args));
    auto input = TRY(existing_input(app, reference, "视频"));
    auto name = display_name(input);
    auto head = read_file_head(input, 189);
    if (!head || !looks_like_video_file(*head))
        return Error("所选文件不是视频：" + name);
    auto regions = TRY(read_regions(args));
    auto probed = probe_media(app.state->ffprobe_path, input);
    if (probed.is_error() || !probed.value().has_video || probed.value().width == 0 || probed.value().height == 0)
        return Error("所选文件不是视频：" + name);
    auto& info = probed.value();
    if (!(info.duration > 0))
        return Error("无法读取视频时长：" + name);
    int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
    if (width < 3 || height < 3)
        return Error(fmt::format("视频画面太小：{}x{}", width, height));
    TRY(check_regions_inside(regions, width, height, FrameKind::Video));

    auto folder = TRY(output_folder(args, input));
    auto output = TRY(StagedOutput::claim_named(folder, output_stem(input), "mp4"));
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-nostdin", "-hide_banner", "-v", "error", "-progress", "pipe:1", "-nostats", "-i", input.string(), "-map", "0:v:0",
        "-map", "0:a:0?", "-vf", removal_graph(regions, width, height), "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
        "yuv420p" };
    if (info.has_audio && mp4_carries_audio(info.audio_codec))
        command.arguments.insert(command.arguments.end(), { "-c:a", "copy" });
    else
        command.arguments.insert(command.arguments.end(), { "-c:a", "aac", "-b:a", "192k" });
    command.arguments.insert(command.arguments.end(), { "-movflags", "+faststart", "-y", output.partial_path().string() });

    // Whole percents only, and never 100 before the result is checked: the
    // row shows "done" when the page marks it so.
    int64_t reported = -1;
    auto on_progress = [&](const FfmpegProgress& progress) {
        if (!task_id || progress.finished)
            return;
        auto percent = static_cast<int64_t>(std::clamp(std::floor(progress.output_seconds / info.duration * 100), 0.0, 99.0));
        if (percent <= reported)
            return;
        reported = percent;
        if (auto recorded = record_task_progress(app, *task_id, percent, std::string("去除水印")); recorded.is_error())
            log::warn(log_target, "[video] 进度写入失败：{}", recorded.error().message);
    };
    log::info(log_target, "[video] {} 个区域，{}x{}，{:.3f}s：{}", regions.size(), width, height, info.duration, input.string());
    auto run = TRY(run_ffmpeg_with_progress(app, std::move(command), task_id, on_progress));
    if (run.status != 0)
        return Error(format_ffmpeg_failure("视频去水印", app.state->ffmpeg_path, run.stderr_bytes));
    auto result = probe_media(app.state->ffprobe_path, output.partial_path());
    if (result.is_error() || !result.value().has_video || !(result.value().duration > 0))
        return Error("视频去水印失败：输出文件不完整");
    if (is_task_canceled_or_paused(app, task_id))
        return Error("Task canceled");
    if (auto committed = output.commit(); committed.is_error())
        return Error("视频去水印失败：" + committed.error().message);
    log::info(log_target, "[video] 完成：{}", output.path().string());
    return Json { { "success", true }, { "outputPath", to_valid_utf8(output.path().string()) }, { "duration", result.value().duration } };
}

static constexpr CommandEntry watermark_removal_table[] = {
    // {imagePath, regions: [{x, y, width, height}], outputDir?, taskId?} -> {success, outputPath, width, height}
    { "remove_watermark", CommandKind::Async, remove_watermark },
    // {videoPath, regions: [{x, y, width, height}], outputDir?, taskId?} -> {success, outputPath, duration}
    { "remove_video_watermark", CommandKind::Async, remove_video_watermark },
};

std::span<const CommandEntry> watermark_removal_commands() { return watermark_removal_table; }

}
