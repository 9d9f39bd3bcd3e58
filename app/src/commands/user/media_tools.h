#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the media commands share about their ffmpeg and ffprobe runs: the form
// in which paths reach the tools, ffprobe's JSON report, the silence
// detector's report, output files that a run claims before ffmpeg writes, and
// the wording of a failed run. Stateless; safe from any thread.
namespace vorlane {

namespace fs = std::filesystem;

struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange&) const = default;
};

// The path as ffmpeg and ffprobe get it: absolute, so that neither a leading
// "-" nor a "protocol:" prefix of a relative name can change how it is read.
fs::path plain_media_path(const fs::path& path);

// The page's media reference as an existing local file (downloads go to
// `cache_folder`, named with the "mp4" extension when the link has none),
// absolute. Failures: the resolver's message, "文件不存在：{file name}".
Result<fs::path> resolve_existing_media_input(const AppHandle& app, std::string_view reference, std::string_view cache_folder);

// The file a probe command reads, its page's "inputPath" resolved as above,
// and the head of the probe's reply: {success: true, filePath, format}, in
// that order, before the probe's own facts. The extension (without the dot)
// is as the file system gives it, so each probe words a non-UTF-8 one itself.
struct ProbedInput {
    fs::path path;
    std::string extension;
};
Result<ProbedInput> resolve_probed_input(const AppHandle& app, const CommandArgs& args, std::string_view cache_folder);
Json probe_reply(std::string file_path, std::string format);

// What every media export command is given first, read in this order before
// its own arguments: the page's "inputPath", the "outputFormat" as typed and
// the chosen "outputDir" (optional).
struct MediaExportArguments {
    std::string input;
    std::string format;
    std::optional<std::string> output_dir;
};
Result<MediaExportArguments> media_export_arguments(const CommandArgs& args);

enum class BlankFolderText {
    MeansNone,
    NamesFolder,
};
// Where a command writes: the page's folder when it is given and not empty
// (blank counts as empty where `blank` says so; the text itself is used
// unchanged), else the input's folder, else "."; created with its parents
// ("创建输出目录失败：{error}") and absolute.
Result<fs::path> media_output_folder(const std::optional<std::string>& chosen, const fs::path& input, BlankFolderText blank);

// The silences of a silencedetect report (ffmpeg's stderr), in report order:
// each "silence_start:" opens one, the next "silence_end:" after it closes it
// (negative times count as 0, ends are cut to `duration`); one still open at
// the end runs to `duration`.
std::vector<TimeRange> parse_silence_report(std::string_view report, double duration);

// ffprobe's `-print_format json -show_format -show_streams` report of a file.
// The caller's texts word the failures: "{cannot_start}{error}" when ffprobe
// does not start, "{failed}{stderr}" (trimmed, its last 300 characters, or
// `failed_without_text` when empty) when it exits unsuccessfully, and
// "{unreadable}{error}" when its output is no JSON.
struct MediaProbeWording {
    std::string_view cannot_start;
    std::string_view failed;
    std::string_view failed_without_text;
    std::string_view unreadable;
};
Result<Json> probe_media_report(const fs::path& ffprobe, const fs::path& file, const MediaProbeWording& wording);

// Seconds as whole milliseconds, truncated toward zero and saturating at the
// 64-bit limits; NaN gives 0.
int64_t saturating_milliseconds(double seconds);
// The report's `format.duration` (seconds as text) in milliseconds, truncated
// toward zero and saturating; 0 when missing, not text or not a number.
int64_t report_duration_ms(const Json& report);
// The report's `format.size` (text) as bytes; 0 when missing or not a number.
uint64_t report_size_bytes(const Json& report);

// The texts that mark the telling lines of a failed ffmpeg run, in the order
// they are tried.
inline constexpr std::string_view ffmpeg_error_keywords[] = { "error", "failed", "invalid", "no such", "could not", "permission", "not found",
    "unrecognized", "matches no streams", "unable", "cannot", "does not exist", "no space" };

enum class RepeatedLines {
    Keep,
    Collapse,
};
// The lines of a failed run that name a keyword (trimmed, joined by "\n", the
// last 2000 characters), else the last 1500 characters of the whole text.
// `Collapse` reduces runs of equal neighbouring lines to one first.
std::string summarize_ffmpeg_error(std::string_view text, RepeatedLines repeated = RepeatedLines::Keep);

// The shortest plain decimal that reads back as `value` (-35 -> "-35", 0.3 ->
// "0.3", never "1e-05").
std::string shortest_decimal_text(double value);

// The last `count` Unicode characters of a UTF-8 text (all of it when shorter).
std::string last_characters(std::string_view text, size_t count);

// An output file claimed for one run: removed when the run ends without
// keeping it, so a failed run leaves nothing behind and gives its name back.
class ClaimedOutput {
public:
    explicit ClaimedOutput(fs::path path)
        : m_path(std::move(path))
    {
    }
    ClaimedOutput(const ClaimedOutput&) = delete;
    ClaimedOutput& operator=(const ClaimedOutput&) = delete;
    ~ClaimedOutput()
    {
        if (!m_kept)
            discard();
    }

    const fs::path& path() const { return m_path; }
    // The file stays however the run ends.
    void keep() { m_kept = true; }
    // Removes the file now (a failure to remove is ignored).
    void discard()
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);
        m_kept = true;
    }

private:
    fs::path m_path;
    bool m_kept = false;
};

}
