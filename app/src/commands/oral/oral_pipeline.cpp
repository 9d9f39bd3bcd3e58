/*
 * Runs the spoken-video workflow as separate commands: cleaning a transcript with stored
 * corrections, listing pauses, making a video with shortened pauses, and cutting a video to its
 * kept words with optional subtitles. Each command first turns its JSON arguments into typed
 * values, so malformed input is refused before a tool or the database is used. The media commands
 * then probe the duration, work out time ranges and pass them to ffmpeg. No results are held in
 * memory between calls: words, options and paths arrive with each request, while the corrections
 * database and the scratch folder live in the application's state. Final outputs are written under
 * partial names and take their real names once whole.
 */
#include "oral_pipeline.h"

#include <commands/text_corrections.h>
#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <commands/user/output_files.h>
#include <commands/user/scratch_use.h>
#include <base/log.h>
#include <base/strings.h>
#include <fmt/format.h>
#include <limits>
#include <state/app_state.h>
#include <string_view>

namespace vorlane {

static constexpr std::string_view log_target = "vorlaneai::commands::oral_pipeline";

// A talk of several hours is a few tens of thousands of words; the bounds keep
// a malformed page reply from holding a worker for minutes. A single word may
// be long (a recognised link or a run of letters): it is kept whole, and only
// the whole transcript is bounded.
static constexpr size_t max_words = 200'000;
static constexpr size_t max_transcript_characters = 4'000'000;

// Gives every reader here the same wording. The argument helpers add the argument's name, so it is
// left out.
static std::string type_error(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// A missing key leaves the caller's value untouched, which is how the defaults in the options
// struct survive. An explicit null is not a boolean and is refused.
static Result<void> read_bool(const Json& object, std::string_view key, bool& out)
{
    auto found = object.find(std::string(key));
    if (found == object.end())
        return {};
    if (!found->is_boolean())
        return Error(type_error(*found, "a boolean"));
    out = found->get<bool>();
    return {};
}

// Follows read_bool for missing keys and null. Whole numbers are accepted as well as fractions, so
// -30 reads as -30.0.
static Result<void> read_f64(const Json& object, std::string_view key, double& out)
{
    auto found = object.find(std::string(key));
    if (found == object.end())
        return {};
    if (!found->is_number())
        return Error(type_error(*found, "f64"));
    out = found->get<double>();
    return {};
}

// Unlike the two readers above, null counts the same as a missing key, which matches how to_json
// writes an absent text.
static Result<void> read_optional_text(const Json& object, std::string_view key, std::optional<std::string>& out)
{
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null())
        return {};
    if (!found->is_string())
        return Error(type_error(*found, "a string"));
    out = found->get<std::string>();
    return {};
}

// Starts from the struct's defaults and overwrites the keys that are present, so an empty object
// is valid. Unknown keys are ignored, and the first value of a wrong type ends the reading.
// Numbers are not range-checked here; the code that uses them sets its own lower bounds.
Result<OralPipelineOptions> OralPipelineOptions::from_json(const Json& value)
{
    if (!value.is_object())
        return Error(type_error(value, "struct OralPipelineOptions"));
    OralPipelineOptions options;
    TRY(read_bool(value, "removeBreath", options.remove_breath));
    TRY(read_f64(value, "silenceThresholdDb", options.silence_threshold_db));
    TRY(read_f64(value, "silenceDetectSeconds", options.silence_detect_seconds));
    TRY(read_f64(value, "minSilenceSeconds", options.min_silence_seconds));
    TRY(read_f64(value, "keepPauseSeconds", options.keep_pause_seconds));
    TRY(read_bool(value, "traditionalToSimplified", options.traditional_to_simplified));
    TRY(read_bool(value, "fixCommonErrors", options.fix_common_errors));
    TRY(read_bool(value, "removeFillers", options.remove_fillers));
    TRY(read_bool(value, "detectRepeats", options.detect_repeats));
    TRY(read_bool(value, "detectNeighborRepeats", options.detect_neighbor_repeats));
    TRY(read_bool(value, "generateAlignedSrt", options.generate_aligned_srt));
    TRY(read_f64(value, "keepBufferSeconds", options.keep_buffer_seconds));
    return options;
}

// Uses the same keys as from_json, so written options can be read back. A new option has to be
// added in both places.
Json OralPipelineOptions::to_json() const
{
    return Json {
        { "removeBreath", remove_breath },
        { "silenceThresholdDb", silence_threshold_db },
        { "silenceDetectSeconds", silence_detect_seconds },
        { "minSilenceSeconds", min_silence_seconds },
        { "keepPauseSeconds", keep_pause_seconds },
        { "traditionalToSimplified", traditional_to_simplified },
        { "fixCommonErrors", fix_common_errors },
        { "removeFillers", remove_fillers },
        { "detectRepeats", detect_repeats },
        { "detectNeighborRepeats", detect_neighbor_repeats },
        { "generateAlignedSrt", generate_aligned_srt },
        { "keepBufferSeconds", keep_buffer_seconds },
    };
}

// The text, start and end are required, and the other fields keep their defaults when left out.
// The order of start and end is not checked here.
Result<OralWord> OralWord::from_json(const Json& value)
{
    if (!value.is_object())
        return Error(type_error(value, "struct OralWord"));
    OralWord word;
    auto text = value.find("text");
    if (text == value.end())
        return Error("missing field `text`");
    if (!text->is_string())
        return Error(type_error(*text, "a string"));
    word.text = text->get<std::string>();
    for (auto [key, target] : { std::pair { "start", &word.start }, std::pair { "end", &word.end } }) {
        // read_f64 takes a missing key as success, so the two required times need this test first.
        if (!value.contains(key))
            return Error(fmt::format("missing field `{}`", key));
        TRY(read_f64(value, key, *target));
    }
    TRY(read_bool(value, "isGap", word.is_gap));
    TRY(read_optional_text(value, "reason", word.reason));
    TRY(read_bool(value, "suggestedDelete", word.suggested_delete));
    TRY(read_optional_text(value, "action", word.action));
    TRY(read_optional_text(value, "originalText", word.original_text));
    return word;
}

static Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Absent texts are written as null and not left out, so a reader finds the same eight keys on
// every word.
Json OralWord::to_json() const
{
    return Json {
        { "text", text },
        { "start", start },
        { "end", end },
        { "isGap", is_gap },
        { "reason", optional_text_json(reason) },
        { "suggestedDelete", suggested_delete },
        { "action", optional_text_json(action) },
        { "originalText", optional_text_json(original_text) },
    };
}

// Turns the whole array into words or fails as a whole. Order is kept, because deleted indices
// refer to positions in this list.
Result<std::vector<OralWord>> read_oral_words(const Json& value)
{
    if (!value.is_array())
        return Error(type_error(value, "a sequence"));
    // Tested before the reserve and the parsing, so an oversized list costs neither.
    if (value.size() > max_words)
        return Error(fmt::format("字幕数据过多：最多 {} 个词", max_words));
    std::vector<OralWord> words;
    words.reserve(value.size());
    size_t characters = 0;
    for (auto& item : value) {
        auto word = TRY(OralWord::from_json(item));
        // Counts characters and not bytes, so Chinese text is not charged three times over. The
        // total is tested after each word, which stops the work at the first word past the limit.
        characters += library::utf8_length(word.text);
        if (characters > max_transcript_characters)
            return Error(fmt::format("字幕数据过多：最多 {} 个字符", max_transcript_characters));
        words.push_back(std::move(word));
    }
    return words;
}

// Collects reasons in one text joined with "；": adding "B" to "A" gives "A；B", and adding "A"
// again changes nothing. The test looks for a substring, so a reason contained in a longer one
// already there counts as present.
void add_oral_reason(OralWord& word, std::string_view reason)
{
    if (!word.reason) {
        word.reason = std::string(reason);
        return;
    }
    if (word.reason->find(reason) != std::string::npos)
        return;
    *word.reason += "；";
    *word.reason += reason;
}

Json ProcessedTranscript::to_json() const
{
    Json list = Json::array();
    for (auto& word : words)
        list.push_back(word.to_json());
    return Json {
        { "words", std::move(list) },
        { "summary", { { "correctedCount", summary.corrected_count }, { "fillerCount", summary.filler_count }, { "reviewCount", summary.review_count } } },
    };
}

// The durations are in seconds, as probed. With processed false, the path is the one the caller
// sent and both durations are equal.
Json PreparedOralVideo::to_json() const
{
    return Json {
        { "videoPath", video_path },
        { "processed", processed },
        { "originalDuration", original_duration },
        { "outputDuration", output_duration },
        { "removedDuration", removed_duration },
        { "removedSilenceCount", removed_silence_count },
    };
}

// The subtitle path is null when no subtitles were asked for; if they were asked for and failed,
// the command returns an error instead.
Json OralCutResult::to_json() const
{
    return Json {
        { "videoPath", video_path },
        { "subtitlePath", optional_text_json(subtitle_path) },
        { "originalDuration", original_duration },
        { "outputDuration", output_duration },
        { "removedDuration", removed_duration },
    };
}

// ---------------------------------------------------------------------------
// Command arguments
// ---------------------------------------------------------------------------

static Result<OralPipelineOptions> options_argument(const CommandArgs& args)
{
    auto value = TRY(args.json("options"));
    // The reader's error names no argument, so it is wrapped here to tell the page that "options"
    // was at fault.
    auto options = OralPipelineOptions::from_json(value);
    if (options.is_error())
        return args.invalid("options", options.error().message);
    return options.release_value();
}

static Result<std::vector<OralWord>> words_argument(const CommandArgs& args)
{
    auto value = TRY(args.json("words"));
    // The size limits apply here, so both commands that take words are bounded in the same way.
    auto words = read_oral_words(value);
    if (words.is_error())
        return args.invalid("words", words.error().message);
    return words.release_value();
}

// Positions in the word list, starting from 0. The set folds duplicates together, so [2, 2, 5]
// counts as two deletions.
static Result<std::set<uint64_t>> deleted_indices_argument(const CommandArgs& args)
{
    auto value = TRY(args.json("deletedIndices"));
    if (!value.is_array())
        return args.invalid("deletedIndices", type_error(value, "a sequence"));
    std::set<uint64_t> indices;
    for (auto& item : value) {
        // An unsigned value also answers yes to is_number_integer, so this test comes first. It
        // keeps values above the signed 64-bit range intact, while the branch below is left to
        // deal with signed values.
        if (item.is_number_unsigned()) {
            indices.insert(item.get<uint64_t>());
        } else if (item.is_number_integer()) {
            auto number = item.get<int64_t>();
            if (number < 0)
                return args.invalid("deletedIndices", fmt::format("invalid value: integer `{}`, expected u64", number));
            indices.insert(static_cast<uint64_t>(number));
        } else {
            // A fraction such as 1.0 ends here: an index has to be stored as an integer.
            return args.invalid("deletedIndices", type_error(item, "u64"));
        }
    }
    return indices;
}

// ---------------------------------------------------------------------------
// Transcript clean-up with the stored corrections
// ---------------------------------------------------------------------------

static std::string_view sqlite_type_name(const sqlite::Value& value)
{
    // The numbers are positions in the sqlite::Value variant, so reordering its alternatives would
    // put wrong type names in the error messages.
    switch (value.index()) {
    case 0:
        return "Null";
    case 1:
        return "Integer";
    case 2:
        return "Real";
    case 3:
        return "Text";
    default:
        return "Blob";
    }
}

// Reads the enabled corrections, longest wrong text first and the most recently updated first
// among equal lengths. Anyone applying them in this order meets "abc" before "ab", so the shorter
// entry cannot break up the longer one.
static Result<std::vector<StoredCorrection>> read_stored_corrections(const AppHandle& app)
{
    auto database = TRY(open_local_database(app));
    // Runs before the query, so whatever it adds is already part of this read.
    TRY(seed_builtin_text_corrections(database));
    std::vector<StoredCorrection> corrections;
    TRY(library::for_each_row(database,
        "SELECT id, wrongText, correctText FROM text_corrections WHERE enabled = 1 ORDER BY length(wrongText) DESC, updatedAt DESC", {},
        "读取个人错词库失败", "查询个人错词库失败", [&](const sqlite::Statement& row) -> Result<void> {
            std::string texts[3];
            for (int index = 0; index < 3; ++index) {
                // All three columns must be text. A NULL or a number in one row fails the whole
                // read and names the column, instead of dropping the row silently.
                auto value = row.column(index);
                auto* text = std::get_if<std::string>(&value);
                if (!text)
                    return Error(fmt::format("解析个人错词库失败: Invalid column type {} at index: {}, name: {}", sqlite_type_name(value), index,
                        row.column_name(index)));
                // The pointer leads into the local value, so the text is moved out before that
                // value goes out of scope.
                texts[index] = std::move(*text);
            }
            corrections.push_back({ std::move(texts[0]), std::move(texts[1]), std::move(texts[2]) });
            return {};
        }));
    return corrections;
}

// Raises each used correction by one per call, however many words it changed, because the ids come
// as a set. The new updatedAt also matters for reading: among wrong texts of equal length,
// recently used corrections move to the front.
static Result<void> count_correction_hits(const AppHandle& app, const std::set<std::string>& hits)
{
    auto database = TRY(open_local_database(app));
    return library::in_transaction(database, "更新错词使用次数失败: ", "保存错词使用次数失败: ", [&]() -> Result<void> {
        // SQLite integers are signed 64-bit, so the unsigned clock value is capped before the
        // cast.
        auto now = static_cast<int64_t>(std::min<uint64_t>(now_millis_or_zero(), std::numeric_limits<int64_t>::max()));
        // Prepared once and run again for each id with new bound values.
        auto prepared = database.prepare("UPDATE text_corrections SET hitCount = hitCount + 1, updatedAt = ?1 WHERE id = ?2");
        if (prepared.is_error())
            return Error("更新错词使用次数失败: " + prepared.error().message);
        auto statement = prepared.release_value();
        for (auto& id : hits) {
            if (auto ran = library::run_bound(statement, { now, id }); ran.is_error())
                return Error("更新错词使用次数失败: " + ran.error().message);
        }
        return {};
    });
}

// Both arguments are read before the database is opened, and it is opened only if corrections are
// wanted. The clean-up fills the set of ids it used, and a non-empty set is then counted in a
// second step. If that counting fails, the command fails too and the cleaned transcript is not
// returned.
static Result<Json> process_oral_pipeline_transcript(AppHandle& app, const CommandArgs& args)
{
    auto words = TRY(words_argument(args));
    auto options = TRY(options_argument(args));
    std::vector<StoredCorrection> corrections;
    if (options.fix_common_errors)
        corrections = TRY(read_stored_corrections(app));
    std::set<std::string> hits;
    // With corrections switched off, the list passed here is empty.
    auto transcript = clean_oral_transcript(words, options, corrections, hits);
    if (!hits.empty())
        TRY(count_correction_hits(app, hits));
    return transcript.to_json();
}

// ---------------------------------------------------------------------------
// Media commands
// ---------------------------------------------------------------------------

static bool names_regular_file(const fs::path& path)
{
    // With the error code overload, a missing or unreadable path gives false instead of an
    // exception. Folders give false as well.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Shared by the preview and the cut, so equal options lead both to the same silences. The
// detection length is raised to at least 0.05 s, which also covers zero and negative settings.
static Result<std::vector<TimeRange>> video_silences(const AppHandle& app, const fs::path& video, const OralPipelineOptions& options,
    double duration)
{
    return detect_silence_ranges(app.state->ffmpeg_path, video, options.silence_threshold_db, std::max(options.silence_detect_seconds, 0.05),
        duration);
}

// A preview that writes no video: it probes, detects and returns the parts that would be removed,
// as start and end in seconds. Without pauses of sufficient length the reply is an empty array.
static Result<Json> detect_oral_breath_ranges(AppHandle& app, const CommandArgs& args)
{
    auto video_text = TRY(args.text("videoPath"));
    auto options = TRY(options_argument(args));
    fs::path video = video_text;
    if (!names_regular_file(video))
        return Error("视频文件不存在：" + video_text);
    auto duration = TRY(probe_video_duration_seconds(app.state->ffprobe_path, video));
    auto silences = TRY(video_silences(app, video, options, duration));
    Json reply = Json::array();
    for (auto& range : breath_ranges(silences, options))
        reply.push_back({ { "start", range.start }, { "end", range.end } });
    return reply;
}

// Returns either the caller's own video marked as unprocessed or a shortened copy in the scratch
// folder. The source file is only read. Times in the copy differ from those in the source, so word
// times must belong to the video that is cut later.
static Result<Json> prepare_oral_pipeline_video(AppHandle& app, const CommandArgs& args)
{
    auto video_text = TRY(args.text("videoPath"));
    auto options = TRY(options_argument(args));
    fs::path video = video_text;
    if (!names_regular_file(video))
        return Error("视频文件不存在：" + video_text);
    auto duration = TRY(probe_video_duration_seconds(app.state->ffprobe_path, video));
    // The answer for both early exits, when shortening is switched off and when no pause is long
    // enough: the same path, equal durations and nothing removed.
    PreparedOralVideo unchanged { video_text, false, duration, duration, 0, 0 };
    if (!options.remove_breath)
        return unchanged.to_json();
    auto silences = TRY(video_silences(app, video, options, duration));
    auto plan = pause_cut_plan(silences, options, duration);
    // This test must come before the cut, because the plan's kept list is empty when no silence
    // counts.
    if (silences.empty() || plan.removed_silence_count == 0)
        return unchanged.to_json();

    // The shortened video stays in the scratch folder for the page to go on with.
    ScratchUse scratch_use(app.state->temp_dir);
    // Made after scratch_use, which lives until the command returns, so the cut and the final
    // probe both happen while the scratch folder is marked as used.
    auto working_folder = TRY(oral_working_folder(app));
    // The random id gives each run its own file, so a later run leaves an earlier result alone.
    auto output = working_folder / ("breath-cut-" + library::uuid_v4_hex() + ".mp4");
    auto has_audio = TRY(probe_video_has_audio(app.state->ffprobe_path, video));
    TRY(cut_video_by_ranges(app.state->ffmpeg_path, video, output, plan.kept, has_audio, working_folder));
    // Measured on the finished file and not summed from the ranges, since cuts land on whole
    // frames and the real length can differ a little.
    auto output_duration = TRY(probe_video_duration_seconds(app.state->ffprobe_path, output));
    log::info(log_target, "[oral-pipeline] 预剪停顿 {} 处：{:.3f}s -> {:.3f}s", plan.removed_silence_count, duration, output_duration);
    // The removed time is held at 0 or more, in case the encoded file comes out slightly longer
    // than its source.
    return PreparedOralVideo { to_valid_utf8(output.string()), true, duration, output_duration, std::max(duration - output_duration, 0.0),
        plan.removed_silence_count }
        .to_json();
}

// The cut is written under a partial name and becomes `<stem>_精剪版.mp4`, or
// the same with a random id when that name is taken, only once it is whole:
// two cuts running at once never write into one file, and no existing file
// is ever replaced.
static Result<StagedOutput> claim_output(const fs::path& folder, const std::string& stem)
{
    // The folder and stem are captured by value, so the callback does not depend on the caller's
    // references staying alive. The first attempt offers the plain name, attempts two to nine add
    // a random id, and any later one gets an empty path.
    auto claimed = StagedOutput::claim(folder, "oral-cut", "mp4", [folder, stem](int attempt) {
        if (attempt == 1)
            return folder / (stem + "_精剪版.mp4");
        if (attempt <= 9)
            return folder / fmt::format("{}_精剪版_{}.mp4", stem, library::uuid_v4_hex());
        return fs::path();
    });
    if (claimed.is_error())
        return Error("创建输出文件失败：" + (folder / (stem + "_精剪版.mp4")).string());
    return claimed;
}

// Cuts the video to the words that were not deleted. The checks on the video, the words and the
// ranges come before an output name is claimed, so most refusals leave no file behind, though the
// output folder may already have been created. The video is finished and committed before the
// subtitles are written, because they take their name from its final name.
static Result<Json> execute_oral_pipeline_cut(AppHandle& app, const CommandArgs& args)
{
    auto video_text = TRY(args.text("videoPath"));
    auto original_name = TRY(args.text("originalName"));
    auto output_dir_text = TRY(args.text("outputDir"));
    auto words = TRY(words_argument(args));
    auto deleted = TRY(deleted_indices_argument(args));
    auto options = TRY(options_argument(args));

    fs::path video = video_text;
    if (!names_regular_file(video))
        return Error("待剪视频不存在：" + video_text);
    if (words.empty())
        return Error("没有可用于精剪的字幕数据");
    fs::path output_dir = output_dir_text;
    std::error_code error;
    // Creates missing parents too, and a folder that already exists is no error.
    fs::create_directories(output_dir, error);
    if (error)
        return Error("创建输出目录失败：" + error.message());
    auto duration = TRY(probe_video_duration_seconds(app.state->ffprobe_path, video));
    if (deleted.size() >= words.size())
        return Error("不能删除全部内容");

    // This one list drives both the video cut and the subtitle timing. Working it out again with
    // other values would let the subtitles drift from the picture.
    auto ranges = kept_word_ranges(words, deleted, options.keep_buffer_seconds, duration);
    if (ranges.empty())
        return Error("处理后没有可保留的视频内容");
    // Whatever fails before the end, nothing is left under the final name.
    auto claimed = TRY(claim_output(output_dir, oral_output_stem(original_name)));
    // Decides whether the filter script and the ffmpeg arguments include sound, so a silent video
    // can be cut too.
    auto has_audio = TRY(probe_video_has_audio(app.state->ffprobe_path, video));
    ScratchUse scratch_use(app.state->temp_dir);
    auto working_folder = TRY(oral_working_folder(app));
    TRY(cut_video_by_ranges(app.state->ffmpeg_path, video, claimed.partial_path(), ranges, has_audio, working_folder));
    // Probed while still under the partial name, so a file that ffprobe cannot read does not get
    // the final name.
    auto output_duration = TRY(probe_video_duration_seconds(app.state->ffprobe_path, claimed.partial_path()));

    if (auto committed = claimed.commit(); committed.is_error())
        return Error("创建输出文件失败：" + committed.error().message);
    // Read after the commit. The reference leads into claimed, which lives until the command
    // returns.
    auto& output = claimed.path();
    OralCutResult result { to_valid_utf8(output.string()), std::nullopt, duration, output_duration, std::max(duration - output_duration, 0.0) };
    if (options.generate_aligned_srt) {
        // Named after the video's final name, and written whole the same way;
        // a cut whose subtitles cannot be written takes its video back.
        auto stem = output.stem().string();
        // The lambda catches the early returns of TRY in one result. Without it, a failed step
        // would leave the command at once and the video would stay behind without its subtitles.
        auto written = [&]() -> Result<fs::path> {
            auto subtitle = TRY(StagedOutput::claim_named(output_dir, stem, "srt"));
            // Word times refer to the source, so the map moves them onto the shortened timeline.
            // With kept ranges 2–5 and 8–10, a word at 9 s appears at 4 s.
            auto cues = build_subtitle_cues(words, deleted, output_time_map(ranges));
            TRY(write_whole_text_file(subtitle.partial_path(), srt_text(cues)));
            TRY(subtitle.commit());
            return subtitle.path();
        }();
        if (written.is_error()) {
            std::error_code ignored;
            // Removes the video this command has just committed. A failure to remove it is
            // ignored, so the subtitle error is the one reported.
            fs::remove(output, ignored);
            return Error("写入对齐字幕失败：" + written.error().message);
        }
        result.subtitle_path = to_valid_utf8(written.value().string());
    }
    log::info(log_target, "[oral-pipeline] 精剪完成：{} 段，{:.3f}s -> {:.3f}s，输出 {}", ranges.size(), duration, output_duration, output.string());
    return result.to_json();
}

// These names are what the page calls, and the argument names in the notes must match the keys the
// handlers read.
static constexpr CommandEntry oral_pipeline_table[] = {
    // {words, options} -> ProcessedTranscript {words, summary}
    { "process_oral_pipeline_transcript", CommandKind::Async, process_oral_pipeline_transcript },
    // {videoPath, options} -> [TimeRange]
    { "detect_oral_breath_ranges", CommandKind::Async, detect_oral_breath_ranges },
    // {videoPath, options} -> PreparedOralVideo
    { "prepare_oral_pipeline_video", CommandKind::Async, prepare_oral_pipeline_video },
    // {videoPath, originalName, outputDir, words, deletedIndices, options} -> OralCutResult
    { "execute_oral_pipeline_cut", CommandKind::Async, execute_oral_pipeline_cut },
};

// The span refers to a static table and stays valid for the whole run.
std::span<const CommandEntry> oral_pipeline_commands() { return oral_pipeline_table; }

}
