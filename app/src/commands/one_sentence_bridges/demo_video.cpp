/*
 * Burns an information overlay into a copy of a source video. The JSON config becomes an ordered
 * list of ffmpeg drawbox and drawtext filters, which are joined into one graph and run in a single
 * ffmpeg call. The words to draw travel through small files in a scratch folder, so that folder
 * must exist before the filters are built and remain until ffmpeg has ended. The result is
 * rendered under a temporary name, checked and then renamed, so the final name appears after a
 * render that passed.
 */
#include "periphery.h"

#include <algorithm>
#include <base/strings.h>
#include <cmath>
#include <commands/one_sentence_native_text/json_order.h>
#include <commands/user/command_utils.h>
#include <commands/user/filter_helpers.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <commands/user/media_resolve.h>
#include <commands/user/output_files.h>
#include <commands/user/scratch_use.h>
#include <commands/video/video_media.h>
#include <fmt/format.h>
#include <state/app_state.h>

namespace vorlane::one_sentence {

using native_text::json_member;

static constexpr size_t max_metric_cards = 4;
static constexpr size_t max_progress_items = 3;
static constexpr size_t max_timeline_items = 120;

// A missing value and one that is blank after trimming both give the fallback, so callers don't
// have to handle empty text.
static std::string config_text(const Json& object, std::string_view key, std::string_view fallback)
{
    auto text = native_text::json_text(json_member(object, key));
    auto trimmed = text ? trim(*text) : std::string {};
    return trimmed.empty() ? std::string(fallback) : trimmed;
}

static double config_number(const Json& object, std::string_view key, double fallback)
{
    return native_text::json_number(json_member(object, key)).value_or(fallback);
}

// The pointers lead into the config's own array, so the config must outlive the result. An entry
// that is not an object keeps its place as an empty one and is drawn with the defaults. A missing
// key or a non-array gives an empty list.
static std::vector<const Json*> first_items(const Json& config, std::string_view key, size_t limit)
{
    // Static because its address is handed out and must stay valid after the return.
    static const Json empty = Json::object();
    std::vector<const Json*> items;
    auto* list = json_member(config, key);
    if (!list || !list->is_array())
        return items;
    for (auto& item : *list) {
        if (items.size() == limit)
            break;
        items.push_back(item.is_object() ? &item : &empty);
    }
    return items;
}

// Names are matched exactly; "blue" and unknown names both end at the last colour.
static std::string card_color(std::string_view name)
{
    if (name == "green")
        return "0x24df86";
    if (name == "orange")
        return "0xffb13b";
    if (name == "purple")
        return "0xc653ff";
    return "0x24a8ff";
}

// Halves round away from zero, so 34.5 is shown as 35.
static long whole(double value) { return std::lround(value); }

namespace {

// Writes each text into a file of its own and draws it from there.
class TextDrawer {
public:
    TextDrawer(fs::path folder, std::optional<fs::path> font)
        : m_folder(std::move(folder))
        , m_font(std::move(font))
    {
    }

    // Passing the text through a file means that only the path needs filter escaping, whatever the
    // text contains. With expansion=none a "%" in the text, as in "35%", is drawn literally. The
    // extra options are appended as they stand, so they must be empty or begin with a colon.
    Result<std::string> operator()(std::string text, std::string_view size, std::string_view color, std::string_view x, std::string_view y,
        std::string_view extra)
    {
        // Line breaks are drawn as blanks, as on one line of a card.
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        // A new number per call keeps earlier texts intact, because ffmpeg reads the files later,
        // when the whole graph runs.
        auto file = m_folder / fmt::format("text-{:04}.txt", m_count++);
        if (auto written = write_text(file, text); written.is_error())
            return Error("Failed to write overlay text: " + written.error().message);
        // Without a font the option is left out and the choice is left to drawtext.
        auto font = m_font ? fmt::format(":fontfile='{}'", escape_filter_path(*m_font)) : std::string {};
        return fmt::format("drawtext=textfile='{}':expansion=none:fontsize={}:fontcolor={}:x={}:y={}:shadowx=2:shadowy=2:shadowcolor=black@0.75{}{}",
            escape_filter_path(file), size, color, x, y, font, extra);
    }

private:
    static Result<void> write_text(const fs::path& file, std::string_view text)
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out)
            return Error(std::error_code(errno, std::generic_category()).message());
        bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // The close comes first in the condition so that it runs even after a short write.
        // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
        ok = std::fclose(out) == 0 && ok;
        if (!ok)
            return Error(std::error_code(errno, std::generic_category()).message());
        return {};
    }

    fs::path m_folder;
    std::optional<fs::path> m_font;
    size_t m_count = 0;
};

}

