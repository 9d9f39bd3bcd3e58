/*
 * Produces pictures from videos and images, and browses watermark folders. The picture commands
 * follow one path: resolve the input, bring it to a PNG in a scratch folder or a claimed output,
 * let ffmpeg or the cutout tool work on it, then commit the result and reply with its path and
 * usually its bytes as a data URL. Covers are drawn by one ffmpeg filter graph that a small
 * builder class collects piece by piece, with the text passed in files. Those files are read when
 * ffmpeg runs, so the scratch folder has to live until then.
 */
#include "video_effects.h"

#include <commands/oral/oral_pipeline.h>
#include "person_cutout.h"
#include "video_media.h"
#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <commands/one_sentence_native_text/color_util.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/user/filter_helpers.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <commands/user/output_files.h>
#include <commands/user/scratch_use.h>
#include <fmt/format.h>
#include <platform/opener.h>
#include <state/app_state.h>

namespace vorlane {

using namespace video_media;

static constexpr std::string_view log_target = "vorlaneai::commands::video_effects";
static constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// A view without a copy: the vector has to outlive every use of the result.
static std::string_view text_view(const std::vector<uint8_t>& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

// Claims a name in the folder, writes the PNG under it and replies with the
// file and its picture.
static Result<Json> save_png_reply(const fs::path& folder, const std::string& stem, std::string_view png)
{
    // The final path is put in the reply after the commit has succeeded, so a failed write or
    // commit never reports a file to the page.
    auto output = TRY(StagedOutput::claim(folder, stem, "png"));
    if (auto written = write_whole_text_file(output.partial_path(), png); written.is_error())
        return Error("Failed to write picture: " + written.error().message);
    if (auto committed = output.commit(); committed.is_error())
        return Error("Failed to write picture: " + committed.error().message);
    return Json { { "success", true }, { "imageBase64", data_url("image/png", png) }, { "filePath", to_valid_utf8(output.path().string()) } };
}

// ---------------------------------------------------------------------------
// First frame and person cutout
// ---------------------------------------------------------------------------

static Result<Json> extract_video_first_frame_local(AppHandle& app, const CommandArgs& args)
{
    auto reference = TRY(args.text("videoUrl"));
    auto video = TRY(local_input_file(app, reference, "Video"));
    auto output = TRY(StagedOutput::claim(TRY(media_folder(app, "generated-covers/video-frames")), fmt::format("video-frame-{}", library::now_millis()), "png"));
    // This command takes no task id, so none is passed on, unlike the cover command, which hands
    // its own to the same function.
    TRY(write_first_frame_png(app, video, output.partial_path(), std::nullopt));
    // The picture is read back before the commit, so a frame that is unreadable or above the size
    // limit fails the command while the output is still uncommitted.
    auto png = read_whole_file(output.partial_path(), max_picture_file_bytes);
    if (png.is_error())
        return Error("首帧提取失败：" + png.error().message);
    if (auto committed = output.commit(); committed.is_error())
        return Error("首帧提取失败：" + committed.error().message);
    return Json { { "success", true }, { "imageBase64", data_url("image/png", png.value()) }, { "filePath", to_valid_utf8(output.path().string()) } };
}

// Reads the options shared by both cutout commands. Missing values mean a white stroke of width 0
// and a blur of 0. A value of the wrong kind makes the whole command fail, even for the style,
// which is read and then dropped.
static Result<person_cutout::Outline> outline_arguments(const CommandArgs& args)
{
    person_cutout::Outline outline;
    outline.color = native_text::parse_color(trim(TRY(args.optional_text("strokeColor")).value_or("#ffffff")));
    outline.width = TRY(args.optional_number("strokeWidth")).value_or(0);
    // Every style is drawn as a solid line: the cover tools only ask for "solid".
    TRY(args.optional_text("strokeStyle"));
    outline.shadow_blur = TRY(args.optional_number("shadowBlur")).value_or(0);
    return outline;
}

// The person of any picture ffmpeg can read, with its outline and shadow,
// saved among the covers.
static Result<Json> cut_out_person(const AppHandle& app, const fs::path& picture, const person_cutout::Outline& outline, const fs::path& work)
{
    // Probing first gives the dimensions that the cutout tool is told about, and lets an oversized
    // picture be refused before it is decoded in full.
    auto info = TRY(probe_media(app.state->ffprobe_path, picture));
    if (!info.has_video || info.width == 0 || info.height == 0)
        return Error("图片无法读取：" + to_valid_utf8(picture.filename().string()));
    // The product is formed in 64 bits: 70000 by 70000 is 4,900,000,000, more than 32 bits can
    // hold, and a wrapped product could slip under the limit.
    if (static_cast<uint64_t>(info.width) * info.height > max_picture_pixels)
        return Error(fmt::format("图片尺寸过大：{}x{}", info.width, info.height));
    // The tool always gets a plain RGBA PNG, whatever the page's picture was.
    auto input = work / "input.png";
    // One frame is written as one file, so an animated picture contributes its first frame.
    // Turning off PNG prediction trades file size for speed, which suits a file that is used once.
    TRY(run_ffmpeg(app, { "-i", picture.string(), "-frames:v", "1", "-pix_fmt", "rgba", "-pred", "none", "-c:v", "png", "-f", "image2", "-update", "1", "-y", input.string() },
        std::nullopt, "图片转换", std::chrono::seconds(120)));
    auto person = TRY(person_cutout::run_cutout_tool(app, input, info.width, info.height, work));
    auto drawn = person_cutout::add_outline_and_shadow(person, outline);
    auto png = native_text::encode_rgba_png(drawn.pixels, drawn.width, drawn.height);
    if (png.is_error())
        return Error("Failed to encode cutout: " + png.error().message);
    // The result goes to the media folder instead of the scratch folder, where the intermediate
    // files are.
    return save_png_reply(TRY(media_folder(app, "generated-covers/person-cutouts")), fmt::format("person-cutout-{}", library::now_millis()),
        text_view(png.value()));
}

static Result<Json> extract_image_person_cutout_local(AppHandle& app, const CommandArgs& args)
{
    auto reference = trim(TRY(args.text("imageUrl")));
    auto outline = TRY(outline_arguments(args));
    if (reference.empty())
        return Error("缺少需要抠图的图片");
    // Declared before the scratch folder and therefore destroyed after it, so the use of the temp
    // directory covers the folder's whole life. The other commands that make a scratch folder keep
    // the same order.
    ScratchUse scratch_use(app.state->temp_dir);
    auto work = TRY(ScratchFolder::create(TRY(work_folder(app)), "cutout"));
    fs::path picture;
    // A data URL is decoded into a scratch file without an extension, since its type is not looked
    // at here. Any other reference goes through input_file, which is given a byte limit for remote
    // pictures.
    if (reference.starts_with("data:")) {
        auto bytes = decode_base64_payload(reference);
        if (bytes.is_error() || bytes.value().empty())
            return Error("图片数据无法解码");
        picture = work.path() / "source-picture";
        if (auto written = write_whole_text_file(picture, bytes.value()); written.is_error())
            return Error("Failed to write picture: " + written.error().message);
    } else {
        picture = TRY(input_file(app, reference, "Picture", "cover-cutout-source", "png", max_remote_picture_bytes));
    }
    return cut_out_person(app, picture, outline, work.path());
}

static Result<Json> extract_video_person_cutout_local(AppHandle& app, const CommandArgs& args)
{
    auto reference = TRY(args.text("videoUrl"));
    auto outline = TRY(outline_arguments(args));
    auto video = TRY(local_input_file(app, reference, "Video"));
    ScratchUse scratch_use(app.state->temp_dir);
    auto work = TRY(ScratchFolder::create(TRY(work_folder(app)), "cutout"));
    auto frame = work.path() / "frame.png";
    // The frame is saved as a PNG in the scratch folder, and from there a video takes the same
    // path as a still picture.
    TRY(write_first_frame_png(app, video, frame, std::nullopt));
    return cut_out_person(app, frame, outline, work.path());
}

// ---------------------------------------------------------------------------
// Cover pictures
// ---------------------------------------------------------------------------

static Result<Json> save_cover_image_local(AppHandle& app, const CommandArgs& args)
{
    auto data = trim(TRY(args.text("imageBase64")));
    auto template_id = TRY(args.optional_text("templateId")).value_or("");
    auto target_dir = trim(TRY(args.optional_text("targetDir")).value_or(""));
    if (data.empty())
        return Error("Cover image data is empty");
    auto bytes = decode_base64_payload(data);
    if (bytes.is_error())
        return Error("Failed to decode cover image: " + bytes.error().message);
    if (bytes.value().empty())
        return Error("Decoded cover image is empty");
    // The file is about to be named .png and sent back as image/png, so other picture types are
    // refused. Only the eight signature bytes are compared; the rest of the picture is not
    // decoded.
    if (!bytes.value().starts_with(png_signature))
        return Error("Decoded cover image is not a PNG picture");

    fs::path folder;
    // A folder chosen by the caller has to be absolute and to exist already, and it is never
    // created. The default cover folder, by contrast, is created when missing.
    if (!target_dir.empty()) {
        folder = fs::path(target_dir);
        std::error_code error;
        if (!folder.is_absolute() || !fs::is_directory(folder, error))
            return Error("Target folder does not exist: " + target_dir);
    } else {
        auto media = ensure_media_storage_dir(app, "generated-covers");
        if (media.is_error())
            return Error("Failed to create generated cover dir: " + media.error().message);
        folder = media.value();
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return Error("Failed to create generated cover dir: " + error.message());
    }
    // The template id becomes part of a file name, so it is sanitised first, with "custom" as the
    // substitute.
    auto stem = fmt::format("cover-{}-{}", library::sanitize_file_component(trim(template_id), "custom"), library::now_millis());
    auto reply = TRY(save_png_reply(folder, stem, bytes.value()));
    reply["imageUrl"] = path_to_file_url(reply["filePath"].get<std::string>());
    // The page's reply order: success, filePath, imageUrl, imageBase64.
    return Json { { "success", true }, { "filePath", reply["filePath"] }, { "imageUrl", reply["imageUrl"] }, { "imageBase64", reply["imageBase64"] } };
}

// An estimate of width, not a measurement. Code points from U+1100 up, where the wide East Asian
// scripts begin, count as a full em and lower ones as 0.55, so "hello" is 2.75 units.
static double character_units(char32_t c) { return c < 0x1100 ? 0.55 : 1.0; }

// Fills lines greedily and breaks between any two characters, not at words. With 8.5 units a line
// holds 8 Chinese characters, as a ninth would make 9, or 15 Latin letters at 8.25. Text that is
// blank after trimming gives no lines at all. max_lines must be at least 1, because the test for
// the last line never matches 0.
std::vector<std::string> wrap_cover_text(std::string_view text, double max_units, size_t max_lines)
{
    std::vector<std::string> lines;
    std::u32string current;
    double units = 0;
    bool cut = false;
    // Ends the current line; false when no line is left for what follows.
    auto next_line = [&] {
        // Finished lines are in the list and the one being filled is not, hence the plus one. With
        // a limit of 3 and two lines finished, the third is the last and may not be closed.
        if (lines.size() + 1 == max_lines)
            return false;
        lines.push_back(code_points_to_utf8(current));
        current.clear();
        units = 0;
        return true;
    };
    for (auto c : trim_white_space(utf8_to_code_points(text))) {
        // A line break of the text starts a new line; other control characters are dropped.
        if (c == U'\n') {
            // A break on an empty line does nothing, so blank lines inside the text disappear and
            // use up none of the limit.
            if (!current.empty() && !next_line()) {
                cut = true;
                break;
            }
            continue;
        }
        if (c < 0x20 || c == 0x7f)
            continue;
        // The order of the tests matters, as next_line changes the state and may run only when a
        // filled line is really full. The check for an empty line lets a character wider than the
        // limit stand alone instead of producing empty lines.
        if (units + character_units(c) > max_units && !current.empty() && !next_line()) {
            cut = true;
            break;
        }
        current.push_back(c);
        units += character_units(c);
    }
    // The mark replaces the last character that fitted rather than being added, so the line gains
    // no extra character. A 12-character Chinese title limited to 10 lines of 1 unit ends with a
    // tenth line of just the ellipsis.
    if (cut && !current.empty())
        current.back() = U'…';
    if (!current.empty())
        lines.push_back(code_points_to_utf8(current));
    return lines;
}

// drawtext's colour form of a page colour.
static std::string drawtext_color(std::string_view text, std::string_view fallback)
{
    auto color = native_text::parse_color(trim(text).empty() ? fallback : trim(text));
    auto channel = [](float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); };
    return fmt::format("0x{:02X}{:02X}{:02X}@{:.3f}", channel(color.red), channel(color.green), channel(color.blue), std::clamp(color.alpha, 0.0f, 1.0f));
}

// The text of every line reaches drawtext through a file of its own with
// expansion off: no title can change the filter graph or its own rendering.
class CoverDrawing {
public:
    // Either font may be absent, and drawtext is then left to choose its default. The graph starts
    // empty, yet each line and box begins with a comma, so the caller has to put the source chain
    // into graph() before drawing anything.
    CoverDrawing(fs::path work, std::optional<fs::path> bold_font, std::optional<fs::path> regular_font)
        : m_work(std::move(work))
        , m_bold(std::move(bold_font))
        , m_regular(std::move(regular_font))
    {
    }

