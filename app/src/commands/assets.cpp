#include "assets.h"

#include <base/log.h>
#include <base/strings.h>
#include <commands/user/database.h>
#include <commands/user/history.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <fmt/format.h>

namespace vorlane {

using namespace library;
using sqlite::as_int;
using sqlite::as_text;

static constexpr std::string_view log_target = "vorlaneai::commands::assets";

static constexpr std::string_view voice_columns = "id, name, aliyunVoiceId, sourceType, inputDeviceKind, inputDeviceId, inputDeviceLabel, "
                                                  "audioPath, audioUrl, originalFileName, mimeType, fileSize, durationSeconds, referenceText, "
                                                  "targetModel, category, supportedLanguages, status, createdAt, updatedAt";

static constexpr std::string_view avatar_columns = "id, name, videoPath, videoUrl, ossUrl, ossObjectKey, ossUploadStatus, originalFileName, "
                                                   "mimeType, fileSize, durationSeconds, width, height, posterPath, category, status, "
                                                   "createdAt, updatedAt";

// A text column that may not be NULL: reading NULL is a row error.
static Result<std::string> required_text(const sqlite::Statement& row, int index)
{
    auto value = column_text(row, index);
    if (!value)
        return Error(fmt::format("Invalid column type Null at index: {}, name: {}", index, row.column_name(index)));
    return *value;
}

Result<Json> custom_voice_row_to_json(const sqlite::Statement& row)
{
    auto id = TRY(required_text(row, 0));
    auto name = TRY(required_text(row, 1));
    auto reference_text = column_text(row, 13);
    auto description = reference_text && !trim_unicode(*reference_text).empty() ? "本地音色 | " + *reference_text : std::string("本地音色");
    Json languages = Json::array({ "普通话" });
    if (auto stored = column_text(row, 16)) {
        if (auto parsed = parse_json(*stored))
            languages = *parsed;
    }
    auto audio_path = column_text(row, 7);
    auto audio_url = column_text(row, 8);
    auto playable = audio_url ? *audio_url : audio_path.value_or("");
    return Json {
        { "id", id },
        { "rawId", id },
        { "title", name },
        { "name", name },
        { "desc", description },
        { "aliyunVoiceId", column_text_or(row, 2, "") },
        { "isSystem", false },
        { "category", column_text_or(row, 15, "我的音色") },
        { "supportedLanguages", languages },
        { "audioUrl", playable },
        { "preview", playable },
        { "filePath", audio_path.value_or("") },
        { "originalFileName", column_text_or(row, 9, "") },
        { "mimeType", column_text_or(row, 10, "") },
        { "fileSize", column_int(row, 11).value_or(0) },
        { "durationSeconds", column_real(row, 12).value_or(0) },
        { "referenceText", reference_text.value_or("") },
        { "targetModel", column_text_or(row, 14, "cosyvoice-v3-flash") },
        { "sourceType", column_text_or(row, 3, "upload") },
        { "inputDeviceKind", column_text_or(row, 4, "") },
        { "inputDeviceId", column_text_or(row, 5, "") },
        { "inputDeviceLabel", column_text_or(row, 6, "") },
        { "status", column_text_or(row, 17, "ready") },
        { "createdAt", column_int(row, 18).value_or(0) },
        { "updatedAt", column_int(row, 19).value_or(0) },
    };
}

static Result<Json> custom_avatar_row_to_json(const sqlite::Statement& row)
{
    auto id = TRY(required_text(row, 0));
    auto name = TRY(required_text(row, 1));
    double duration = column_real(row, 10).value_or(0);
    auto description = duration > 0 ? fmt::format("本地形象 | {:.1f}秒", duration) : std::string("本地形象");
    auto video_path = column_text(row, 2);
    auto video_url = video_path ? *video_path : column_text_or(row, 3, "");
    auto poster = column_text(row, 13);
    auto preview = poster ? *poster : video_url;
    auto oss_url = column_text_or(row, 4, "");
    return Json {
        { "id", id },
        { "rawId", id },
        { "title", name },
        { "name", name },
        { "desc", description },
        { "isSystem", false },
        { "category", column_text_or(row, 14, "我的形象") },
        { "videoPath", video_path.value_or("") },
        { "videoUrl", video_url },
        { "preview", preview },
        { "poster", preview },
        { "ossUrl", oss_url },
        { "avatarOssUrl", oss_url },
        { "ossObjectKey", column_text_or(row, 5, "") },
        { "ossUploadStatus", column_text_or(row, 6, "") },
        { "originalFileName", column_text_or(row, 7, "") },
        { "mimeType", column_text_or(row, 8, "") },
        { "fileSize", column_int(row, 9).value_or(0) },
        { "durationSeconds", duration },
        { "width", column_int(row, 11).value_or(0) },
        { "height", column_int(row, 12).value_or(0) },
        { "status", column_text_or(row, 15, "ready") },
        { "createdAt", column_int(row, 16).value_or(0) },
        { "updatedAt", column_int(row, 17).value_or(0) },
    };
}

Result<Json> list_custom_voices(const AppHandle& app)
{
    auto database = TRY(open_local_database(app));
    int64_t count = -1;
    if (auto counted = database.query("SELECT COUNT(*) FROM custom_voices"); counted.has_value() && !counted.value().empty())
        count = as_int(counted.value()[0][0]).value_or(-1);
    log::info(log_target, "[vorlaneai] list_custom_voices_local: found {} rows in custom_voices table", count);
    Json voices = Json::array();
    TRY(for_each_row(database, fmt::format("SELECT {} FROM custom_voices ORDER BY updatedAt DESC", voice_columns), {},
        "Failed to prepare custom voices query", "Failed to load custom voices", [&](const sqlite::Statement& statement) -> Result<void> {
            auto record = custom_voice_row_to_json(statement);
            if (record.is_error())
                return Error("Failed to read custom voice: " + record.error().message);
            log::info(log_target, "[vorlaneai] custom_voice: id={}, name={}", record.value()["id"].get<std::string>(), record.value()["name"].get<std::string>());
            voices.push_back(record.release_value());
            return {};
        }));
    log::info(log_target, "[vorlaneai] list_custom_voices_local: returning {} voices", voices.size());
    return voices;
}

Result<Json> list_custom_avatars(const AppHandle& app)
{
    auto database = TRY(open_local_database(app));
    Json avatars = Json::array();
    TRY(for_each_row(database, fmt::format("SELECT {} FROM custom_avatars ORDER BY updatedAt DESC", avatar_columns), {},
        "Failed to prepare custom avatars query", "Failed to load custom avatars", [&](const sqlite::Statement& statement) -> Result<void> {
            auto record = custom_avatar_row_to_json(statement);
            if (record.is_error())
                return Error("Failed to read custom avatar: " + record.error().message);
            avatars.push_back(record.release_value());
            return {};
        }));
    return avatars;
}

// The page may name an asset as "custom_<id>"; one such prefix is dropped.
static std::string asset_key(const std::string& id)
{
    static constexpr std::string_view prefix = "custom_";
    return id.starts_with(prefix) ? id.substr(prefix.size()) : id;
}

std::optional<fs::path> owned_asset_file(const AppHandle& app, const std::string& reference, const std::string& subfolder)
{
    if (trim(reference).empty())
        return std::nullopt;
    auto file = resolve_media_file_in_dir(app, reference, subfolder);
    if (!file && resolve_local_media_path(app, reference))
        log::warn(log_target, "[vorlaneai] left {} alone: not inside {}", reference, subfolder);
    return file;
}

// Removes a stored voice or avatar file, but only when it lies inside the
// asset's own media folder; anything else is left where it is.
static void remove_asset_file(const AppHandle& app, const std::string& reference, const std::string& subfolder)
{
    if (auto file = owned_asset_file(app, reference, subfolder)) {
        std::error_code ignored;
        fs::remove(*file, ignored);
    }
}

static Result<Json> list_custom_voices_local(AppHandle& app, const CommandArgs&) { return list_custom_voices(app); }

static Result<Json> list_custom_avatars_local(AppHandle& app, const CommandArgs&) { return list_custom_avatars(app); }

static Result<Json> save_custom_voice_local(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.json("input"));
    auto name = json_get_string_or(input, "name", "");
    if (trim_unicode(name).empty())
        return Error("请填写音色名称");
    auto data_dir = app.app_data_dir();
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    log::info(log_target, "[vorlaneai] save_custom_voice_local: app_data_dir={}, name={}", to_valid_utf8(data_dir.value().string()), name);
    auto database = TRY(open_local_database(app));

