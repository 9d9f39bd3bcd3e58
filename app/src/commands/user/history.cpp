/*
 * Lists, saves and deletes the stored history of generated audio clips and oral videos. Both media
 * types run through the same functions, steered by constant descriptors (HistoryListQuery,
 * SaveKind, DeleteKind) that carry table names, column positions, subfolders and error prefixes. A
 * save settles on a local file first, inserts a row that refers to it, then reads the row back
 * through the converter the list uses, so both replies have one shape. A deletion collects file
 * paths from the rows, removes the rows in one transaction, and only after the commit removes
 * files from disk.
 */
#include "history.h"

#include "database.h"
#include "library_support.h"
#include "media_paths.h"
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <fmt/format.h>
#include <platform/opener.h>
#include <shell/assets.h>
#include <sys/stat.h>

namespace vorlane {

using namespace library;

// Target of the warning that a deletion logs when it leaves a file alone.
static constexpr std::string_view log_target = "vorlaneai::commands::user::history";

// A REAL column as a JSON number; NULL gives the fallback, a value that is
// not finite gives null.
static Json finite_or(const sqlite::Statement& row, int index, double fallback)
{
    // The finite check runs on the fallback too, and it is needed because JSON has no way to write
    // NaN or infinity.
    auto value = column_real(row, index);
    double number = value ? *value : fallback;
    return std::isfinite(number) ? Json(number) : Json(nullptr);
}

// A TEXT column holding JSON, parsed back into a value. NULL and text that does not parse both
// become JSON null, so one damaged modelConfig cannot make the whole record unreadable.
static Json json_column(const sqlite::Statement& row, int index)
{
    auto text = column_text(row, index);
    if (!text)
        return nullptr;
    auto parsed = parse_json(*text);
    return parsed ? *parsed : Json(nullptr);
}

// Reads columns by position, so the numbers here must match the order of generated_audio_columns.
// Moving filePath (11) or fileUrl (12) also means changing the 11 in load_generated_audio and in
// audio_history_query. NULL columns get a default, while the id at 0 is read directly.
Json generated_audio_to_json(const sqlite::Statement& row)
{
    JsonObject record(21);
    record.add("id", row.column_int(0));
    record.add("title", column_text_or(row, 1, "Generated audio"));
    record.add("text", column_text_or(row, 2, ""));
    record.add("audioType", column_text_or(row, 3, "SoundTts"));
    record.add("voice", column_text_or(row, 4, ""));
    record.add("voiceModel", column_text_or(row, 5, ""));
    record.add("model", column_text_or(row, 6, ""));
    record.add("emotion", column_text_or(row, 7, ""));
    record.add("speed", finite_or(row, 8, 1));
    record.add("promptUrl", column_text_or(row, 9, ""));
    record.add("promptText", column_text_or(row, 10, ""));
    record.add("filePath", column_text_or(row, 11, ""));
    record.add("fileUrl", column_text_or(row, 12, ""));
    record.add("mimeType", column_text_or(row, 13, "audio/mpeg"));
    record.add("durationSeconds", finite_or(row, 14, 0));
    record.add("fileSize", column_int(row, 15).value_or(0));
    record.add("status", column_text_or(row, 16, "ready"));
    record.add("modelConfig", json_column(row, 17));
    record.add("result", json_column(row, 18));
    record.add("createdAt", column_int(row, 19).value_or(0));
    record.add("updatedAt", column_int(row, 20).value_or(0));
    return record.take();
}

// The video counterpart, tied in the same way to the order of generated_oral_video_columns. Here
// the file pair sits at 9 and 10, the position that load_generated_oral_video and
// oral_video_history_query repeat. There is no audioType or prompt, but there are avatar, width
// and height.
Json generated_oral_video_to_json(const sqlite::Statement& row)
{
    JsonObject record(21);
    record.add("id", row.column_int(0));
    record.add("title", column_text_or(row, 1, "Generated oral video"));
    record.add("text", column_text_or(row, 2, ""));
    record.add("avatar", column_text_or(row, 3, ""));
    record.add("voice", column_text_or(row, 4, ""));
    record.add("voiceModel", column_text_or(row, 5, ""));
    record.add("model", column_text_or(row, 6, ""));
    record.add("emotion", column_text_or(row, 7, ""));
    record.add("speed", finite_or(row, 8, 1));
    record.add("videoPath", column_text_or(row, 9, ""));
    record.add("videoUrl", column_text_or(row, 10, ""));
    record.add("mimeType", column_text_or(row, 11, "video/mp4"));
    record.add("durationSeconds", finite_or(row, 12, 0));
    record.add("fileSize", column_int(row, 13).value_or(0));
    record.add("width", column_int(row, 14).value_or(0));
    record.add("height", column_int(row, 15).value_or(0));
    record.add("status", column_text_or(row, 16, "ready"));
    record.add("modelConfig", json_column(row, 17));
    record.add("result", json_column(row, 18));
    record.add("createdAt", column_int(row, 19).value_or(0));
    record.add("updatedAt", column_int(row, 20).value_or(0));
    return record.take();
}

// The file columns can never be NULL in a row this system wrote; one that is
// (a hand-edited file) is a read error rather than an empty path.
static Result<void> require_file_columns(const sqlite::Statement& row, int first)
{
    // The path column and the URL column must be neighbours, as at 11 and 12 for audio. The
    // message gives the first index whichever of the two is NULL.
    if (row.column_is_null(first) || row.column_is_null(first + 1))
        return Error("Invalid column type Null at index: " + std::to_string(first));
    return {};
}

// One row by id, through `convert`; none when there is no such row.
static Result<std::optional<Json>> load_one(sqlite::Database& database, std::string_view table, std::string_view columns,
    int file_column, int64_t id, Json (*convert)(const sqlite::Statement&))
{
    // Table and column names cannot be bound as SQL parameters, so they are formatted into the
    // text and must come from constants in the code. The id is bound.
    auto statement = TRY(database.prepare(fmt::format("SELECT {} FROM {} WHERE id = ?1", columns, table)));
    TRY(statement.bind(1, id));
    if (!TRY(statement.step()))
        return std::optional<Json>();
    // Has to come before `convert`, which would turn a NULL path into an empty string and hide the
    // problem.
    TRY(require_file_columns(statement, file_column));
    return std::optional<Json>(convert(statement));
}

// Adds the audio prefix to whatever load_one reports. A missing row is not an error here: it comes
// back as an empty optional, and the caller decides what that means.
Result<std::optional<Json>> load_generated_audio(sqlite::Database& database, int64_t id)
{
    auto loaded = load_one(database, "generated_audios", generated_audio_columns, 11, id, generated_audio_to_json);
    if (loaded.is_error())
        return Error("Failed to load generated audio: " + loaded.error().message);
    return loaded;
}

// The same for videos, with the file pair starting at column 9.
static Result<std::optional<Json>> load_generated_oral_video(sqlite::Database& database, int64_t id)
{
    auto loaded = load_one(database, "generated_oral_videos", generated_oral_video_columns, 9, id, generated_oral_video_to_json);
    if (loaded.is_error())
        return Error("Failed to load generated oral video: " + loaded.error().message);
    return loaded;
}

// Appends the trimmed text unless it is empty or already in the list, keeping the order of first
// appearance. The comparison is made after trimming, so " a.mp3" and "a.mp3" count as one entry.
void push_unique_string(std::vector<std::string>& list, std::string_view text)
{
    auto trimmed = trim_unicode(text);
    if (trimmed.empty())
        return;
    if (std::find(list.begin(), list.end(), trimmed) != list.end())
        return;
    // `trimmed` is moved from here, so the emptiness and duplicate checks have to stay above.
    list.push_back(std::move(trimmed));
}

// Adds the string members named by `keys`, in the order of `keys`, from the top level of a JSON
// object. Absent text, text that does not parse, other JSON types and members that are not strings
// are passed over silently, because the result column is free-form and may hold plain null.
void collect_json_path_fields(std::vector<std::string>& list, const std::optional<std::string>& json_text, std::span<const std::string_view> keys)
{
    if (!json_text)
        return;
    auto parsed = parse_json(*json_text);
    if (!parsed || !parsed->is_object())
        return;
    for (auto key : keys) {
        auto found = parsed->find(std::string(key));
        if (found != parsed->end() && found->is_string())
            push_unique_string(list, found->get<std::string>());
    }
}

// The gate a stored reference must pass before a deletion may remove its file: it has to resolve
// to a local path, be an existing regular file, and lie in `subfolder` under one of the media
// storage roots. Every failure gives the same empty answer, so delete_generated resolves the
// reference again to find out whether a local file was left behind.
std::optional<fs::path> resolve_media_file_in_dir(const AppHandle& app, std::string_view reference, const std::string& subfolder)
{
    auto local = resolve_local_media_path(app, reference);
    if (!local)
        return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*local, error))
        return std::nullopt;
    auto roots = media_storage_roots(app);
    if (roots.is_error())
        return std::nullopt;
    // Narrows each root to the feature's own folder, so an audio deletion cannot reach files kept
    // under the video subfolder.
    for (auto& root : roots.value())
        root /= subfolder;
    if (is_inside_any_folder(*local, roots.value()))
        return local;
    return std::nullopt;
}

