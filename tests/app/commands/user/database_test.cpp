/*
 * Checks how the local SQLite library is created, migrated and shared. Each test works in its own
 * scoped home, opens the library through open_local_database, and then inspects the file with SQL,
 * either on the opened connection or through run_sql on the path. The cases go from a fresh file
 * and a repeated opening to an old schema, damaged files, racing threads and processes, and a file
 * swapped behind a running process. The name lists at the top are the reference for the fresh
 * schema, and their sizes return as plain numbers in later tests.
 */
#include <app/commands/library_test_support.h>
#include <commands/user/database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

// Splits on newlines without an empty last entry: "a\nb\n" gives a and b, and empty text gives an
// empty list. That lets query output be compared directly with the name lists.
static std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline ends at the end of the text. start then becomes size + 1,
        // which is why the loop tests with less-than and not for equality.
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Order matters, since the list is compared with the order of creation. A new table also changes
// the counts written as 22 and 23 in the tests below.
static const std::vector<std::string> expected_tables = {
    "subtitle_settings", "subtitle_templates", "cover_materials", "custom_voices", "custom_avatars", "generated_audios",
    "generated_oral_videos", "asr_configs", "pip_material_folders", "pip_materials", "pip_bindings", "subtitle_segments_cache",
    "video_copy_cache", "video_copy_extract_records", "workflow_histories", "workflow_steps", "ip_brains", "ip_records",
    "industry_hot_video_samples", "industry_hot_search_tasks", "cover_templates", "text_corrections",
};

// The order counts here too, and the size returns as 26 in the migration test. The last index
// covers parent_id, a column that older databases gain by migration, so it can be created only
// after that column is there.
static const std::vector<std::string> expected_indexes = {
    "idx_subtitle_templates_sort", "idx_cover_materials_sort", "idx_custom_voices_updated", "idx_custom_avatars_updated",
    "idx_generated_audios_createdAt", "idx_generated_oral_videos_createdAt", "idx_asr_configs_enabled",
    "idx_pip_material_folders_sort", "idx_pip_materials_sort", "idx_pip_bindings_segment", "idx_pip_bindings_material",
    "idx_video_copy_extract_records_updated", "idx_video_copy_extract_records_source", "idx_workflow_histories_created",
    "idx_workflow_steps_workflow_stage", "idx_workflow_steps_stage_created", "idx_industry_hot_samples_source",
    "idx_industry_hot_samples_keyword", "idx_industry_hot_tasks_source", "idx_industry_hot_tasks_updated", "idx_ip_records_brain",
    "idx_cover_templates_user", "idx_cover_templates_cloud", "idx_text_corrections_enabled", "idx_pip_materials_folder",
    "idx_pip_material_folders_parent",
};