    auto given_id = json_get_string_or(input, "id", "");
    auto id = trim_unicode(given_id).empty() ? "voice-" + uuid_v4() : given_id;
    auto now = now_millis();

    std::string audio_path;
    std::optional<int64_t> created_at;
    auto existing = database.query("SELECT audioPath, createdAt FROM custom_voices WHERE id = ?1", { id });
    if (existing.is_error())
        return Error("Failed to load existing custom voice: " + existing.error().message);
    bool exists = !existing.value().empty();
    if (exists) {
        audio_path = as_text(existing.value()[0][0]).value_or("");
        created_at = as_int(existing.value()[0][1]);
    }

    auto audio_base64 = json_get_string(input, "audioBase64");
    auto file_name = json_get_string(input, "fileName");
    auto mime_type = json_get_string(input, "mimeType");
    // Only a size that is a whole number of bytes counts; one too large for the column refuses the call.
    int64_t file_size = std::max<int64_t>(0, TRY(integer_member(args, "input", input, "fileSize")).value_or(0));

    // New audio goes to a file of its own name; the old file is removed only
    // once the row names the new one.
    StagedFiles files;
    if (!audio_base64.empty()) {
        auto extension = normalize_audio_extension(file_name, mime_type, "wav");
        auto folder = TRY(ensure_media_storage_dir(app, "my-voices"));
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return Error("Failed to create my voices dir: " + error.message());
        // The id names the file; it is sanitised there, never used as a path.
        auto written = TRY(save_base64_media_file(app, audio_base64, "my-voices", sanitize_file_component(id, "voice"), extension));
        files.add_new(written);
        auto size = fs::file_size(written, error);
        if (!error)
            file_size = static_cast<int64_t>(size);
        auto new_url = path_to_file_url(written);
        if (!audio_path.empty() && audio_path != new_url) {
            if (auto old = owned_asset_file(app, audio_path, "my-voices"))
                files.add_replaced(*old);
        }
        audio_path = new_url;
    }
    if (trim(audio_path).empty())
        return Error("请上传或录制一段音频");