// Checks existence first for a clear message. The error_code overload does not throw and returns
// false on failure, so a path that cannot be examined is also reported as missing.
Result<void> open_folder_in_explorer(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return Error("Folder does not exist");
    if (auto opened = platform::open_path(path); opened.is_error())
        return Error("Failed to open folder: " + opened.error().message);
    return {};
}

// Clamps the optional `limit` argument to 1..maximum.
static Result<int64_t> list_limit(const CommandArgs& args, int64_t fallback, int64_t maximum)
{
    auto limit = TRY(args.optional_integer("limit"));
    if (!limit)
        return fallback;
    // With a maximum of 200, a limit of 500 becomes 200, and 0 or -3 becomes 1. The fallback above
    // is returned without clamping, so it must lie within the range itself.
    return std::clamp<int64_t>(*limit, 1, maximum);
}

// Runs one history query and converts its rows, newest first. Any error ends the call and discards
// the rows already read. Rows with equal createdAt come in no defined order.
Result<Json> list_history_rows(AppHandle& app, const CommandArgs& args, const HistoryListQuery& query)
{
    // Read before the database is opened, since opening may create the file and run migrations,
    // which a refused argument should not cause.
    auto limit = TRY(list_limit(args, query.fallback_limit, query.maximum_limit));
    auto database = TRY(open_local_database(app));
    // `filter` follows the table name with nothing in between, so a filter that is not empty must
    // begin with its own space, as in " WHERE ...". It is SQL text and must never carry user
    // input.
    auto prepared = database.prepare(fmt::format("SELECT {} FROM {}{} ORDER BY createdAt DESC LIMIT ?1", query.columns, query.table, query.filter));
    if (prepared.is_error())
        return Error(std::string(query.prepare_failure) + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind(1, limit); bound.is_error())
        return Error(std::string(query.query_failure) + bound.error().message);
    Json records = Json::array();
    while (true) {
        auto stepped = statement.step();
        // SQLite runs the query while stepping, so a failure before the first record is reported
        // as a failed query and a later one as a failed row.
        if (stepped.is_error())
            return Error(std::string(records.empty() ? query.query_failure : query.row_failure) + stepped.error().message);
        if (!stepped.value())
            break;
        if (auto readable = require_file_columns(statement, query.file_column); readable.is_error())
            return Error(std::string(query.row_failure) + readable.error().message);
        records.push_back(query.convert(statement));
    }
    return records;
}