// The order of the list is the order of painting: a later filter covers an earlier one, so boxes
// are pushed before the text that stands on them. The first text that can't be written ends the
// build with its error.
Result<std::vector<std::string>> demo_overlay_filters(const Json& config, const fs::path& texts, const std::optional<fs::path>& font)
{
    TextDrawer draw(texts, font);
    std::vector<std::string> filters;
    filters.push_back("drawbox=x=0:y=0:w=iw:h=ih:color=black@0.04:t=fill");
    filters.push_back(TRY(draw(config_text(config, "brandTitle", "FACELESS HOOK"), "h*0.034", "0x24a8ff", "w*0.025", "h*0.025", "")));
    filters.push_back(TRY(draw(config_text(config, "mainTitle", "Raroz Idez"), "h*0.082", "white", "w*0.025", "h*0.12", ":borderw=2:bordercolor=black@0.55")));
    filters.push_back(TRY(draw(config_text(config, "hookText", "根据字幕生成信息图层"), "h*0.034", "white", "w*0.025", "h*0.285", "")));

    auto cards = first_items(config, "metricCards", max_metric_cards);
    for (size_t i = 0; i < cards.size(); ++i) {
        auto& card = *cards[i];
        // The same position is written twice because drawbox calls the frame size iw and ih, where
        // its w and h mean the box, while drawtext calls it w and h. Card 2 starts at 0.025 + 2 *
        // 0.12 = 0.265 of the width; a card is 0.105 wide, which leaves a gap of 0.015.
        auto box_x = fmt::format("iw*0.025+{}*iw*0.12", i);
        auto text_x = fmt::format("w*0.025+{}*w*0.12", i);
        auto color = card_color(config_text(card, "color", "blue"));
        filters.push_back(fmt::format("drawbox=x={}:y=ih*0.385:w=iw*0.105:h=ih*0.14:color={}@0.82:t=3", box_x, color));
        filters.push_back(fmt::format("drawbox=x={}:y=ih*0.385:w=iw*0.105:h=ih*0.14:color=0x06101d@0.55:t=fill", box_x));
        filters.push_back(TRY(draw(config_text(card, "label", "指标"), "h*0.024", color, text_x + "+w*0.01", "h*0.407", "")));
        filters.push_back(TRY(draw(fmt::format("{}%", whole(config_number(card, "value", 0))), "h*0.043", "white", text_x + "+w*0.01", "h*0.465",
            ":borderw=1:bordercolor=black@0.6")));
    }

    filters.push_back("drawbox=x=iw*0.715:y=ih*0.02:w=iw*0.265:h=ih*0.30:color=0x24b7ff@0.80:t=3");
    filters.push_back("drawbox=x=iw*0.715:y=ih*0.02:w=iw*0.265:h=ih*0.30:color=0x06101d@0.58:t=fill");
    filters.push_back("drawbox=x=iw*0.73:y=ih*0.05:w=iw*0.08:h=2:color=0x24a8ff@0.95:t=fill");
    static const Json no_panel = Json::object();
    auto* panel = json_member(config, "rightPanel");
    // Without a usable panel the lookups below run on an empty object and yield the default texts.
    const Json& right = panel && panel->is_object() ? *panel : no_panel;
    filters.push_back(TRY(draw(config_text(right, "title", "FACELESS MODE"), "h*0.030", "0x24a8ff", "w*0.73", "h*0.075", "")));
    filters.push_back(TRY(draw(config_text(right, "summary", "数据分析 35%"), "h*0.028", "white", "w*0.73", "h*0.125", "")));

    static constexpr std::string_view bar_colors[] = { "0x24a8ff", "0x24df86", "0xffb13b" };
    auto progress = first_items(config, "progress", max_progress_items);
    for (size_t i = 0; i < progress.size(); ++i) {
        auto& item = *progress[i];
        // The bars start at about 0.18, 0.232 and 0.284 of the height. The last one ends near
        // 0.296, inside the panel, whose lower edge is at 0.32. Raising the item limit would need
        // a taller panel.
        auto fraction = fmt::format("{}", 0.18 + 0.052 * static_cast<double>(i));
        auto value = std::clamp(config_number(item, "value", 35), 0.0, 100.0);
        auto color = bar_colors[i % 3];
        filters.push_back(TRY(draw(config_text(item, "label", "指标"), "h*0.020", "white", "w*0.73", "h*" + fraction + "-h*0.025", "")));
        filters.push_back(fmt::format("drawbox=x=iw*0.73:y=ih*{}:w=iw*0.19:h=ih*0.012:color=white@0.16:t=fill", fraction));
        // A value of 35 is written as 0.350, so the coloured part covers 35% of the track drawn
        // just before.
        filters.push_back(fmt::format("drawbox=x=iw*0.73:y=ih*{}:w=iw*0.19*{:.3f}:h=ih*0.012:color={}@0.95:t=fill", fraction, value / 100, color));
        filters.push_back(TRY(draw(fmt::format("{}%", whole(value)), "h*0.024", color, "w*0.93", "h*" + fraction + "-h*0.014", "")));
    }

    for (auto* entry : first_items(config, "timeline", max_timeline_items)) {
        auto& item = *entry;
        double start = config_number(item, "start", 0);
        // An entry lasts at least 0.05 seconds. Start 5 without an end gives 7.4; start 5 with end
        // 4 gives 5.05.
        double end = std::max(config_number(item, "end", start + 2.4), start + 0.05);
        // The quotes keep the commas of between() from being read as the commas that separate
        // filters in the joined graph.
        auto enable = fmt::format(":enable='between(t,{:.3f},{:.3f})'", std::max(start, 0.0), end);
        // Timeline entries share one place on the picture, so where two time spans overlap, the
        // later entry of the list is painted on top.
        filters.push_back("drawbox=x=iw*0.755:y=ih*0.255:w=iw*0.13:h=ih*0.065:color=0xffb13b@0.70:t=2" + enable);
        filters.push_back(TRY(draw(config_text(item, "leftText", "重点"), "h*0.020", "0xffca63", "w*0.765", "h*0.272", enable)));
        auto metric = std::clamp(config_number(item, "rightMetric", 35), 0.0, 100.0);
        filters.push_back(TRY(draw(fmt::format("{}%", whole(metric)), "h*0.034", "white", "w*0.835", "h*0.268", enable)));
        auto subtitle = native_text::json_text(json_member(item, "subtitle"));
        auto subtitle_text = subtitle ? trim(*subtitle) : std::string {};
        // The subtitle has no default text; when it is blank, its dark band is left out too.
        if (!subtitle_text.empty()) {
            filters.push_back("drawbox=x=(iw*0.5)-(iw*0.36):y=ih*0.88:w=iw*0.72:h=ih*0.07:color=black@0.46:t=fill" + enable);
            filters.push_back(TRY(draw(subtitle_text, "h*0.040", "white", "(w-text_w)/2", "h*0.895", ":borderw=1:bordercolor=black@0.75" + enable)));
        }
    }
    return filters;
}

