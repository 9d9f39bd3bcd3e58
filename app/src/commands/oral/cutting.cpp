/*
 * Cuts listed time segments out of a video without re-encoding: ffmpeg runs once per segment to
 * copy a piece out, then once more to join the pieces through a concat list. The arguments are
 * checked before anything is written, and the pieces, the list and the joined file are made in one
 * temporary folder inside the output folder. The joined file is moved to its final name as the
 * last step, and the folder's destructor clears the rest on success and failure alike. A second
 * command clears the application's scratch folder and reports a folder in use as a failure.
 */
#include "cutting.h"

#include "oral_pipeline.h"
#include <base/log.h>
#include <base/strings.h>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <commands/user/scratch_use.h>
#include <fmt/format.h>
#include <state/app_state.h>

namespace vorlane {

namespace fs = std::filesystem;

static constexpr std::string_view log_target = "vorlaneai::commands::cutting";
// Every piece is one ffmpeg run; a list longer than this is no editing decision.
static constexpr size_t max_segments = 10'000;

// Seconds on the source video's timeline. The list order is the output order, and overlapping or
// repeated segments are kept, so a segment listed twice plays twice.
struct Segment {
    double start = 0;
    double end = 0;
};

// The first bad item refuses the whole list, so a caller never gets part of it. Whole numbers pass
// as well as fractions: {"start": 1, "end": 2.5} gives 1.0 and 2.5.
static Result<std::vector<Segment>> segments_argument(const CommandArgs& args)
{
    auto value = TRY(args.json("segments"));
    if (!value.is_array())
        return args.invalid("segments", fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
    if (value.size() > max_segments)
        return args.invalid("segments", fmt::format("at most {} segments can be cut at once", max_segments));
    std::vector<Segment> segments;
    for (auto& item : value) {
        if (!item.is_object())
            return args.invalid("segments", fmt::format("invalid type: {}, expected struct Segment", describe_json_value(item)));
        Segment segment;
        // Each pair ties a key to the field it fills. The pointers lead into the local segment,
        // which is copied into the list only after both fields are set.
        for (auto [key, target] : { std::pair { "start", &segment.start }, std::pair { "end", &segment.end } }) {
            auto found = item.find(key);
            if (found == item.end())
                return args.invalid("segments", fmt::format("missing field `{}`", key));
            if (!found->is_number())
                return args.invalid("segments", fmt::format("invalid type: {}, expected f64", describe_json_value(*found)));
            *target = found->get<double>();
        }
        segments.push_back(segment);
    }
    return segments;
}

// Inside single quotes the demuxer reads each character literally, so the apostrophe alone needs
// care: /a/it's/p.ts becomes the line file '/a/it'\''s/p.ts'. No pieces give an empty text.
std::string concat_list_text(const std::vector<fs::path>& pieces)
{
    std::string text;
    for (auto& piece : pieces) {
        auto path = path_to_slash_string(piece);
        std::string escaped;
        for (char c : path)
            escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += "file '" + escaped + "'\n";
    }
    return text;
}

// The cut's own folder beside the output; it goes with everything in it
// however the cut ends, and nothing else is ever removed.
struct PieceFolder {
    fs::path path;
    ~PieceFolder()
    {
        // The overload with an error code keeps the destructor from throwing. With an empty path
        // there is nothing to remove.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Tested on the output folder alone: the rest of a piece's path is made by the cut itself, and the
// video's own name does not enter the list.
static bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

static Result<Json> execute_video_cut(AppHandle& app, const CommandArgs& args)
{
    auto video_text = TRY(args.text("videoPath"));
    auto output_dir_text = TRY(args.text("outputDir"));
    auto segments = TRY(segments_argument(args));
    if (segments.empty())
        return Error("No segments to cut");
    auto& ffmpeg = app.state->ffmpeg_path;
    log::info(log_target, "📹 开始剪辑任务");
    log::info(log_target, "  - 视频路径: {}", video_text);
    log::info(log_target, "  - 输出目录: {}", output_dir_text);
    log::info(log_target, "  - 片段数量: {}", segments.size());
    log::info(log_target, "  - FFmpeg 路径: {}", ffmpeg.string());

    // The piece paths go into the concat list one per line.
    if (has_line_break(output_dir_text))
        return Error("Invalid output directory: a path with a line break cannot enter the concat list");
    fs::path output_dir = plain_media_path(output_dir_text);
    std::error_code error;
    if (!fs::exists(output_dir, error)) {
        fs::create_directories(output_dir, error);
        if (error)
            return Error("Failed to create output directory: " + error.message());
    }
    fs::path video = video_text;
    auto file_name = video.filename();
    // The name becomes part of the output name, so a path without a real last component is
    // refused: "/a/b/" has an empty one and "/a/.." ends in "..".
    if (file_name.empty() || file_name == "." || file_name == ".." || !is_valid_utf8(file_name.string()))
        return Error("Invalid video path");
    if (!fs::is_regular_file(video, error))
        return Error("Video file not found: " + video_text);

    // talk.mp4 becomes cut_talk.mp4. An earlier file of that name stays in place until the final
    // rename replaces it.
    auto output = output_dir / ("cut_" + file_name.string());
    PieceFolder pieces_folder { output_dir / ("temp_segments_" + library::uuid_v4_hex()) };
    // create_directory returns false without an error when the folder already exists. Clearing the
    // path then stops the destructor from deleting a folder this cut did not make.
    if (!fs::create_directory(pieces_folder.path, error) || error) {
        pieces_folder.path.clear();
        return Error("Failed to create temp directory: " + (error ? error.message() : std::string("already exists")));
    }

    auto input = plain_media_path(video).string();
    std::vector<fs::path> pieces;
    for (size_t i = 0; i < segments.size(); ++i) {
        // Fixed notation with milliseconds, so 1.23456 is passed as 1.235.
        auto start = fmt::format("{:.3f}", segments[i].start);
        auto end = fmt::format("{:.3f}", segments[i].end);
        log::info(log_target, "🔪 切割片段 {}: {} -> {}", i, start, end);
        // The index is padded to four digits, as in segment_0007.ts. The limit of 10,000 segments
        // makes 9999 the highest index, so the padding is enough.
        auto piece = pieces_folder.path / fmt::format("segment_{:04}.ts", i);
        auto command = hidden_command(ffmpeg);
        // With -ss and -to after the input, both are positions on the source timeline: 5 to 8
        // gives three seconds, not eight. Copying moves whole packets without decoding, so a cut
        // can fall only between packets.
        command.arguments = { "-i", input, "-ss", start, "-to", end, "-c", "copy", "-y", piece.string() };
        auto status = run_child_for_status(std::move(command));
        if (status.is_error())
            return Error(fmt::format("Failed to cut segment {}: {}", i, status.error().message));
        if (status.value() != 0)
            return Error(fmt::format("Failed to cut segment {}: FFmpeg exited with code {}", i, status.value()));
        pieces.push_back(piece);
    }

    auto list = pieces_folder.path / "concat.txt";
    if (auto written = write_whole_text_file(list, concat_list_text(pieces)); written.is_error())
        return Error("Failed to write concat file: " + written.error().message);
    // The join is written inside the cut's own folder and then moved over the
    // output, so a cut running at the same time never writes into the same file.
    auto joined = pieces_folder.path / output.filename();
    auto command = hidden_command(ffmpeg);
    // The option -safe 0 lets the demuxer accept absolute paths in the list, which it refuses by
    // default.
    command.arguments = { "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-y", joined.string() };
    auto status = run_child_for_status(std::move(command));
    if (status.is_error())
        return Error("Failed to concat segments: " + status.error().message);
    if (status.value() != 0)
        return Error("Video concatenation failed");
    // Both paths lie under the output folder, so this is a rename and not a copy across file
    // systems. Once moved, the joined file is out of reach of the folder's clean-up.
    fs::rename(joined, output, error);
    if (error)
        return Error("Failed to concat segments: " + error.message());
    return Json(to_valid_utf8(output.string()));
}

static Result<Json> cleanup_temp_files(AppHandle& app, const CommandArgs&)
{
    auto removal = remove_scratch_unless_in_use(app.state->temp_dir);
    if (removal.is_error())
        return Error("Cleanup failed: " + removal.error().message);
    // A folder in use comes back as a value and not as an error, so it needs its own test to reach
    // the caller as a failure.
    if (removal.value() == ScratchRemoval::InUse)
        return Error("Cleanup failed: the scratch folder is in use by a running job");
    return Json(nullptr);
}

static constexpr CommandEntry cutting_table[] = {
    // {videoPath, outputDir, segments: [{start, end}]} -> output path
    { "execute_video_cut", CommandKind::Async, execute_video_cut },
    // {} -> null
    { "cleanup_temp_files", CommandKind::Async, cleanup_temp_files },
};

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandEntry> cutting_commands() { return cutting_table; }

}