// 11 is the position of filePath in the column list, 80 the limit used when none is given and 200
// the highest one accepted. The empty filter lists the whole table.
static constexpr HistoryListQuery audio_history_query {
    "generated_audios", generated_audio_columns, "", 11, generated_audio_to_json, 80, 200,
    "Failed to prepare generated audio query: ", "Failed to load generated audio history: ", "Failed to read generated audio: "
};

// As for audio, but the file pair starts at column 9.
static constexpr HistoryListQuery oral_video_history_query {
    "generated_oral_videos", generated_oral_video_columns, "", 9, generated_oral_video_to_json, 80, 200,
    "Failed to prepare generated oral video query: ", "Failed to load generated oral video history: ", "Failed to read generated oral video: "
};

static Result<Json> list_generated_audio_history_local(AppHandle& app, const CommandArgs& args) { return list_history_rows(app, args, audio_history_query); }

static Result<Json> list_generated_oral_video_history_local(AppHandle& app, const CommandArgs& args) { return list_history_rows(app, args, oral_video_history_query); }

// What differs between saving a generated clip and a generated video.
struct SaveKind {
    // Selects the table for nothing but description: the INSERT statements are written out in
    // save_generated, which picks one by `video`.
    std::string_view table;
    // Member of the input that may carry the file's bytes, encoded as base64.
    std::string_view base64_key;
    // Folder below each media storage root. It must equal the subfolder of the matching
    // DeleteKind, or deletions would treat the saved files as foreign and skip them.
    std::string subfolder;
    std::string_view prefix;
    // Written without a dot, and used when the source file has no extension of its own.
    std::string_view default_extension;
    std::string_view default_mime_type;
    std::string_view default_title;
    std::string_view no_file;
    std::string_view folder_failure;
    std::string_view copy_failure;
    std::string_view model_config_failure;
    std::string_view result_failure;
    std::string_view insert_failure;
    std::string_view not_reloaded;
    // Chooses the INSERT, the function that reloads the row, and the MIME family accepted from the
    // file name.
    bool video;
};