    std::string languages = "[\"普通话\"]";
    if (input.is_object() && input.contains("supportedLanguages"))
        languages = to_json_text(input["supportedLanguages"]);
    double duration = json_get_f64_or(input, "durationSeconds", 0);

    auto saved = database.execute(
        "INSERT INTO custom_voices (id, name, aliyunVoiceId, sourceType, inputDeviceKind, inputDeviceId, inputDeviceLabel, audioPath, "
        "audioUrl, originalFileName, mimeType, fileSize, durationSeconds, referenceText, targetModel, category, supportedLanguages, status, "
        "createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, aliyunVoiceId = excluded.aliyunVoiceId, sourceType = excluded.sourceType, "
        "inputDeviceKind = excluded.inputDeviceKind, inputDeviceId = excluded.inputDeviceId, inputDeviceLabel = excluded.inputDeviceLabel, "
        "audioPath = excluded.audioPath, audioUrl = excluded.audioUrl, originalFileName = excluded.originalFileName, "
        "mimeType = excluded.mimeType, fileSize = excluded.fileSize, durationSeconds = excluded.durationSeconds, "
        "referenceText = excluded.referenceText, targetModel = excluded.targetModel, category = excluded.category, "
        "supportedLanguages = excluded.supportedLanguages, status = excluded.status, updatedAt = excluded.updatedAt",
        { id, name, json_get_string(input, "aliyunVoiceId"), json_get_string(input, "sourceType"), json_get_string(input, "inputDeviceKind"),
            json_get_string(input, "inputDeviceId"), json_get_string(input, "inputDeviceLabel"), audio_path, audio_path, file_name,
            mime_type, file_size, duration, json_get_string(input, "referenceText"), json_get_string(input, "targetModel"),
            std::string("我的音色"), languages, std::string("ready"), exists && created_at ? *created_at : now, now });
    if (saved.is_error())
        return Error("Failed to save custom voice: " + saved.error().message);
    files.commit();

    auto voices = TRY(list_custom_voices(app));
    for (auto& voice : voices) {
        if (voice["id"] == id)
            return voice;
    }
    return Error("Custom voice saved but could not be reloaded");
}

static Result<Json> delete_custom_voice_local(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    auto key = asset_key(id);
    auto found = database.query("SELECT audioPath FROM custom_voices WHERE id = ?1", { key });
    if (found.is_error())
        return Error("Failed to load custom voice for deletion: " + found.error().message);
    if (found.value().empty())
        return Error("音色不存在");
    // A voice without a stored audio file is deleted like any other.
    auto audio_path = as_text(found.value()[0][0]).value_or("");
    if (auto removed = database.execute("DELETE FROM custom_voices WHERE id = ?1", { key }); removed.is_error())
        return Error("Failed to delete custom voice: " + removed.error().message);
    remove_asset_file(app, audio_path, "my-voices");
    return Json { { "success", true } };
}

