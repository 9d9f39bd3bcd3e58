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

}