// The initialisers are positional and most are strings, so swapping two would still compile. The
// object needs static storage because its address is a template argument of the save handlers.
static const SaveKind audio_save {
    "generated_audios", "audioBase64", "generated-audio", "tts", "mp3", "audio/mpeg", "Generated audio",
    "未找到可保存的本地音频文件", "Failed to create generated-audio dir: ", "Failed to copy audio file: ",
    "Failed to serialize audio model config: ", "Failed to serialize audio result: ",
    "Failed to save generated audio history: ", "Generated audio saved but could not be reloaded", false
};

// Same order of members as audio_save. `video` is true, so width and height are stored as well.
static const SaveKind video_save {
    "generated_oral_videos", "videoBase64", "generated-oral-video", "oral", "mp4", "video/mp4", "Generated oral video",
    "未找到可保存的本地视频文件", "Failed to create generated-oral-video dir: ", "Failed to copy video file: ",
    "Failed to serialize video model config: ", "Failed to serialize video result: ",
    "Failed to save generated oral video history: ", "Generated oral video saved but could not be reloaded", true
};

// A file found outside the feature's media folder is copied in under a name
// of its own, so the history never points at a file the user may move. With
// `may_write` false, none instead of the copy.
static Result<std::optional<fs::path>> adopt_local_file(const AppHandle& app, const fs::path& file, const SaveKind& kind, bool may_write)
{
    auto roots = TRY(media_storage_roots(app));
    // Works on a copy because the unmodified first root is still needed for
    // ensure_media_storage_dir below.
    auto folders = roots;
    for (auto& folder : folders)
        folder /= kind.subfolder;
    bool inside = is_inside_any_folder(file, folders);
    // Stops before anything can be created on disk. The caller can then repeat the save with
    // `may_write` true.
    if (!inside && !may_write)
        return std::optional<fs::path>();
    auto folder = TRY(ensure_media_storage_dir(app, kind.subfolder, roots.front()));
    if (inside)
        return std::optional<fs::path>(file);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(std::string(kind.folder_failure) + error.message());
    // extension() includes the dot, which is cut off: "clip.wav" gives "wav". Both "clip" and
    // "clip." end up empty and take the kind's default, such as "mp3".
    auto extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    if (extension.empty())
        extension = kind.default_extension;
    // The name is built from the prefix and the current milliseconds, for example
    // "tts-1700000000000".
    auto copied = copy_to_unique_file(file, folder, fmt::format("{}-{}", kind.prefix, now_millis()), extension);
    if (copied.is_error())
        return Error(std::string(kind.copy_failure) + copied.error().message);
    return std::optional<fs::path>(copied.release_value());
}