    // One line, centred on `center_x` (or starting at `left` when given), its top at `top`.
    Result<void> line(const std::string& text, int size, const std::string& color, int top, std::optional<int> left, int center_x, bool bold)
    {
        // The counter gives each line its own file. Reusing a name would make several lines show
        // the last text, because drawtext reads the files when ffmpeg runs and not while the graph
        // is built.
        auto file = m_work / fmt::format("line-{}.txt", m_count++);
        TRY(write_whole_text_file(file, text));
        auto& font = bold ? m_bold : m_regular;
        // Centring is left to drawtext, which knows the real width: a centre of 360 becomes
        // x=360-text_w/2. Paths stand inside quotes in the graph and therefore have to be escaped.
        m_graph += fmt::format(",drawtext=textfile='{}':expansion=none{}:fontsize={}:fontcolor={}:borderw=2:bordercolor=0x000000@0.35:shadowx=2:shadowy=3:"
                               "shadowcolor=0x000000@0.55:x={}:y={}",
            escape_filter_path(file), font ? fmt::format(":fontfile='{}'", escape_filter_path(*font)) : "", size, color,
            left ? std::to_string(*left) : fmt::format("{}-text_w/2", center_x), top);
        return {};
    }
    void box(int x, int y, int width, int height, const std::string& color)
    {
        // Filters run in the order they were added, so a panel must be added before the text that
        // is to stand on it.
        m_graph += fmt::format(",drawbox=x={}:y={}:w={}:h={}:color={}:t=fill", x, y, width, height, color);
    }
    std::string& graph() { return m_graph; }

private:
    fs::path m_work;
    std::optional<fs::path> m_bold;
    std::optional<fs::path> m_regular;
    std::string m_graph;
    int m_count = 0;
};

// The layouts below use fixed pixel positions inside this 3:4 frame, so changing the size means
// revisiting their numbers too.
static constexpr int cover_width = 720;
static constexpr int cover_height = 960;

// Draws the named layout ("headline" for anything unknown).
static Result<void> draw_cover_layout(CoverDrawing& drawing, const std::string& layout, const std::string& title, const std::string& subtitle,
    const std::string& primary, const std::string& accent)
{
    const int center = cover_width / 2;
    // Line pitch is 1.28 times the font size, rounded: 68 gives 87, 72 gives 92 and 38 gives 49.
    auto line_height = [](int size) { return static_cast<int>(std::lround(size * 1.28)); };
    if (layout == "poster") {
        auto titles = wrap_cover_text(title, 8.5, 3);
        auto subtitles = wrap_cover_text(subtitle, 15, 2);
        // The block is measured first so it can be anchored 90 pixels above the bottom edge. Two
        // title lines and one subtitle line make 2 * 87 + 36 + 46 = 256, so the text starts at 614
        // and the dark panel covers 544 to 960. The 36 has to match the gap added between title
        // and subtitle.
        int block = static_cast<int>(titles.size()) * line_height(68) + 36 + static_cast<int>(subtitles.size()) * line_height(36);
        int top = cover_height - 90 - block;
        drawing.box(0, top - 70, cover_width, cover_height - top + 70, "0x000000@0.55");
        drawing.box(60, top - 34, 120, 10, accent);
        for (auto& line : titles) {
            TRY(drawing.line(line, 68, primary, top, 60, center, true));
            top += line_height(68);
        }
        top += 36;
        for (auto& line : subtitles) {
            TRY(drawing.line(line, 36, accent, top, 60, center, false));
            top += line_height(36);
        }
        return {};
    }
    if (layout == "center") {
        auto titles = wrap_cover_text(title, 8.5, 3);
        auto subtitles = wrap_cover_text(subtitle, 15, 2);
        // The 60 is the gap around the second bar, added below as two steps of 30. One title line
        // and one subtitle line make 95 + 60 + 49 = 204, which puts the top at 378.
        int block = static_cast<int>(titles.size()) * line_height(74) + 60 + static_cast<int>(subtitles.size()) * line_height(38);
        int top = (cover_height - block) / 2;
        drawing.box(0, 0, cover_width, cover_height, "0x000000@0.30");
        drawing.box(center - 90, top - 40, 180, 8, accent);
        for (auto& line : titles) {
            TRY(drawing.line(line, 74, primary, top, std::nullopt, center, true));
            top += line_height(74);
        }
        top += 30;
        drawing.box(center - 90, top, 180, 8, accent);
        top += 30;
        for (auto& line : subtitles) {
            TRY(drawing.line(line, 38, accent, top, std::nullopt, center, false));
            top += line_height(38);
        }
        return {};
    }
    if (layout == "vertical") {
        // One character a line: the title reads downwards at the right edge,
        // the subtitle beside it.
        auto titles = wrap_cover_text(title, 1, 10);
        auto subtitles = wrap_cover_text(subtitle, 1, 14);
        // The panel spans x 530 to 700, with the title centred on 640 and the subtitle on 562. The
        // accent strip is drawn after it, from 524 to 532, and so covers the panel's left edge.
        drawing.box(cover_width - 190, 80, 170, cover_height - 160, "0x000000@0.40");
        drawing.box(cover_width - 196, 80, 8, cover_height - 160, accent);
        int top = 110;
        for (auto& line : titles) {
            TRY(drawing.line(line, 72, primary, top, std::nullopt, cover_width - 80, true));
            // The columns advance by fixed steps, 78 here and 42 for the subtitle, tighter than
            // line_height would give, so that a long title fits the frame's height.
            top += 78;
        }
        top = 120;
        for (auto& line : subtitles) {
            TRY(drawing.line(line, 34, accent, top, std::nullopt, cover_width - 158, false));
            top += 42;
        }
        return {};
    }
    auto titles = wrap_cover_text(title, 8.5, 3);
    auto subtitles = wrap_cover_text(subtitle, 15, 2);
    int top = 90;
    // The panel reaches from the top edge to 60 pixels below the text. Two title lines and one
    // subtitle line make 2 * 92 + 50 + 49 = 283, and with the margins the panel is 433 high.
    int block = static_cast<int>(titles.size()) * line_height(72) + 50 + static_cast<int>(subtitles.size()) * line_height(38);
    drawing.box(0, 0, cover_width, top + block + 60, "0x000000@0.45");
    for (auto& line : titles) {
        TRY(drawing.line(line, 72, primary, top, std::nullopt, center, true));
        top += line_height(72);
    }
    // The bar takes pixels 14 to 22 of the 50-pixel gap that the next statement adds, so it
    // touches neither text.
    drawing.box(center - 60, top + 14, 120, 8, accent);
    top += 50;
    for (auto& line : subtitles) {
        TRY(drawing.line(line, 38, accent, top, std::nullopt, center, false));
        top += line_height(38);
    }
    return {};
}

static Result<Json> generate_video_cover_local(AppHandle& app, const CommandArgs& args)
{
    auto reference = TRY(args.text("videoUrl"));
    auto title = TRY(args.optional_text("title")).value_or("");
    auto subtitle = TRY(args.optional_text("subtitle")).value_or("");
    auto layout = trim(TRY(args.optional_text("template")).value_or("headline"));
    auto primary = drawtext_color(TRY(args.optional_text("primaryColor")).value_or(""), "#FFFFFF");
    auto accent = drawtext_color(TRY(args.optional_text("accentColor")).value_or(""), "#FFD54F");
    auto background = trim(TRY(args.optional_text("backgroundEffect")).value_or(""));
    auto task_id = TRY(task_id_argument(args));
    auto video = TRY(local_input_file(app, reference, "Video"));

    ScratchUse scratch_use(app.state->temp_dir);
    auto work = TRY(ScratchFolder::create(TRY(work_folder(app)), "cover"));
    auto frame = work.path() / "frame.png";
    TRY(write_first_frame_png(app, video, frame, task_id));

    CoverDrawing drawing(work.path(), resolve_windows_font_file("Microsoft YaHei Bold"), resolve_windows_font_file("Microsoft YaHei"));
    // Scaling up to cover the frame and then cropping the centre fills it without bars or
    // distortion. A 1920x1080 frame becomes about 1707x960 and loses its sides. setsar=1 makes the
    // pixels square, so the layout positions hold.
    drawing.graph() = fmt::format("[0:v]scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1},setsar=1,format=rgb24", cover_width, cover_height);
    // The blur comes before any drawing in the chain, so it softens the picture and leaves the
    // text sharp. Other effect names change nothing.
    if (background == "blur")
        drawing.graph() += ",gblur=sigma=18";
    if (auto drawn = draw_cover_layout(drawing, layout, title, subtitle, primary, accent); drawn.is_error())
        return Error("Failed to write cover text: " + drawn.error().message);
    // Closes the chain with the label that the "-map" option below asks for; both names have to
    // stay the same.
    drawing.graph() += "[cover]";

    auto output = TRY(StagedOutput::claim(TRY(media_folder(app, "generated-covers")), fmt::format("video-cover-{}", library::now_millis()), "png"));
    TRY(run_ffmpeg(app, { "-i", frame.string(), "-filter_complex", drawing.graph(), "-map", "[cover]", "-frames:v", "1", "-c:v", "png", "-f", "image2", "-update", "1", "-y", output.partial_path().string() },
        task_id, "封面生成", std::chrono::seconds(120)));
    // Read before the commit, so a cover that cannot be sent back in the reply is not committed
    // either.
    auto png = read_whole_file(output.partial_path(), max_picture_file_bytes);
    if (png.is_error())
        return Error("封面生成失败：" + png.error().message);
    if (auto committed = output.commit(); committed.is_error())
        return Error("封面生成失败：" + committed.error().message);
    log::info(log_target, "[cover] {} 布局封面：{}", layout, output.path().string());
    return Json { { "success", true }, { "filePath", to_valid_utf8(output.path().string()) }, { "imageBase64", data_url("image/png", png.value()) } };
}

// ---------------------------------------------------------------------------
// Watermark folders
// ---------------------------------------------------------------------------

static bool is_picture_name(const fs::path& path)
{
    // Goes by the name alone, with the case ignored, so "Logo.PNG" counts as a picture and the
    // contents are not examined.
    auto extension = to_lower_ascii(path.extension().string());
    for (std::string_view picture : { ".png", ".jpg", ".jpeg", ".bmp", ".webp" })
        if (extension == picture)
            return true;
    return false;
}

static Result<Json> list_watermark_images_in_folder(AppHandle&, const CommandArgs& args)
{
    auto folder_text = TRY(args.text("folderPath"));
    std::error_code error;
    // A relative path is resolved against the current directory, so the list holds absolute paths
    // in either case.
    auto folder = fs::absolute(fs::path(trim(folder_text)), error);
    if (error)
        return Error("读取文件夹失败: " + error.message());
    std::vector<std::pair<std::string, fs::path>> pictures;
    fs::directory_iterator entries(folder, error);
    if (error)
        return Error("读取文件夹失败: " + error.message());
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return Error("读取文件夹失败: " + error.message());
        // A separate error code keeps one entry whose type cannot be read from failing the
        // listing: that entry is just left out.
        std::error_code ignored;
        if (entries->is_regular_file(ignored) && is_picture_name(entries->path()))
            pictures.emplace_back(to_lower_ascii(entries->path().filename().string()), entries->path());
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop before its
    // own check runs. This test is what keeps a half-read folder from being returned as complete.
    if (error)
        return Error("读取文件夹失败: " + error.message());
    // Pairs compare by lower-cased name first and by path on a tie, so "b.png" comes before
    // "C.png" and the order does not depend on how the file system lists the folder.
    std::sort(pictures.begin(), pictures.end());
    Json list = Json::array();
    for (auto& [name, path] : pictures)
        list.push_back(to_valid_utf8(path.lexically_normal().string()));
    return list;
}

static Result<Json> open_watermark_output_path(AppHandle& app, const CommandArgs& args)
{
    auto path = TRY(args.text("path"));
    auto local = resolve_local_media_path(app, path);
    std::error_code error;
    if (!local)
        return Error("打开文件夹失败: path does not exist: " + path);
    // A file stands for the folder that holds it: only folders are opened.
    auto folder = fs::is_directory(*local, error) ? *local : local->parent_path();
    // Checked again because the parent of a file is derived from its path and has not been tested
    // yet. The reply then names the folder that was opened, which can differ from the path given.
    if (!fs::is_directory(folder, error))
        return Error("打开文件夹失败: not a folder: " + path);
    if (auto opened = platform::open_path(folder); opened.is_error())
        return Error("打开文件夹失败: " + opened.error().message);
    return Json { { "success", true }, { "path", to_valid_utf8(folder.string()) } };
}

static constexpr CommandEntry video_effects_table[] = {
    // {videoUrl, title, subtitle, template, primaryColor, accentColor, backgroundEffect, taskId} -> {success, filePath, imageBase64}
    { "generate_video_cover_local", CommandKind::Async, generate_video_cover_local },
    // {imageBase64, templateId, targetDir} -> {success, filePath, imageUrl, imageBase64}
    { "save_cover_image_local", CommandKind::Async, save_cover_image_local },
    // {videoUrl} -> {success, imageBase64, filePath}
    { "extract_video_first_frame_local", CommandKind::Async, extract_video_first_frame_local },
    // {videoUrl, strokeColor, strokeWidth, strokeStyle, shadowBlur} -> {success, imageBase64, filePath}
    { "extract_video_person_cutout_local", CommandKind::Async, extract_video_person_cutout_local },
    // {imageUrl, strokeColor, strokeWidth, strokeStyle, shadowBlur} -> {success, imageBase64, filePath}
    { "extract_image_person_cutout_local", CommandKind::Async, extract_image_person_cutout_local },
    // {folderPath} -> [absolute picture paths, by lower-cased name]
    { "list_watermark_images_in_folder", CommandKind::Sync, list_watermark_images_in_folder },
    // {path} -> {success, path}; a file opens the folder that holds it
    { "open_watermark_output_path", CommandKind::Sync, open_watermark_output_path },
};

std::span<const CommandEntry> video_effects_commands() { return video_effects_table; }

}