static Result<Json> delete_custom_voices_local(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(args.text_list("ids"));
    std::vector<std::string> ids;
    for (auto& id : given) {
        if (!trim_unicode(id).empty())
            ids.push_back(id);
    }
    if (ids.empty())
        return Json { { "success", true }, { "deleted", 0 } };
    auto database = TRY(open_local_database(app));
    std::vector<std::string> files;
    for (auto& id : ids) {
        auto found = database.query("SELECT audioPath FROM custom_voices WHERE id = ?1", { asset_key(id) });
        if (found.has_value() && !found.value().empty()) {
            if (auto path = as_text(found.value()[0][0]))
                files.push_back(*path);
        }
    }
    int64_t deleted = 0;
    // All rows go in one transaction; their files only once it is committed.
    TRY(database.transaction("Failed to delete custom voice: ", [&]() -> Result<void> {
        for (auto& id : ids) {
            if (auto removed = database.execute("DELETE FROM custom_voices WHERE id = ?1", { asset_key(id) }); removed.is_error())
                return Error("Failed to delete custom voice: " + removed.error().message);
            deleted += database.changes();
        }
        return {};
    }));
    for (auto& file : files)
        remove_asset_file(app, file, "my-voices");
    return Json { { "success", true }, { "deleted", deleted } };
}

static Result<Json> update_custom_voice_name_local(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto name = trim_unicode(TRY(args.text("name")));
    if (name.empty())
        return Error("音色名称不能为空");
    auto database = TRY(open_local_database(app));
    auto key = asset_key(id);
    auto found = database.query("SELECT id FROM custom_voices WHERE id = ?1", { key });
    if (found.is_error())
        return Error("Failed to load custom voice: " + found.error().message);
    if (found.value().empty())
        return Error("音色不存在");
    auto now = now_millis();
    if (auto updated = database.execute("UPDATE custom_voices SET name = ?1, updatedAt = ?2 WHERE id = ?3", { name, now, key }); updated.is_error())
        return Error("Failed to update custom voice name: " + updated.error().message);
    return Json { { "success", true }, { "name", name }, { "updatedAt", now } };
}

static Result<Json> delete_custom_avatar_local(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    auto key = asset_key(id);
    auto found = database.query("SELECT videoPath FROM custom_avatars WHERE id = ?1", { key });
    if (found.is_error())
        return Error("Failed to load custom avatar for deletion: " + found.error().message);
    if (found.value().empty())
        return Error("形象不存在");
    auto video_path = as_text(found.value()[0][0]);
    if (auto removed = database.execute("DELETE FROM custom_avatars WHERE id = ?1", { key }); removed.is_error())
        return Error("Failed to delete custom avatar: " + removed.error().message);
    if (video_path)
        remove_asset_file(app, *video_path, "my-avatars");
    return Json { { "success", true } };
}

static constexpr HistoryListQuery imported_audio_query {
    "generated_audios", generated_audio_columns, " WHERE audioType = 'import'", 11, generated_audio_to_json, 200, 500,
    "Failed to prepare imported audio query: ", "Failed to load imported audio: ", "Failed to read imported audio: "
};

static Result<Json> list_imported_audio_local(AppHandle& app, const CommandArgs& args) { return list_history_rows(app, args, imported_audio_query); }

// "song.mp3.mp3" with the extension "mp3" gives "song".
static std::string title_without_extension(std::string name, const std::string& extension)
{
    auto suffix = "." + extension;
    while (name.size() > suffix.size() - 1 && name.ends_with(suffix))
        name.erase(name.size() - suffix.size());
    return name;
}