// The file to record. With `may_write` false, none when getting it would
// write, copy or fetch a file.
static Result<std::optional<fs::path>> find_file_to_save(const AppHandle& app, const Json& input, const SaveKind& kind, bool may_write)
{
    // The sources are tried in a fixed order: filePath if it resolves locally, then base64 data,
    // then fileUrl as a local file, then fileUrl fetched. An earlier source wins even when later
    // ones are present.
    auto base64 = json_get_string(input, kind.base64_key);
    auto file_url = json_get_string(input, "fileUrl");
    auto file_path = json_get_string(input, "filePath");

    std::optional<fs::path> local;
    // A filePath that does not resolve is no error yet, because the data or the URL may still
    // supply the file.
    if (!file_path.empty())
        local = resolve_local_media_path(app, file_path);
    if (!local && !base64.empty()) {
        if (!may_write)
            return std::optional<fs::path>();
        // The bytes carry no name, so the extension is worked out from the URL and the MIME type
        // sent with them, with the kind's default as fallback.
        auto extension = normalize_audio_extension(file_url, json_get_string(input, "mimeType"), kind.default_extension);
        return std::optional<fs::path>(TRY(save_base64_media_file(app, base64, kind.subfolder, std::string(kind.prefix), extension)));
    }
    if (!local && !file_url.empty())
        local = resolve_local_media_path(app, file_url);
    // Local files from filePath and from fileUrl both pass through here, so either is copied when
    // it lies outside the media folder.
    if (local)
        return adopt_local_file(app, *local, kind, may_write);
    if (!file_url.empty()) {
        if (!may_write)
            return std::optional<fs::path>();
        return std::optional<fs::path>(TRY(resolve_media_to_local_file(app, file_url, kind.subfolder, kind.default_extension)));
    }
    // Reached when filePath is missing or unresolved and neither data nor a URL was given.
    return Error(std::string(kind.no_file));
}

// The caller's title, else the text, shortened if long, else the fallback. A text of 24 characters
// is kept whole, while one of 25 becomes its first 24 followed by "...".
static std::string title_for(const Json& input, const std::string& text, std::string_view fallback)
{
    auto title = json_get_string(input, "title");
    if (!title.empty())
        return title;
    if (text.empty())
        return std::string(fallback);
    if (utf8_length(text) < 25)
        return text;
    // The first 24 characters, cut on a character boundary.
    size_t offset = 0;
    for (int count = 0; count < 24 && offset < text.size(); ++count) {
        auto byte = static_cast<unsigned char>(text[offset]);
        // The lead byte gives the length of the UTF-8 sequence: 0xE8 shifted right by 4 is 0xe, so
        // 3 bytes. Twenty-four such characters end at offset 72.
        offset += byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : 4;
    }
    // A sequence cut short at the end of the text can push the offset past its size, so it is
    // capped.
    return text.substr(0, std::min(offset, text.size())) + "...";
}

// An empty value counts the same as none, so sending "" also gives the fallback.
static std::string text_with_default(const Json& input, std::string_view key, std::string_view fallback)
{
    auto value = json_get_string(input, key);
    return value.empty() ? std::string(fallback) : value;
}