TEST(LocalDatabase, FreshDatabaseHasEveryTableAndIndexInOrder)
{
    ScopedHome home;
    AppHandle app;
    // Nothing may exist beforehand, so the folder and the file found below must both come from the
    // opening.
    ASSERT_FALSE(fs::exists(home.data_dir() / "database"));
    auto opened = open_local_database(app);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto db = library_db_path(home);
    ASSERT_TRUE(fs::is_regular_file(db));

    // sqlite_master keeps creation order (rowid), which is the stored format's order.
    EXPECT_EQ(lines(run_sql(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid")), expected_tables);
    // The idx_ filter leaves out the indexes that SQLite makes by itself for UNIQUE and PRIMARY
    // KEY. In the same way the table query skips sqlite_sequence, which exists because of
    // AUTOINCREMENT.
    EXPECT_EQ(lines(run_sql(db, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY rowid")), expected_indexes);

    // Column details that the stored format fixes: constraints, defaults, index column order.
    struct Case {
        // Index queries print each column with its desc flag, so createdAt:1 means descending.
        // WHERE key drops the extra row that SQLite lists for the rowid stored in the index.
        std::string sql;
        // Defaults come back as SQL source text, quotes included. 1'[]' is therefore the NOT NULL
        // flag 1 followed by the default '[]', and REAL1 is the type REAL followed by the default
        // 1.
        std::string expected;
    } cases[] = {
        { "SELECT group_concat(name, ',') FROM pragma_table_info('custom_avatars')",
            "id,name,videoPath,videoUrl,ossUrl,ossObjectKey,ossUploadStatus,originalFileName,mimeType,fileSize,durationSeconds,width,height,posterPath,category,status,createdAt,updatedAt\n" },
        { "SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('workflow_histories')",
            "id:TEXT,title:TEXT,sourceType:TEXT,sourceUrl:TEXT,sourceFilePath:TEXT,status:TEXT,createdAt:INTEGER,updatedAt:INTEGER,page_type:TEXT\n" },
        { "SELECT dflt_value FROM pragma_table_info('workflow_steps') WHERE name='page_type'", "'voice_agent'\n" },
        { "SELECT dflt_value FROM pragma_table_info('industry_hot_video_samples') WHERE name='analysisJson'", "''\n" },
        { "SELECT \"notnull\" || dflt_value FROM pragma_table_info('industry_hot_search_tasks') WHERE name='plansJson'", "1'[]'\n" },
        { "SELECT \"notnull\" FROM pragma_table_info('text_corrections') WHERE name IN ('createdAt','updatedAt','wrongText')", "1\n1\n1\n" },
        { "SELECT type || dflt_value FROM pragma_table_info('generated_audios') WHERE name IN ('audioType','speed','status')",
            "TEXT'SoundTts'\nREAL1\nTEXT'ready'\n" },
        { "SELECT group_concat(name || ':' || \"desc\", ',') FROM pragma_index_xinfo('idx_workflow_steps_workflow_stage') WHERE key",
            "workflowId:0,stage:0,createdAt:1\n" },
        { "SELECT group_concat(name || ':' || \"desc\", ',') FROM pragma_index_xinfo('idx_pip_material_folders_parent') WHERE key",
            "parent_id:0,sort:0,updatedAt:1\n" },
        { "SELECT count(*) FROM pragma_index_list('industry_hot_video_samples') WHERE \"unique\" AND origin='u'", "1\n" },
        { "SELECT count(*) FROM sqlite_master WHERE name='sqlite_sequence'", "1\n" },
        { "PRAGMA foreign_keys", "0\n" },
    };
    for (auto& c : cases)
        EXPECT_EQ(run_sql(db, c.sql), c.expected) << c.sql;
}

TEST(LocalDatabase, ReopeningChangesNothing)
{
    ScopedHome home;
    AppHandle app;
    ASSERT_TRUE(open_local_database(app).has_value());
    auto db = library_db_path(home);
    // Keeps the full SQL text of every object, so a changed column or an object that was dropped
    // and made again would show, which a list of names could miss.
    auto schema = run_sql(db, "SELECT sql FROM sqlite_master ORDER BY rowid");
    // Written between the openings: a setup that recreated tables would leave the schema text
    // equal but lose this row.
    run_sql(db, "INSERT INTO subtitle_settings (id, config) VALUES (1, '{}')");
    ASSERT_TRUE(open_local_database(app).has_value());
    ASSERT_TRUE(open_local_database(app).has_value());
    EXPECT_EQ(run_sql(db, "SELECT sql FROM sqlite_master ORDER BY rowid"), schema);
    EXPECT_EQ(run_sql(db, "SELECT config FROM subtitle_settings"), "{}\n");
}

TEST(LocalDatabase, ConstraintsOfTheStoredFormat)
{
    ScopedHome home;
    AppHandle app;
    // One connection serves the whole test, because last_insert_rowid reports the last insert of
    // its own connection.
    auto database = open_local_database(app).release_value();
    struct Case {
        const char* sql;
        bool succeeds;
    } cases[] = {
        { "INSERT INTO subtitle_settings (id, config) VALUES (1, '{}')", true },
        { "INSERT INTO subtitle_settings (id, config) VALUES (2, '{}')", false },
        { "INSERT INTO text_corrections (id, wrongText, correctText, createdAt, updatedAt) VALUES ('a', 'w', 'c', 1, 1)", true },
        { "INSERT INTO text_corrections (id, wrongText, correctText, createdAt, updatedAt) VALUES ('b', 'w', 'd', 1, 1)", false },
        { "INSERT INTO text_corrections (id, wrongText, correctText, updatedAt) VALUES ('c', 'x', 'd', 1)", false },
        { "INSERT INTO industry_hot_video_samples (id, sourceKey, videoUrl) VALUES ('s1', 'k', 'v')", true },
        { "INSERT INTO industry_hot_video_samples (id, sourceKey, videoUrl) VALUES ('s2', 'k', 'v')", false },
        { "INSERT INTO industry_hot_video_samples (id, sourceKey, videoUrl) VALUES ('s3', 'k', 'w')", true },
    };
    // The rows build on each other, so their order must stay. The second settings row fails
    // although id 2 is free; 'b' fails because wrongText 'w' is taken; 'c' fails because createdAt
    // has no default. For the samples the pair of sourceKey and videoUrl must be unique: 'k' with
    // 'v' is refused a second time, 'k' with 'w' is accepted.
    for (auto& c : cases)
        EXPECT_EQ(database.execute(c.sql).has_value(), c.succeeds) << c.sql;

    // AUTOINCREMENT: ids of deleted rows are never handed out again.
    ASSERT_TRUE(database.execute("INSERT INTO generated_audios (filePath, fileUrl) VALUES ('a', 'a')").has_value());
    ASSERT_TRUE(database.execute("INSERT INTO generated_audios (filePath, fileUrl) VALUES ('b', 'b')").has_value());
    ASSERT_TRUE(database.execute("DELETE FROM generated_audios").has_value());
    ASSERT_TRUE(database.execute("INSERT INTO generated_audios (filePath, fileUrl) VALUES ('c', 'c')").has_value());
    // The deleted rows had ids 1 and 2. Without AUTOINCREMENT an empty table would start again at
    // 1, and an id remembered elsewhere could then point to a different audio.
    EXPECT_EQ(database.last_insert_rowid(), 3);
    // A copy-extract record written without a page type reads 'voice_agent'.
    ASSERT_TRUE(database.execute("INSERT INTO video_copy_extract_records (id) VALUES ('r')").has_value());
    auto rows = database.query("SELECT page_type FROM video_copy_extract_records").release_value();
    EXPECT_EQ(sqlite::as_text(rows.at(0).at(0)), "voice_agent");
}

TEST(LocalDatabase, OlderDatabaseIsMigratedInPlaceWithoutLoss)
{
    ScopedHome home;
    auto db = library_db_path(home);
    // The old file has to be in place before the first opening, so the test makes the folder
    // itself.
    fs::create_directories(db.parent_path());
    // The .read command of the sqlite3 shell runs the fixture script, which builds the old tables
    // and their rows.
    run_sql(db, ".read " + fixture_path("older_schema.sql"));
    AppHandle app;
    auto opened = open_local_database(app);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;

    struct Case {
        // quote() prints a NULL as the word NULL. Selected plainly it would look the same as an
        // empty string, and the test could not tell which of the two the migration left.
        std::string sql;
        std::string expected;
    } cases[] = {
        // Old rows are all there, the new columns NULL (or their migration default).
        { "SELECT id, name, videoPath, quote(ossUrl), quote(ossObjectKey), quote(ossUploadStatus), quote(posterPath) FROM custom_avatars",
            "a1|Old avatar|file:///old/a1.mp4|NULL|NULL|NULL|NULL\n" },
        { "SELECT id, segment_index, quote(x), quote(y), quote(width), quote(height), quote(opacity), quote(zIndex), quote(maskShape) FROM pip_bindings",
            "b1|3|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n" },
        { "SELECT keyword, videosJson, quote(analysesJson), quote(plansJson), quote(rewriteScriptsJson), quote(generatedScriptJson), quote(selectedIdsJson) FROM industry_hot_search_tasks",
            "coffee|[]|NULL|NULL|NULL|NULL|NULL\n" },
        { "SELECT id, quote(folder_id) FROM pip_materials", "m1|NULL\n" },
        { "SELECT id, quote(parent_id) FROM pip_material_folders", "f1|NULL\n" },
        { "SELECT page_type FROM workflow_histories UNION ALL SELECT page_type FROM workflow_steps UNION ALL SELECT page_type FROM video_copy_extract_records",
            "voice_agent\nvoice_agent\nvoice_agent\n" },
        { "SELECT config, createdAt, updatedAt FROM subtitle_settings", "{\"fontSize\":42}|100|200\n" },
        { "SELECT id, title, filePath FROM generated_audios", "1|Old clip|file:///old/a.mp3\n" },
        // Tables the old build never had are created, and so are the migration indexes.
        { "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", "22\n" },
        { "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'", "26\n" },
    };
    // The last two counts equal the sizes of the lists at the top, so a migrated database ends up
    // with as many tables and indexes as a fresh one.
    for (auto& c : cases)
        EXPECT_EQ(run_sql(db, c.sql), c.expected) << c.sql;

    // The migrated rows read through the commands like new ones.
    auto avatars = reply("list_custom_avatars_local", Json::object());
    ASSERT_EQ(avatars.size(), 1u);
    // The column is NULL in the file, as checked above, but the command answers with an empty
    // string, so its callers need no separate case for migrated rows.
    EXPECT_EQ(avatars[0]["ossUrl"], "");
    // desc is not a column of custom_avatars; the command puts it together for the reply.
    EXPECT_EQ(avatars[0]["desc"], "本地形象 | 12.3秒");
    EXPECT_EQ(reply("load_subtitle_settings", Json::object()), Json({ { "fontSize", 42 } }));
}

TEST(LocalDatabase, OpeningFailures)
{
    ScopedHome home;
    AppHandle app;
    // A file where the database folder should be.
    write_file(home.data_dir() / "database", "not a folder");
    auto blocked = open_local_database(app);
    ASSERT_TRUE(blocked.is_error());
    EXPECT_TRUE(blocked.error().message.starts_with("Failed to create local database dir: ")) << blocked.error().message;
    // The command passes the opening error on unchanged, so the user sees the same text as a
    // direct caller.
    EXPECT_EQ(failure("list_text_corrections_local", Json::object()), blocked.error().message);

    // A vorlane.db that is not a database: the first statement fails, nothing is written.
    fs::remove(home.data_dir() / "database");
    // The blocking file has to go first, since its path is needed as the folder of the database.
    auto db = library_db_path(home);
    write_file(db, std::string(4096, 'x'));
    auto broken = open_local_database(app);
    ASSERT_TRUE(broken.is_error());
    // SQLite does not read the header when it opens a file, so the damage shows at the first
    // statement and is reported as a failed initialization.
    EXPECT_EQ(broken.error().message, "Failed to initialize local database: file is not a database");
    // The foreign file must stay as it was, byte for byte: it may be something the user can still
    // recover.
    EXPECT_EQ(read_file(db), std::string(4096, 'x'));
}

TEST(LocalDatabase, ConcurrentFirstOpeningsAllSucceed)
{
    ScopedHome home;
    AppHandle app;
    // Every command opens on its own: eight at once on a fresh file race through
    // the creation script and the migrations, and none may fail.
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < failures.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. Each
        // thread writes only to its own slot of failures, so the vector needs no lock.
        threads.emplace_back([&, i] {
            auto opened = open_local_database(app);
            if (opened.is_error()) {
                failures[i] = opened.error().message;
                return;
            }
            auto inserted = opened.value().execute("INSERT INTO generated_audios (filePath, fileUrl) VALUES ('f', 'u')");
            if (inserted.is_error())
                failures[i] = inserted.error().message;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // An empty slot means that both the opening and the insert succeeded; otherwise the message
    // shows which error that thread met.
    for (auto& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT count(*) FROM generated_audios"), "8\n");
}

TEST(LocalDatabase, FortyProcessesAtOnceLoseNoWrite)
{
    ScopedHome home;
    // Forty tool processes open the fresh library at the same moment and each
    // writes 25 rows: every writer waits its turn for the lock, so no call
    // fails and no row is lost.
    constexpr int processes = 40;
    // With the folder added after the loop this makes 24 + 1 = 25 writes for each process.
    constexpr int rows = 24;
    // Sized up front so that each thread stores its result in its own element and the vector never
    // moves while they run.
    std::vector<ToolRun> runs(processes);
    std::vector<std::thread> threads;
    for (int i = 0; i < processes; ++i) {
        threads.emplace_back([&, i] {
            std::string input;
            for (int j = 0; j < rows; ++j)
                input += Json { { "cmd", "save_asr_config" }, { "args", { { "config", { { "name", fmt::format("c{}-{}", i, j) }, { "provider", "p" } } } } } }.dump() + "\n";
            // Commands go in as one JSON object per line. The names carry the process number, so
            // the count of distinct folder names below shows that every process got through to its
            // last command.
            input += Json { { "cmd", "create_pip_material_folder" }, { "args", { { "name", fmt::format("f{}", i) } } } }.dump() + "\n";
            runs[i] = run_invoke({ "-" }, input);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto& run : runs) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // Looks at the single replies as well as the exit code, so that a failed command is
        // noticed with its text.
        EXPECT_EQ(run.out.find("\"ok\":false"), std::string::npos) << run.out;
    }
    auto db = library_db_path(home);
    // 40 * 24 = 960 configs, then the 40 folder names, one result per line.
    EXPECT_EQ(run_sql(db, "SELECT count(*) FROM asr_configs; SELECT count(DISTINCT name) FROM pip_material_folders"), std::to_string(processes * rows) + "\n40\n");
    EXPECT_EQ(run_sql(db, "PRAGMA integrity_check"), "ok\n");
}

// The schema is set up once per state of the file, so what happens to the
// file behind a running process must be noticed: a deleted file, another
// file renamed over it and a schema changed by another program are each set
// up again on the next opening.
TEST(LocalDatabase, AFileReplacedOrChangedBehindTheProcessIsSetUpAgain)
{
    // The steps share one path and one process, and each starts from the file the last one left.
    // That order matters: it puts every change behind a process that has already set the schema
    // up.
    ScopedHome home;
    AppHandle app;
    auto db = library_db_path(home);
    // Opens the library anew on each call, which is what triggers the check of the file. It
    // returns the count or the error as text, so one comparison serves both the good and the
    // refused openings.
    auto table_count = [&]() -> std::string {
        auto opened = open_local_database(app);
        if (opened.is_error())
            return opened.error().message;
        auto rows = opened.value().query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        return rows.is_error() ? rows.error().message : std::to_string(sqlite::as_int(rows.value().at(0).at(0)).value_or(-1));
    };
    // Returns how many rows the query gives, not what they hold, and opens again just like
    // table_count.
    auto stored = [&](const std::string& sql) {
        auto database = open_local_database(app).release_value();
        auto rows = database.query(sql);
        return rows.is_error() ? rows.error().message : std::to_string(rows.value().size());
    };
    ASSERT_EQ(table_count(), "22");
    ASSERT_TRUE(open_local_database(app).value().execute("INSERT INTO ip_brains (id) VALUES ('kept')").has_value());

    // Deleted with its log files: a fresh, empty library.
    for (auto suffix : { "", "-wal", "-shm" })
        fs::remove(db.string() + suffix);
    // Removing a file that is not there is no error for fs::remove, so the log files may or may
    // not exist. The tables must be back, while the row 'kept' must not.
    EXPECT_EQ(table_count(), "22");
    EXPECT_EQ(stored("SELECT id FROM ip_brains"), "0");

    // Another database renamed over it: set up around what it holds.
    auto other = db.parent_path() / "other.db";
    // Built in the same folder, so the rename stays within one file system and simply takes the
    // place of the database.
    run_sql(other, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');");
    fs::rename(other, db);
    // 22 library tables plus notes, whose row must survive: setting up adds to a foreign database
    // and does not clear it.
    EXPECT_EQ(table_count(), "23");
    EXPECT_EQ(stored("SELECT text FROM notes"), "1");

    // A table dropped by another program: the schema cookie changed.
    run_sql(db, "DROP TABLE ip_brains");
    // Still 23, so the dropped table has been made again. It comes back empty, and notes is still
    // counted.
    EXPECT_EQ(table_count(), "23");
    EXPECT_EQ(stored("SELECT id FROM ip_brains"), "0");

    // A file that is no database is refused, and set up once it is gone.
    auto broken = db.parent_path() / "broken";
    write_file(broken, std::string(4096, 'x'));
    fs::rename(broken, db);
    // Having set up this path before must not hide the problem: the new file is examined and the
    // opening fails with the same text as in a fresh process.
    EXPECT_EQ(table_count(), "Failed to initialize local database: file is not a database");
    fs::remove(db);
    // The refusal is not remembered. With the bad file gone, the next opening creates the 22
    // tables, and notes is gone with the file that held it.
    EXPECT_EQ(table_count(), "22");
    EXPECT_EQ(run_sql(db, "PRAGMA integrity_check"), "ok\n");
}