static Result<Json> import_audio_to_local(AppHandle& app, const CommandArgs& args)
{
    auto paths = TRY(args.text_list("filePaths"));
    auto folder = TRY(ensure_media_storage_dir(app, "local-bgm"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create local-bgm dir: " + error.message());

    Json results = Json::array();
    for (auto& text : paths) {
        fs::path source(text);
        if (!fs::is_regular_file(source, error)) {
            results.push_back({ { "success", false }, { "path", text }, { "error", "文件不存在" } });
            continue;
        }
        // Judged by its leading bytes, not its name: only audio enters the library.
        auto head = read_file_head(source);
        if (!head || !looks_like_audio_file(*head)) {
            results.push_back({ { "success", false }, { "path", text }, { "error", "不是有效的音频文件" } });
            continue;
        }
        auto raw_name = source.filename().string();
        auto name = is_valid_utf8(raw_name) ? raw_name : std::string("audio.mp3");
        auto extension = source.extension().string();
        if (!extension.empty())
            extension.erase(0, 1);
        if (extension.empty() || !is_valid_utf8(extension))
            extension = "mp3";
        auto title = title_without_extension(name, extension);
        auto now = now_millis();
        // Two imports in the same millisecond get distinct names instead of replacing each other.
        auto copied = copy_to_unique_file(source, folder, fmt::format("import-{}", now), extension);
        if (copied.is_error()) {
            results.push_back({ { "success", false }, { "path", text }, { "error", "复制文件失败: " + copied.error().message } });
            continue;
        }
        auto size = fs::file_size(copied.value(), error);
        int64_t file_size = error ? 0 : static_cast<int64_t>(size);
        auto file_url = path_to_file_url(copied.value());

        auto database = TRY(open_local_database(app));
        auto inserted = database.execute(
            "INSERT INTO generated_audios (title, text, audioType, voice, voiceModel, model, emotion, speed, promptUrl, promptText, "
            "filePath, fileUrl, mimeType, durationSeconds, fileSize, status, modelConfig, result, createdAt, updatedAt) "
            "VALUES (?1, '', 'import', '', '', '', '', 1, '', '', ?2, ?3, ?4, 0, ?5, 'ready', '{}', '{}', ?6, ?7)",
            { title, file_url, file_url, "audio/" + extension, file_size, now, now });
        if (inserted.is_error())
            return Error("Failed to save imported audio: " + inserted.error().message);
        auto id = database.last_insert_rowid();
        auto loaded = load_generated_audio(database, id);
        if (loaded.has_value() && loaded.value())
            results.push_back(*loaded.value());
        else
            results.push_back({ { "success", true }, { "id", id }, { "title", title }, { "filePath", file_url } });
    }
    return results;
}

static Result<Json> delete_imported_audio_local(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(args.integer_list("ids"));
    std::vector<int64_t> ids;
    std::copy_if(given.begin(), given.end(), std::back_inserter(ids), [](int64_t id) { return id >= 1; });
    if (ids.empty())
        return Json { { "success", true }, { "deleted", 0 } };
    auto database = TRY(open_local_database(app));
    auto deleted = TRY(delete_rows_by_id(database, "DELETE FROM generated_audios WHERE id = ?1 AND audioType = 'import'", ids,
        "Failed to start imported audio deletion: ", "Failed to delete imported audio: ", "Failed to commit imported audio deletion: "));
    return Json { { "success", true }, { "deleted", deleted } };
}

static constexpr CommandEntry commands[] = {
    // list_imported_audio_local {limit?} -> [GeneratedAudioRecord] with audioType "import" (default 200, at most 500)
    { "list_imported_audio_local", CommandKind::Sync, list_imported_audio_local },
    // delete_imported_audio_local {ids} -> {success, deleted}; the copies stay in "local-bgm"
    { "delete_imported_audio_local", CommandKind::Sync, delete_imported_audio_local },
    // list_custom_voices_local {} -> [CustomVoiceRecord], newest updatedAt first
    { "list_custom_voices_local", CommandKind::Sync, list_custom_voices_local },
    // save_custom_voice_local {input} -> the saved CustomVoiceRecord
    { "save_custom_voice_local", CommandKind::Async, save_custom_voice_local },
    // delete_custom_voice_local {id} -> {success}
    { "delete_custom_voice_local", CommandKind::Sync, delete_custom_voice_local },
    // delete_custom_voices_local {ids} -> {success, deleted}
    { "delete_custom_voices_local", CommandKind::Sync, delete_custom_voices_local },
    // update_custom_voice_name_local {id, name} -> {success, name, updatedAt}
    { "update_custom_voice_name_local", CommandKind::Sync, update_custom_voice_name_local },
    // import_audio_to_local {filePaths} -> [GeneratedAudioRecord | {success: false, path, error}]
    { "import_audio_to_local", CommandKind::Async, import_audio_to_local },
    // list_custom_avatars_local {} -> [CustomAvatarRecord], newest updatedAt first
    { "list_custom_avatars_local", CommandKind::Sync, list_custom_avatars_local },
    // delete_custom_avatar_local {id} -> {success}
    { "delete_custom_avatar_local", CommandKind::Async, delete_custom_avatar_local },
};

std::span<const CommandEntry> asset_commands() { return commands; }

}