// The saved record; none, with nothing changed, when `may_write` is false
// and the file would first have to be written, copied or fetched.
static Result<std::optional<Json>> save_generated(AppHandle& app, const CommandArgs& args, const SaveKind& kind, bool may_write)
{
    // Everything that can refuse the input is checked before find_file_to_save, which may write to
    // disk.
    auto input = TRY(args.json("input"));
    // Fractions are cut; a number the column cannot hold (1e308) refuses the
    // call before any file is written.
    int64_t width = std::max<int64_t>(0, TRY(integer_member(args, "input", input, "width", true)).value_or(0));
    // A missing or negative size is stored as 0. Both numbers are read for audio too, although
    // only the video INSERT uses them, so an unusable width refuses an audio save as well.
    int64_t height = std::max<int64_t>(0, TRY(integer_member(args, "input", input, "height", true)).value_or(0));
    auto text = json_get_string(input, "text");
    auto found = TRY(find_file_to_save(app, input, kind, may_write));
    if (!found)
        return std::optional<Json>();
    auto& file = *found;
    struct stat info {};
    // Resolving a reference does not prove that the file exists, so this check covers all sources
    // at once and supplies the size to record. stat follows symbolic links.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return Error(std::string(kind.no_file));
    int64_t file_size = static_cast<int64_t>(info.st_size);
    auto file_url = path_to_file_url(file);
    auto title = title_for(input, text, kind.default_title);
    // Taken once, so createdAt and updatedAt are equal in a new row.
    auto now = now_millis();

    // The member as JSON text, or the text "null" when it is missing or the input is not an
    // object. json_column reads that text back as JSON null. The object test is repeated because
    // find applies only to objects.
    auto json_text_of = [&](std::string_view key) -> std::string {
        auto found = input.is_object() ? input.find(std::string(key)) : input.end();
        return input.is_object() && found != input.end() ? to_json_text(*found) : std::string("null");
    };
    auto model_config = json_text_of("modelConfig");
    auto result = json_text_of("result");

    // `durationSeconds` wins over `duration`, and 0 stands for an unknown length.
    double duration = json_get_f64_or(input, "durationSeconds", json_get_f64_or(input, "duration", 0));
    double speed = json_get_f64_or(input, "speed", 1);
    // Without a type from the caller, the saved file's own: a generated WAV is
    // not an MP3.
    auto mime_type = json_get_string(input, "mimeType");
    if (mime_type.empty()) {
        auto by_name = shell::mime_type_for_path(file.string());
        // The type found by name is kept only when it fits the kind: an audio save whose file maps
        // to "video/mp4" is recorded as "audio/mpeg".
        mime_type = by_name.starts_with(kind.video ? "video/" : "audio/") ? by_name : std::string(kind.default_mime_type);
    }

    auto database = TRY(open_local_database(app));
    Result<void> inserted;
    if (!kind.video) {
        // Values bind by position and must follow the column list. The file URL is stored in both
        // filePath and fileUrl (?11 and ?12), so filePath holds a URL and readers must resolve it
        // first. As id takes index 0 in the converter, parameter ?n is read back at index n.
        inserted = database.execute(
            "INSERT INTO generated_audios (title, text, audioType, voice, voiceModel, model, emotion, speed, promptUrl, promptText, "
            "filePath, fileUrl, mimeType, durationSeconds, fileSize, status, modelConfig, result, createdAt, updatedAt) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
            { title, text, text_with_default(input, "audioType", "SoundTts"), json_get_string(input, "voice"),
                json_get_string(input, "voiceModel"), json_get_string(input, "model"), json_get_string(input, "emotion"), speed,
                json_get_string(input, "promptUrl"), json_get_string(input, "promptText"), file_url, file_url, mime_type, duration,
                file_size, std::string("ready"), model_config, result, now, now });
    } else {
        // The file URL fills videoPath and videoUrl (?9 and ?10) here, and width and height are
        // ?14 and ?15.
        inserted = database.execute(
            "INSERT INTO generated_oral_videos (title, text, avatar, voice, voiceModel, model, emotion, speed, videoPath, videoUrl, "
            "mimeType, durationSeconds, fileSize, width, height, status, modelConfig, result, createdAt, updatedAt) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
            { title, text, json_get_string(input, "avatar"), json_get_string(input, "voice"), json_get_string(input, "voiceModel"),
                json_get_string(input, "model"), json_get_string(input, "emotion"), speed, file_url, file_url, mime_type, duration,
                file_size, width, height,
                std::string("ready"), model_config, result, now, now });
    }
    if (inserted.is_error())
        return Error(std::string(kind.insert_failure) + inserted.error().message);
    // Belongs to this connection's latest insert, so no other insert may come between the two.
    auto id = database.last_insert_rowid();
    // Reading the row back returns what the database really holds, with the same defaults and
    // conversions as the history list.
    auto reloaded = TRY(kind.video ? load_generated_oral_video(database, id) : load_generated_audio(database, id));
    if (!reloaded)
        return Error(std::string(kind.not_reloaded));
    return reloaded;
}

// The full save, allowed to write, copy or fetch. With `may_write` true each path through
// save_generated ends in a record or an error, which is why the optional can be dereferenced
// unchecked.
template<const SaveKind& Kind>
static Result<Json> save_generated_body(AppHandle& app, const CommandArgs& args)
{
    auto saved = TRY(save_generated(app, args, Kind, true));
    return std::move(*saved);
}

// A file already in its media folder makes the save a look at the file and
// an insert: answered at once, without the hand-off to a worker.
template<const SaveKind& Kind>
static std::optional<Result<Json>> save_generated_short(AppHandle& app, const CommandArgs& args)
{
    auto saved = save_generated(app, args, Kind, false);
    // An error is a final answer as well. Only an empty optional asks for the full save, and in
    // that case no row has been inserted, so running it afterwards cannot add the entry twice.
    if (saved.is_error())
        return Result<Json>(saved.release_error());
    auto record = saved.release_value();
    if (!record)
        return std::nullopt;
    return Result<Json>(std::move(*record));
}

// What differs between deleting audio and video entries. `file_query` must select the path, the
// URL and the result JSON in that order, since delete_generated reads them as columns 0, 1 and 2.
struct DeleteKind {
    std::string_view file_query;
    // Top-level members of the stored result that may name further files of the same entry.
    std::vector<std::string_view> result_keys;
    std::string subfolder;
    std::string_view delete_statement;
    std::string_view prepare_failure;
    std::string_view read_failure;
    std::string_view begin_failure;
    std::string_view delete_failure;
    std::string_view commit_failure;
};

