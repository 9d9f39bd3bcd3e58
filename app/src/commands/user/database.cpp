/*
 * Opens the app's local SQLite database and brings its schema up to date. open_local_database
 * works out the path, makes sure its folder exists and passes both the path and library_file to
 * sqlite::Database::open_shared. library_file carries the error prefixes, the callbacks for the
 * connection and the schema, and the lock wait. The schema callback runs the creation script as
 * one piece, whose failure is reported, and then each migration alone, whose failure is ignored.
 * That order matters, because the migrations alter tables that the script has to create first.
 */
#include "database.h"

#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <string>

namespace vorlane {

namespace fs = std::filesystem;

// Used for both the level test and the message in open_local_database, so the test asks about the
// same target that the line is written to.
static constexpr std::string_view log_target = "vorlaneai::commands::user::database";

// The order of this list is part of the stored format: a table always comes
// before its indexes, and later builds only ever append.
static constexpr std::string_view creation_script[] = {
    R"(CREATE TABLE IF NOT EXISTS subtitle_settings (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        config TEXT NOT NULL,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    R"(CREATE TABLE IF NOT EXISTS subtitle_templates (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        isSystem INTEGER DEFAULT 0,
        template TEXT NOT NULL,
        sort INTEGER DEFAULT 0,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_subtitle_templates_sort ON subtitle_templates(sort ASC, updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS cover_materials (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        type TEXT NOT NULL,
        data TEXT NOT NULL,
        thumbnail TEXT,
        sort INTEGER DEFAULT 0,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_cover_materials_sort ON cover_materials(sort ASC, updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS custom_voices (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        aliyunVoiceId TEXT,
        sourceType TEXT,
        inputDeviceKind TEXT,
        inputDeviceId TEXT,
        inputDeviceLabel TEXT,
        audioPath TEXT,
        audioUrl TEXT,
        originalFileName TEXT,
        mimeType TEXT,
        fileSize INTEGER DEFAULT 0,
        durationSeconds REAL DEFAULT 0,
        referenceText TEXT,
        targetModel TEXT,
        category TEXT,
        supportedLanguages TEXT,
        status TEXT,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_custom_voices_updated ON custom_voices(updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS custom_avatars (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        videoPath TEXT,
        videoUrl TEXT,
        ossUrl TEXT,
        ossObjectKey TEXT,
        ossUploadStatus TEXT,
        originalFileName TEXT,
        mimeType TEXT,
        fileSize INTEGER DEFAULT 0,
        durationSeconds REAL DEFAULT 0,
        width INTEGER DEFAULT 0,
        height INTEGER DEFAULT 0,
        posterPath TEXT,
        category TEXT,
        status TEXT,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_custom_avatars_updated ON custom_avatars(updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS generated_audios (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        title TEXT,
        text TEXT,
        audioType TEXT DEFAULT 'SoundTts',
        voice TEXT,
        voiceModel TEXT,
        model TEXT,
        emotion TEXT,
        speed REAL DEFAULT 1,
        promptUrl TEXT,
        promptText TEXT,
        filePath TEXT NOT NULL,
        fileUrl TEXT NOT NULL,
        mimeType TEXT,
        durationSeconds REAL DEFAULT 0,
        fileSize INTEGER DEFAULT 0,
        status TEXT DEFAULT 'ready',
        modelConfig TEXT,
        result TEXT,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_generated_audios_createdAt ON generated_audios(createdAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS generated_oral_videos (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        title TEXT,
        text TEXT,
        avatar TEXT,
        voice TEXT,
        voiceModel TEXT,
        model TEXT,
        emotion TEXT,
        speed REAL DEFAULT 1,
        videoPath TEXT NOT NULL,
        videoUrl TEXT NOT NULL,
        mimeType TEXT,
        durationSeconds REAL DEFAULT 0,
        fileSize INTEGER DEFAULT 0,
        width INTEGER DEFAULT 0,
        height INTEGER DEFAULT 0,
        status TEXT DEFAULT 'ready',
        modelConfig TEXT,
        result TEXT,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_generated_oral_videos_createdAt ON generated_oral_videos(createdAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS asr_configs (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        provider TEXT NOT NULL,
        api_url TEXT,
        api_key TEXT,
        model TEXT,
        enabled INTEGER DEFAULT 1,
        is_default INTEGER DEFAULT 0,
        config TEXT,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_asr_configs_enabled ON asr_configs(enabled)",
    R"(CREATE TABLE IF NOT EXISTS pip_material_folders (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        parent_id TEXT,
        sort INTEGER DEFAULT 0,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_pip_material_folders_sort ON pip_material_folders(sort ASC, updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS pip_materials (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        kind TEXT NOT NULL,
        path TEXT NOT NULL,
        thumbnail TEXT,
        folder_id TEXT,
        sort INTEGER DEFAULT 0,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_pip_materials_sort ON pip_materials(sort ASC, updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS pip_bindings (
        id TEXT PRIMARY KEY,
        material_id TEXT NOT NULL,
        segment_index INTEGER NOT NULL,
        x REAL,
        y REAL,
        width REAL,
        height REAL,
        opacity REAL,
        zIndex INTEGER,
        maskShape TEXT,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_pip_bindings_segment ON pip_bindings(segment_index ASC)",
    "CREATE INDEX IF NOT EXISTS idx_pip_bindings_material ON pip_bindings(material_id ASC)",
    R"(CREATE TABLE IF NOT EXISTS subtitle_segments_cache (
        id TEXT PRIMARY KEY DEFAULT 'current',
        segments_json TEXT NOT NULL DEFAULT '[]',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    R"(CREATE TABLE IF NOT EXISTS video_copy_cache (
        id TEXT PRIMARY KEY DEFAULT 'current',
        cache_json TEXT NOT NULL DEFAULT '{}',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    R"(CREATE TABLE IF NOT EXISTS video_copy_extract_records (
        id TEXT PRIMARY KEY,
        sourceType TEXT NOT NULL DEFAULT 'url',
        sourceUrl TEXT NOT NULL DEFAULT '',
        localVideoPath TEXT NOT NULL DEFAULT '',
        downloadedVideoPath TEXT NOT NULL DEFAULT '',
        audioPath TEXT NOT NULL DEFAULT '',
        platform TEXT NOT NULL DEFAULT '',
        asrMode TEXT NOT NULL DEFAULT '',
        stage TEXT NOT NULL DEFAULT '',
        status TEXT NOT NULL DEFAULT 'pending',
        statusText TEXT NOT NULL DEFAULT '',
        rawTranscript TEXT NOT NULL DEFAULT '',
        extractedText TEXT NOT NULL DEFAULT '',
        cleanedText TEXT NOT NULL DEFAULT '',
        error TEXT NOT NULL DEFAULT '',
        segmentsJson TEXT NOT NULL DEFAULT '[]',
        metadataJson TEXT NOT NULL DEFAULT '{}',
        templateJson TEXT NOT NULL DEFAULT '{}',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_video_copy_extract_records_updated ON video_copy_extract_records(updatedAt DESC)",
    "CREATE INDEX IF NOT EXISTS idx_video_copy_extract_records_source ON video_copy_extract_records(sourceUrl ASC, updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS workflow_histories (
        id TEXT PRIMARY KEY,
        title TEXT NOT NULL DEFAULT '',
        sourceType TEXT NOT NULL DEFAULT '',
        sourceUrl TEXT NOT NULL DEFAULT '',
        sourceFilePath TEXT NOT NULL DEFAULT '',
        status TEXT NOT NULL DEFAULT 'pending',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_workflow_histories_created ON workflow_histories(createdAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS workflow_steps (
        id TEXT PRIMARY KEY,
        workflowId TEXT NOT NULL,
        stage TEXT NOT NULL,
        title TEXT NOT NULL DEFAULT '',
        inputJson TEXT NOT NULL DEFAULT '{}',
        outputJson TEXT NOT NULL DEFAULT '{}',
        status TEXT NOT NULL DEFAULT 'pending',
        statusText TEXT NOT NULL DEFAULT '',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_workflow_steps_workflow_stage ON workflow_steps(workflowId ASC, stage ASC, createdAt DESC)",
    "CREATE INDEX IF NOT EXISTS idx_workflow_steps_stage_created ON workflow_steps(stage ASC, createdAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS ip_brains (
        id TEXT PRIMARY KEY,
        title TEXT NOT NULL DEFAULT '',
        source_url TEXT NOT NULL DEFAULT '',
        source_text TEXT NOT NULL DEFAULT '',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    R"(CREATE TABLE IF NOT EXISTS ip_records (
        id TEXT PRIMARY KEY,
        brain_id TEXT NOT NULL,
        title TEXT NOT NULL DEFAULT '',
        description TEXT NOT NULL DEFAULT '',
        source_url TEXT NOT NULL DEFAULT '',
        like_count INTEGER DEFAULT 0,
        comment_count INTEGER DEFAULT 0,
        share_count INTEGER DEFAULT 0,
        collect_count INTEGER DEFAULT 0,
        play_count INTEGER DEFAULT 0,
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    R"(CREATE TABLE IF NOT EXISTS industry_hot_video_samples (
        id TEXT PRIMARY KEY,
        platform TEXT NOT NULL DEFAULT 'douyin',
        insightMode TEXT NOT NULL DEFAULT 'industry',
        sourceKey TEXT NOT NULL DEFAULT '',
        sourceUrl TEXT NOT NULL DEFAULT '',
        keyword TEXT NOT NULL DEFAULT '',
        videoId TEXT NOT NULL DEFAULT '',
        videoUrl TEXT NOT NULL DEFAULT '',
        title TEXT NOT NULL DEFAULT '',
        author TEXT NOT NULL DEFAULT '',
        authorAvatar TEXT NOT NULL DEFAULT '',
        coverUrl TEXT NOT NULL DEFAULT '',
        durationText TEXT NOT NULL DEFAULT '',
        publishTime TEXT NOT NULL DEFAULT '',
        likes INTEGER DEFAULT 0,
        comments INTEGER DEFAULT 0,
        collects INTEGER DEFAULT 0,
        summary TEXT NOT NULL DEFAULT '',
        transcript TEXT NOT NULL DEFAULT '',
        videoPath TEXT NOT NULL DEFAULT '',
        audioPath TEXT NOT NULL DEFAULT '',
        extractionStatus TEXT NOT NULL DEFAULT '',
        extractionError TEXT NOT NULL DEFAULT '',
        analysisJson TEXT NOT NULL DEFAULT '',
        createdAt INTEGER,
        updatedAt INTEGER,
        UNIQUE (sourceKey, videoUrl)
    ))",
    "CREATE INDEX IF NOT EXISTS idx_industry_hot_samples_source ON industry_hot_video_samples(sourceKey ASC, updatedAt DESC)",
    "CREATE INDEX IF NOT EXISTS idx_industry_hot_samples_keyword ON industry_hot_video_samples(keyword ASC, updatedAt DESC)",
    R"(CREATE TABLE IF NOT EXISTS industry_hot_search_tasks (
        id TEXT PRIMARY KEY,
        platform TEXT NOT NULL DEFAULT 'douyin',
        insightMode TEXT NOT NULL DEFAULT 'industry',
        sourceKey TEXT NOT NULL DEFAULT '',
        sourceUrl TEXT NOT NULL DEFAULT '',
        keyword TEXT NOT NULL DEFAULT '',
        videosJson TEXT NOT NULL DEFAULT '[]',
        analysesJson TEXT NOT NULL DEFAULT '[]',
        plansJson TEXT NOT NULL DEFAULT '[]',
        rewriteScriptsJson TEXT NOT NULL DEFAULT '[]',
        generatedScriptJson TEXT NOT NULL DEFAULT '{}',
        selectedIdsJson TEXT NOT NULL DEFAULT '[]',
        createdAt INTEGER,
        updatedAt INTEGER
    ))",
    "CREATE INDEX IF NOT EXISTS idx_industry_hot_tasks_source ON industry_hot_search_tasks(sourceKey ASC, updatedAt DESC)",
    "CREATE INDEX IF NOT EXISTS idx_industry_hot_tasks_updated ON industry_hot_search_tasks(updatedAt DESC)",
    "CREATE INDEX IF NOT EXISTS idx_ip_records_brain ON ip_records(brain_id ASC)",
    R"(CREATE TABLE IF NOT EXISTS cover_templates (
        id TEXT PRIMARY KEY,
        user_email TEXT NOT NULL DEFAULT '',
        name TEXT NOT NULL DEFAULT '',
        tag TEXT NOT NULL DEFAULT '',
        description TEXT NOT NULL DEFAULT '',
        snapshot_json TEXT NOT NULL DEFAULT '{}',
        snapshot_preview TEXT NOT NULL DEFAULT '',
        cloud_id TEXT NOT NULL DEFAULT '',
        is_contributed INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL DEFAULT 0,
        updated_at INTEGER NOT NULL DEFAULT 0
    ))",
    "CREATE INDEX IF NOT EXISTS idx_cover_templates_user ON cover_templates(user_email ASC, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_cover_templates_cloud ON cover_templates(cloud_id ASC)",
    R"(CREATE TABLE IF NOT EXISTS text_corrections (
        id TEXT PRIMARY KEY,
        wrongText TEXT NOT NULL UNIQUE,
        correctText TEXT NOT NULL,
        source TEXT NOT NULL DEFAULT 'manual',
        enabled INTEGER NOT NULL DEFAULT 1,
        hitCount INTEGER NOT NULL DEFAULT 0,
        createdAt INTEGER NOT NULL,
        updatedAt INTEGER NOT NULL
    ))",
    "CREATE INDEX IF NOT EXISTS idx_text_corrections_enabled ON text_corrections(enabled ASC, updatedAt DESC)",
};

// Databases written by earlier builds lack some columns and indexes. Each
// migration runs on its own; one that fails (mostly "duplicate column name",
// because the creation script or an earlier opening made the column) is
// expected and skipped.
static constexpr std::string_view migrations[] = {
    "ALTER TABLE custom_avatars ADD COLUMN ossUrl TEXT",
    "ALTER TABLE custom_avatars ADD COLUMN ossObjectKey TEXT",
    "ALTER TABLE custom_avatars ADD COLUMN ossUploadStatus TEXT",
    "ALTER TABLE custom_avatars ADD COLUMN posterPath TEXT",
    "ALTER TABLE pip_bindings ADD COLUMN x REAL",
    "ALTER TABLE pip_bindings ADD COLUMN y REAL",
    "ALTER TABLE pip_bindings ADD COLUMN width REAL",
    "ALTER TABLE pip_bindings ADD COLUMN height REAL",
    "ALTER TABLE pip_bindings ADD COLUMN opacity REAL",
    "ALTER TABLE pip_bindings ADD COLUMN zIndex INTEGER",
    "ALTER TABLE pip_bindings ADD COLUMN maskShape TEXT",
    "ALTER TABLE industry_hot_search_tasks ADD COLUMN analysesJson TEXT",
    "ALTER TABLE industry_hot_search_tasks ADD COLUMN plansJson TEXT",
    "ALTER TABLE industry_hot_search_tasks ADD COLUMN rewriteScriptsJson TEXT",
    "ALTER TABLE industry_hot_search_tasks ADD COLUMN generatedScriptJson TEXT",
    "ALTER TABLE industry_hot_search_tasks ADD COLUMN selectedIdsJson TEXT",
    "ALTER TABLE pip_materials ADD COLUMN folder_id TEXT",
    "CREATE INDEX IF NOT EXISTS idx_pip_materials_folder ON pip_materials(folder_id ASC, sort ASC, updatedAt DESC)",
    "ALTER TABLE pip_material_folders ADD COLUMN parent_id TEXT",
    "CREATE INDEX IF NOT EXISTS idx_pip_material_folders_parent ON pip_material_folders(parent_id ASC, sort ASC, updatedAt DESC)",
    "ALTER TABLE workflow_histories ADD COLUMN page_type TEXT DEFAULT 'voice_agent'",
    "ALTER TABLE workflow_steps ADD COLUMN page_type TEXT DEFAULT 'voice_agent'",
    "ALTER TABLE video_copy_extract_records ADD COLUMN page_type TEXT DEFAULT 'voice_agent'",
    // Lists with a limit read only the rows they return: each has an index in
    // its own order (the others read every row anyway).
    "CREATE INDEX IF NOT EXISTS order_generated_audios_imported ON generated_audios(createdAt DESC) WHERE audioType = 'import'",
    "CREATE INDEX IF NOT EXISTS order_ip_brains_updated ON ip_brains(updatedAt DESC)",
    "CREATE INDEX IF NOT EXISTS order_workflow_steps_stage_time ON workflow_steps(stage ASC, COALESCE(createdAt, updatedAt, 0) DESC)",
    "CREATE INDEX IF NOT EXISTS order_video_copy_extract_records_time ON video_copy_extract_records(COALESCE(updatedAt, createdAt, 0) DESC)",
};

// Returns a view of static storage, so it stays valid for the whole run and nothing is copied. The
// entries carry no closing semicolon; code that joins them has to add one, as set_up_schema does.
// The list alone is not the full schema: page_type in workflow_histories, workflow_steps and
// video_copy_extract_records comes only from the migrations, as do the indexes whose names start
// with "order_".
std::span<const std::string_view> local_database_creation_script() { return creation_script; }

// The order counts here too: folder_id is added to pip_materials before the index that uses it,
// and parent_id before its own. Those indexes can't move to the creation script, because on an old
// table without the column they would fail the whole script. Added columns can also differ from
// fresh ones: analysesJson is NOT NULL with default '[]' in a new table, but a plain TEXT when
// added, so older rows hold NULL there. Rows that predate page_type read as 'voice_agent'.
std::span<const std::string_view> local_database_migrations() { return migrations; }

// Only builds the path and touches nothing on disk: a data folder of "/data/app" gives
// "/data/app/database/vorlane.db". Creating the folder is left to open_local_database.
Result<fs::path> local_database_path(const AppHandle& app)
{
    auto data_dir = app.app_data_dir();
    // The prefix tells a missing data folder apart from the folder and open errors that come
    // later. value() below may be read only once this check has passed.
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    // The file gets a folder of its own, so parent_path() in open_local_database names exactly the
    // folder to create. SQLite puts its journal files beside the database, so that folder has to
    // be writable, not just the file.
    return data_dir.value() / "database" / "vorlane.db";
}

// Reached through library_file rather than called directly. It has no failing path, but returns a
// Result because the callback's signature asks for one.
static Result<void> configure_connection(sqlite::Database& database)
{
    // Extended codes keep the primary code in the low byte and add the detail above it. A
    // duplicate wrongText in text_corrections, for example, is reported as 2067
    // (SQLITE_CONSTRAINT_UNIQUE) instead of 19, and 2067 & 0xff = 19. Code that compares results
    // from this connection with a primary code has to mask them first.
    sqlite3_extended_result_codes(database.handle(), 1);
    return {};
}

// The creation script, then every migration (their failures, mostly columns
// that exist already, are expected and ignored).
static Result<void> set_up_schema(sqlite::Database& database)
{
    // All statements are gathered into one text, so a single call runs them and a single result
    // covers the whole creation step.
    std::string script;
    // Keeps the order of the list. An index statement fails when its table does not exist yet, so
    // a new index belongs somewhere after its table.
    for (auto statement : creation_script) {
        script += statement;
        // The list entries have no terminator. Without the semicolon two neighbouring CREATE
        // statements would run together into one syntax error.
        script += ";\n";
    }
    // Each statement says IF NOT EXISTS, so running the script on a complete database changes
    // nothing, and an error here is a real one and is returned. SQLite compares only the name of
    // the table, not its columns: a column added to a CREATE TABLE above does not reach a database
    // that already has that table. Such a column needs a migration as well.
    if (auto created = database.execute_script(script); created.is_error())
        return Error("Failed to initialize local database: " + created.error().message);
    // Each migration gets its own call so that one failure does not hold back the rest. On a fresh
    // database adding ossUrl to custom_avatars fails, since the script has just made that column,
    // while the page_type columns further down are still added. Joined into one script, the first
    // duplicate column would stop everything after it. The migrations must also stay harmless when
    // repeated, because nothing here records which ones have run.
    for (auto migration : migrations)
        (void)database.execute_script(std::string(migration));
    // Success means that the creation script went through; it says nothing about the migrations.
    return {};
}

// The library waits for a lock as long as the task database does: many
// commands and several processes open it at once, and none may fail because
// another holds it for a moment.
static constexpr sqlite::SharedFile library_file {
    "Failed to open local database: ",
    "Failed to initialize local database: ",
    configure_connection,
    set_up_schema,
    30000,
};

// Can be called without any preparation: the folder is created on demand, and the schema callback
// in library_file creates the tables. Folder problems are reported here with their own text,
// before SQLite is involved, since its message for a missing folder would not name the cause.
Result<sqlite::Database> open_local_database(const AppHandle& app)
{
    // A missing data folder ends the call here, before anything on disk is touched.
    auto path = TRY(local_database_path(app));
    // Selects the overloads that do not throw, so file system failures come back as a Result. The
    // variable is shared by the calls below, and each may overwrite it, so it has to be read
    // before the next call.
    std::error_code error;
    // In the usual case the folder exists and this single look is all the work. An error from the
    // look itself is not reported: a missing folder and one that can't be examined both go on to
    // the creation, whose error is the one shown. A link to a folder counts as a folder.
    if (!fs::is_directory(path.parent_path(), error)) {
        // Creates missing parents too, so the app data folder itself need not exist yet. If
        // another process has made the folder since the look above, that is not an error, which
        // matters because several processes may start at once.
        fs::create_directories(path.parent_path(), error);
        // Read before the second is_directory call, which reuses the same variable. That second
        // check has no error code of its own to show when a plain file is in the way, so its
        // message takes the system text for ENOTDIR.
        if (error)
            return Error("Failed to create local database dir: " + error.message());
        // create_directories accepts a file where the folder should be on some
        // libraries; opening below would then fail with a less helpful text.
        if (!fs::is_directory(path.parent_path(), error))
            return Error("Failed to create local database dir: " + std::string(std::strerror(ENOTDIR)));
    }

    // The level is tested first so that the path is converted and formatted only when the line
    // will be written. POSIX paths may hold arbitrary bytes, hence the conversion to valid UTF-8
    // for the log.
    if (log::enabled(log::Level::Info, log_target))
        log::info(log_target, "[vorlaneai] open_local_database: db_path={}", to_valid_utf8(path.string()));

    // The schema is brought up to date once per process for each state of the
    // file; the connection goes back to be reused when the caller drops it.
    return sqlite::Database::open_shared(path, library_file);
}

}
