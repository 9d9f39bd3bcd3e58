#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Generation histories: generated speech and imported audio in
// `generated_audios`, talking-head videos in `generated_oral_videos`, each row
// with its media file in a folder of the media storage root.
namespace vorlane {

// The columns of each table in the order every statement uses.
inline constexpr std::string_view generated_audio_columns = "id, title, text, audioType, voice, voiceModel, model, emotion, speed, "
                                                           "promptUrl, promptText, filePath, fileUrl, mimeType, durationSeconds, "
                                                           "fileSize, status, modelConfig, result, createdAt, updatedAt";
inline constexpr std::string_view generated_oral_video_columns = "id, title, text, avatar, voice, voiceModel, model, emotion, speed, "
                                                                "videoPath, videoUrl, mimeType, durationSeconds, fileSize, width, "
                                                                "height, status, modelConfig, result, createdAt, updatedAt";

// The record of the current row of a query selecting the columns above; NULL
// columns take their fixed defaults, JSON columns are parsed (null when broken).
Json generated_audio_to_json(const sqlite::Statement& row);
Json generated_oral_video_to_json(const sqlite::Statement& row);

// The record of one generated audio; none when no row has the id.
// Failure: "Failed to load generated audio: {error}".
Result<std::optional<Json>> load_generated_audio(sqlite::Database& database, int64_t id);

// Appends the trimmed text unless it is blank or already listed.
void push_unique_string(std::vector<std::string>& list, std::string_view text);
// Appends (through push_unique_string) the string values of `keys` of the JSON object in `json_text`.
void collect_json_path_fields(std::vector<std::string>& list, const std::optional<std::string>& json_text, std::span<const std::string_view> keys);

// The local path of the referenced file when it lies inside `subfolder` of one
// of the media storage roots (compared on canonical paths); otherwise none.
std::optional<std::filesystem::path> resolve_media_file_in_dir(const AppHandle& app, std::string_view reference, const std::string& subfolder);

// Shows a folder in the file manager. Failures: "Folder does not exist",
// "Failed to open folder: {error}".
Result<void> open_folder_in_explorer(const std::filesystem::path& path);

// One of the history lists: the columns of its table, newest `createdAt`
// first, at most the clamped `limit` argument, with its own failure prefixes.
struct HistoryListQuery {
    std::string_view table;
    std::string_view columns;
    std::string_view filter; // " WHERE ..." or empty
    int file_column;         // first of the two file columns, which must not be NULL
    Json (*convert)(const sqlite::Statement&);
    int64_t fallback_limit;
    int64_t maximum_limit;
    std::string_view prepare_failure;
    std::string_view query_failure;
    std::string_view row_failure;
};
Result<Json> list_history_rows(AppHandle& app, const CommandArgs& args, const HistoryListQuery& query);

// Runs a one-parameter DELETE once per id in one transaction and adds up the
// removed rows; a failure rolls all of them back and carries the matching prefix.
Result<int64_t> delete_rows_by_id(sqlite::Database& database, std::string_view statement, const std::vector<int64_t>& ids,
    std::string_view begin_failure, std::string_view delete_failure, std::string_view commit_failure);

std::span<const CommandEntry> history_commands();

}