// The subfolder repeats that of audio_save, so files placed there by a save qualify for removal.
static const DeleteKind audio_delete {
    "SELECT filePath, fileUrl, result FROM generated_audios WHERE id = ?1",
    { "filePath", "fileUrl", "audioPath", "audioUrl", "preview" },
    "generated-audio",
    "DELETE FROM generated_audios WHERE id = ?1",
    "Failed to prepare generated audio file query: ",
    "Failed to load generated audio file path: ",
    "Failed to start generated audio deletion: ",
    "Failed to delete generated audio history: ",
    "Failed to commit generated audio deletion: ",
};

// Takes videoPath and videoUrl where the audio kind takes audioPath and audioUrl. The other result
// keys are the same.
static const DeleteKind video_delete {
    "SELECT videoPath, videoUrl, result FROM generated_oral_videos WHERE id = ?1",
    { "filePath", "fileUrl", "videoPath", "videoUrl", "preview" },
    "generated-oral-video",
    "DELETE FROM generated_oral_videos WHERE id = ?1",
    "Failed to prepare generated video file query: ",
    "Failed to load generated video file path: ",
    "Failed to start generated video deletion: ",
    "Failed to delete generated video history: ",
    "Failed to commit generated video deletion: ",
};

// Runs `statement` once per id inside one transaction and adds up the rows it
// removed; any failure rolls everything back.
Result<int64_t> delete_rows_by_id(sqlite::Database& database, std::string_view statement_text, const std::vector<int64_t>& ids,
    std::string_view begin_failure, std::string_view delete_failure, std::string_view commit_failure)
{
    int64_t deleted = 0;
    // An error returned from the lambda makes in_transaction fail, and TRY passes that on, so a
    // count from a rolled-back run never reaches the caller.
    TRY(library::in_transaction(database, begin_failure, commit_failure, [&]() -> Result<void> {
        for (auto id : ids) {
            if (auto removed = database.execute(std::string(statement_text), { id }); removed.is_error())
                return Error(std::string(delete_failure) + removed.error().message);
            // changes() reports on the latest statement, so it is read after each one. An id that
            // is unknown or repeated adds 0: for ids 5, 5 and 7 with both rows present the sum is
            // 2.
            deleted += database.changes();
        }
        return {};
    }));
    return deleted;
}