// Tries the families in order of preference. Finding none is no error, as the drawer works without
// a font file.
static std::optional<fs::path> demo_font()
{
    for (auto family : { "Microsoft YaHei Bold", "Microsoft YaHei", "SimHei" })
        if (auto found = resolve_windows_font_file(family))
            return found;
    return std::nullopt;
}

Result<Json> generate_demo_video(const AppHandle& app, std::string_view video_url, const Json& config, const std::optional<std::string>& task_id)
{
    auto source = TRY(resolve_media_to_local_file(app, video_url, "vezozevudav-source", "mp4"));
    std::error_code error;
    // The overload with an error code returns false when the file can't be examined, instead of
    // throwing.
    if (!fs::is_regular_file(source, error))
        return Error("Source video not found: " + to_valid_utf8(source.string()));
    auto folder = TRY(ensure_media_storage_dir(app, "generated-videos"));
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create generated video dir: " + error.message());
    auto hex = library::uuid_v4_hex();
    // Both names share one identifier and one folder, so the final rename stays within a directory
    // and needs no copy.
    auto temporary = folder / fmt::format("preview-render-{}.tmp.mp4", hex);
    auto output = folder / fmt::format("preview-render-{}.mp4", hex);

    ScratchUse scratch_use(app.state->temp_dir);
    auto work = TRY(video_media::work_folder(app));
    // Must stay in scope until ffmpeg has finished, since the graph refers to files in this
    // folder.
    auto texts = TRY(ScratchFolder::create(work, "demo-texts"));
    auto filters = TRY(demo_overlay_filters(config, texts.path(), demo_font()));
    // Commas chain the filters, so the output of one is the input of the next.
    std::string graph;
    for (auto& filter : filters)
        graph += (graph.empty() ? "" : ",") + filter;

    // A failed removal is ignored so that it can't hide the error being reported.
    auto remove_temporary = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    auto command = hidden_command(app.state->ffmpeg_path);
    // The "?" in "0:a?" lets a source without sound pass. Audio is copied unchanged, while the
    // video must be encoded again because its pixels change.
    command.arguments = { "-y", "-i", fs::absolute(source).string(), "-vf", graph, "-map", "0:v:0", "-map", "0:a?", "-c:v", "libx264", "-preset",
        "veryfast", "-crf", "23", "-c:a", "copy", "-movflags", "+faststart", temporary.string() };
    auto run = run_cancellable_child(app, std::move(command), task_id);
    if (run.is_error()) {
        remove_temporary();
        return Error("Failed to start preview render: " + run.error().message);
    }
    if (run.value().status != 0) {
        remove_temporary();
        // ffmpeg logs to stderr; stdout is used when that is empty.
        auto text = lenient_trimmed_text(run.value().stderr_bytes);
        if (text.empty())
            text = lenient_trimmed_text(run.value().stdout_bytes);
        return Error("Preview render failed: " + text);
    }
    // Checked before the rename, so a render that fails here is removed and does not get the final
    // name.
    if (auto verified = verify_export_duration(app.state->ffprobe_path, temporary, "Preview render"); verified.is_error()) {
        remove_temporary();
        return Error(verified.error().message);
    }
    fs::rename(temporary, output, error);
    if (error) {
        remove_temporary();
        return Error("Failed to finalize preview output: " + error.message());
    }
    // The style is handed back to the caller and plays no part in the drawing.
    auto* style = json_member(config, "style");
    auto path = path_to_slash_string(output);
    return Json { { "details", { { "style", style && style->is_string() ? style->get<std::string>() : std::string("tech-blue") } } },
        { "filePath", path }, { "success", true }, { "videoUrl", path } };
}

}
