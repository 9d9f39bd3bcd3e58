#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The project render: a saved project folder becomes one MP4 through a base
// video (the render script drawing the scene page, the source video padded or
// copied, or a still background), the page's text frames laid over it, and
// up to four audio passes. Every step writes a new file beside the output;
// the output itself is only ever replaced by a rename of the finished result.
namespace vorlane {

namespace fs = std::filesystem;

// The body of render_one_sentence_vezozevudav_project.
Result<Json> render_one_sentence_project(AppHandle& app, const CommandArgs& args);

// The files of one render that go when it ends (whatever the outcome), all
// but `keep`. Failures to delete are ignored.
class ExportTempFiles {
public:
    explicit ExportTempFiles(fs::path keep)
        : m_keep(std::move(keep))
    {
    }
    ExportTempFiles(const ExportTempFiles&) = delete;
    ExportTempFiles& operator=(const ExportTempFiles&) = delete;
    ~ExportTempFiles();
    void add(const fs::path& path);

private:
    fs::path m_keep;
    std::vector<fs::path> m_files;
};

// The composition's top-level `duration` of <project>/composition.json; none
// when the file cannot be read, is no JSON or has no number there.
std::optional<double> composition_duration(const fs::path& project);

// The ffmpeg colour of the canvas background text: "0x" and six hex digits,
// "0x020617" for anything else than #rgb, #rrggbb, #rrggbbaa (or 0x forms).
std::string synthesized_background_colour(const std::optional<std::string>& background);

// The arguments of the still background base (after the program name).
std::vector<std::string> synthesized_base_arguments(const Json& composition, const Json& render_config, const fs::path& base);

// The frame rate of the text-frame overlay from its manifest: `fps` within
// 1..60 with three decimals (12 without a number), "12" when unreadable.
std::string text_frame_rate(const fs::path& frames_dir);

// The shot (from 1) that the scene shows at a frame (from 1) of a render at
// the frame rate: the first of the composition's `shots` whose start <= t <
// end, else the last one started by t; none without shots.
std::optional<size_t> shot_at_frame(const Json& composition, double frame_rate, uint64_t frame);

// Where a scene render stopped, for the page: "Preview HTML render {what} at
// shot {n}, frame {f}: {detail}" ("… at frame {f}: …" without shots), the
// shot from the project's composition and render configuration.
std::string render_stop_message(const fs::path& project, std::string_view what, uint64_t frame, std::string_view detail);

}