// Deletes entries by id and, when deleteFiles is set, the files they refer to. Failing to read or
// delete rows fails the call, while a file that cannot be removed is only listed in the reply,
// since its row is already gone.
static Result<Json> delete_generated(AppHandle& app, const CommandArgs& args, const DeleteKind& kind)
{
    auto given = TRY(args.integer_list("ids"));
    auto delete_files = TRY(args.optional_flag("deleteFiles")).value_or(false);
    std::vector<int64_t> ids;
    // Ids below 1 are dropped rather than refused, so [0, -2, 7] deletes entry 7 alone.
    std::copy_if(given.begin(), given.end(), std::back_inserter(ids), [](int64_t id) { return id >= 1; });
    // Nothing to do, so the database is not opened. This reply has no matchedFiles, fileErrors or
    // skippedFiles.
    if (ids.empty())
        return Json { { "success", true }, { "deleted", 0 }, { "deletedFiles", 0 } };

    auto database = TRY(open_local_database(app));
    std::vector<fs::path> files;
    Json skipped = Json::array();
    // Must run before the rows are deleted, because the references are read from them.
    if (delete_files) {
        auto prepared = database.prepare(std::string(kind.file_query));
        if (prepared.is_error())
            return Error(std::string(kind.prepare_failure) + prepared.error().message);
        // One statement serves all ids. SQLite refuses new bindings on a statement that has been
        // stepped and not reset, hence the reset at the start of each round.
        auto statement = prepared.release_value();
        for (auto id : ids) {
            (void)statement.reset();
            TRY(statement.bind(1, id));
            auto stepped = statement.step();
            if (stepped.is_error())
                return Error(std::string(kind.read_failure) + stepped.error().message);
            // An id without a row has no files, and the deletion below simply counts 0 for it.
            if (!stepped.value())
                continue;
            std::vector<std::string> references;
            push_unique_string(references, column_text(statement, 0).value_or(""));
            push_unique_string(references, column_text(statement, 1).value_or(""));
            // Rows saved here hold the same URL in both columns, which the list keeps once. The
            // result JSON can add others.
            collect_json_path_fields(references, column_text(statement, 2), kind.result_keys);
            for (auto& reference : references) {
                auto file = resolve_media_file_in_dir(app, reference, kind.subfolder);
                if (!file) {
                    // A local file outside the feature's folder is never touched, but the caller hears of it.
                    auto local = resolve_local_media_path(app, reference);
                    std::error_code error;
                    // References that are remote or whose file no longer exists fail this test and
                    // are dropped without a note.
                    if (local && fs::is_regular_file(*local, error)) {
                        log::warn(log_target, "[vorlaneai] history deletion left {} alone: outside {}", local->string(), kind.subfolder);
                        skipped.push_back(to_valid_utf8(local->string()));
                    }
                    continue;
                }
                // Different references or entries can lead to the same path. Keeping it once makes
                // matchedFiles a count of distinct files.
                if (std::find(files.begin(), files.end(), *file) == files.end())
                    files.push_back(*file);
            }
        }
    }

    // The rows go first: if the transaction fails, the call returns here with all files still in
    // place.
    auto deleted = TRY(delete_rows_by_id(database, kind.delete_statement, ids, kind.begin_failure, kind.delete_failure, kind.commit_failure));

    int64_t deleted_files = 0;
    Json file_errors = Json::array();
    for (auto& file : files) {
        std::error_code error;
        // remove returns false without an error when the file is already gone, so such a file
        // counts neither as deleted nor as failed.
        if (fs::remove(file, error)) {
            ++deleted_files;
        } else if (error && error != std::errc::no_such_file_or_directory) {
            file_errors.push_back(to_valid_utf8(file.string()) + ": " + error.message());
        }
    }
    // With three matched files, one removed, one already gone and one locked, matchedFiles is 3,
    // deletedFiles is 1 and fileErrors has one entry. `deleted` counts rows, not files.
    return Json {
        { "success", true },
        { "deleted", deleted },
        { "matchedFiles", static_cast<int64_t>(files.size()) },
        { "deletedFiles", deleted_files },
        { "fileErrors", file_errors },
        { "skippedFiles", skipped },
    };
}

static Result<Json> delete_generated_audio_history_local(AppHandle& app, const CommandArgs& args) { return delete_generated(app, args, audio_delete); }

static Result<Json> delete_generated_oral_video_history_local(AppHandle& app, const CommandArgs& args) { return delete_generated(app, args, video_delete); }

// The saves are registered with two handlers: the full one, and a short one that gives up when a
// file would have to be written. The table is static because history_commands hands out a view of
// it.
static constexpr CommandEntry commands[] = {
    // list_generated_audio_history_local {limit?} -> [GeneratedAudioRecord], newest first (default 80, at most 200)
    { "list_generated_audio_history_local", CommandKind::Sync, list_generated_audio_history_local },
    // save_generated_audio_history_local {input} -> the saved GeneratedAudioRecord
    { "save_generated_audio_history_local", CommandKind::Async, save_generated_body<audio_save>, nullptr, save_generated_short<audio_save> },
    // delete_generated_audio_history_local {ids, deleteFiles?} -> {success, deleted, matchedFiles, deletedFiles, fileErrors, skippedFiles}
    { "delete_generated_audio_history_local", CommandKind::Sync, delete_generated_audio_history_local },
    // list_generated_oral_video_history_local {limit?} -> [GeneratedOralVideoRecord], newest first (default 80, at most 200)
    { "list_generated_oral_video_history_local", CommandKind::Sync, list_generated_oral_video_history_local },
    // save_generated_oral_video_history_local {input} -> the saved GeneratedOralVideoRecord
    { "save_generated_oral_video_history_local", CommandKind::Async, save_generated_body<video_save>, nullptr, save_generated_short<video_save> },
    // delete_generated_oral_video_history_local {ids, deleteFiles?} -> as the audio deletion
    { "delete_generated_oral_video_history_local", CommandKind::Sync, delete_generated_oral_video_history_local },
};

std::span<const CommandEntry> history_commands() { return commands; }

}
