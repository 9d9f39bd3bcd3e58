#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <commands/user/media_tools.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The oral ("口播") pipeline: a recorded talk's timed words are cleaned up
// (sentences, fillers, repeats, stored corrections), its pauses are found with
// ffmpeg's silence detector, and the video is cut to the kept words by one
// re-encoding filter script, with an SRT file aligned to the cut.
//
// Everything here is stateless: the records are plain values read from and
// written to the page's JSON, and every command runs its tools one after the
// other inside its own task on the async runtime (never on the main thread).
namespace vorlane {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct OralPipelineOptions {
    bool remove_breath = true;
    double silence_threshold_db = -35.0;
    double silence_detect_seconds = 0.3;
    double min_silence_seconds = 0.8;
    double keep_pause_seconds = 0.15;
    bool traditional_to_simplified = true;
    bool fix_common_errors = true;
    bool remove_fillers = true;
    bool detect_repeats = true;
    bool detect_neighbor_repeats = true;
    bool generate_aligned_srt = true;
    double keep_buffer_seconds = 0.08;

    // Missing keys take their defaults; a present key of the wrong type (null
    // included) and a value that is not an object are errors in the JSON
    // reader's wording ("invalid type: …, expected struct OralPipelineOptions").
    static Result<OralPipelineOptions> from_json(const Json& value);
    Json to_json() const;
};

struct OralWord {
    std::string text;
    double start = 0;
    double end = 0;
    bool is_gap = false;
    std::optional<std::string> reason;
    bool suggested_delete = false;
    std::optional<std::string> action;
    std::optional<std::string> original_text;

    // `text`, `start` and `end` are required ("missing field `end`").
    static Result<OralWord> from_json(const Json& value);
    // All eight keys, absent strings as null.
    Json to_json() const;
};

struct TranscriptSummary {
    uint64_t corrected_count = 0;
    uint64_t filler_count = 0;
    uint64_t review_count = 0;
};

struct ProcessedTranscript {
    std::vector<OralWord> words;
    TranscriptSummary summary;
    Json to_json() const;
};

struct PreparedOralVideo {
    std::string video_path;
    bool processed = false;
    double original_duration = 0;
    double output_duration = 0;
    double removed_duration = 0;
    uint64_t removed_silence_count = 0;
    Json to_json() const;
};

struct OralCutResult {
    std::string video_path;
    std::optional<std::string> subtitle_path;
    double original_duration = 0;
    double output_duration = 0;
    double removed_duration = 0;
    Json to_json() const;
};

// A JSON array of OralWord ("expected a sequence", "expected struct OralWord").
Result<std::vector<OralWord>> read_oral_words(const Json& value);

// Sets the reason when there is none, leaves it when it already contains
// `reason`, else appends it behind "；".
void add_oral_reason(OralWord& word, std::string_view reason);

inline constexpr std::string_view oral_reason_filler_only = "纯填充句";
inline constexpr std::string_view oral_reason_leading_filler = "句首填充词";
inline constexpr std::string_view oral_reason_repeat = "句内重复，建议复核";
inline constexpr std::string_view oral_reason_similar = "与上一句高度相似，建议复核";

// ---------------------------------------------------------------------------
// Transcript clean-up
// ---------------------------------------------------------------------------

// Half-open index ranges [first, end) of the sentences of a word list; gap
// words lie in none.
std::vector<std::pair<size_t, size_t>> split_oral_sentences(const std::vector<OralWord>& words);

// The characters of `text` that are Unicode alphabetic or numeric (and every
// CJK unified ideograph), in order.
std::string letters_and_digits_only(std::string_view text);

// Traditional Chinese characters to simplified ones; the text unchanged when
// the conversion is unavailable or fails.
std::string traditional_to_simplified(const std::string& text);

// One stored correction as it is applied: every occurrence of `wrong_text`
// becomes `correct_text`.
struct StoredCorrection {
    std::string id;
    std::string wrong_text;
    std::string correct_text;
};

// The clean-up without the database: `hits` collects the ids of the
// corrections that matched.
ProcessedTranscript clean_oral_transcript(const std::vector<OralWord>& words, const OralPipelineOptions& options,
    std::span<const StoredCorrection> corrections, std::set<std::string>& hits);

// ---------------------------------------------------------------------------
// Media analysis and the cut
// ---------------------------------------------------------------------------

// ffprobe's format duration in seconds. Failures: "无法读取视频时长：{error}",
// ffprobe's trimmed stderr, "视频时长格式无效：{reason}".
Result<double> probe_video_duration_seconds(const fs::path& ffprobe, const fs::path& media);
// Whether ffprobe lists an audio stream. Failure: "无法检测音轨：{error}".
Result<bool> probe_video_has_audio(const fs::path& ffprobe, const fs::path& media);

// "silencedetect=noise={threshold}dB:d={seconds}", both in their shortest
// plain decimal form.
std::string silence_filter_text(double threshold_db, double min_seconds);
// Runs the detector. Failure: "静音检测启动失败：{error}".
Result<std::vector<TimeRange>> detect_silence_ranges(const fs::path& ffmpeg, const fs::path& media, double threshold_db,
    double min_seconds, double duration);

// The inner parts of the long silences (each keeps `keepPauseSeconds` at both edges).
std::vector<TimeRange> breath_ranges(const std::vector<TimeRange>& silences, const OralPipelineOptions& options);
// What the pre-cut keeps, and how many silences were long enough to count.
struct PauseCutPlan {
    std::vector<TimeRange> kept;
    uint64_t removed_silence_count = 0;
};
PauseCutPlan pause_cut_plan(const std::vector<TimeRange>& silences, const OralPipelineOptions& options, double duration);

// The filter script that trims the ranges out of input 0 and joins them.
std::string oral_filter_script(const std::vector<TimeRange>& ranges, bool has_audio);
// Re-encodes `ranges` of the input, joined in order, into `output` through a
// filter script in `working_folder` that is removed after the run.
Result<void> cut_video_by_ranges(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
    const std::vector<TimeRange>& ranges, bool has_audio, const fs::path& working_folder);

// Writes `text` as the whole file; the error is the system's text.
Result<void> write_whole_text_file(const fs::path& path, std::string_view text);

// <scratch folder>/oral-pipeline, created (the scratch folder private to this user).
Result<fs::path> oral_working_folder(const AppHandle& app);

// ---------------------------------------------------------------------------
// Kept ranges and aligned subtitles
// ---------------------------------------------------------------------------

// The source ranges the cut keeps: kept words joined, margins added, sorted,
// merged, slivers dropped.
std::vector<TimeRange> kept_word_ranges(const std::vector<OralWord>& words, const std::set<uint64_t>& deleted, double keep_buffer_seconds,
    double duration);

struct OutputMapEntry {
    double start = 0;
    double end = 0;
    double offset = 0;
};
std::vector<OutputMapEntry> output_time_map(const std::vector<TimeRange>& ranges);
std::optional<double> map_to_output_time(double source_time, const std::vector<OutputMapEntry>& map);

struct SubtitleCue {
    double start = 0;
    double end = 0;
    std::string text;
};
std::vector<SubtitleCue> build_subtitle_cues(const std::vector<OralWord>& words, const std::set<uint64_t>& deleted,
    const std::vector<OutputMapEntry>& map);
// HH:MM:SS,mmm (hours not wrapped, negative times as zero).
std::string format_srt_time(double seconds);
std::string srt_text(const std::vector<SubtitleCue>& cues);

// The output file stem of `originalName` ("口播视频" when it has none).
std::string oral_output_stem(std::string_view original_name);

std::span<const CommandEntry> oral_pipeline_commands();

}
