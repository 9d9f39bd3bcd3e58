/*
 * Runs the task store against a real SQLite file under a temporary home folder and checks its
 * schema, its cascading deletes, the shape of records and events, and the text, JSON and id
 * helpers. The database tests set up a ScopedHome, then a TestApp, and open the database through
 * the app's handle. Rows are planted with raw SQL where a test needs a state of its own, then read
 * back through the store's functions or counted directly. The last test calls the helpers alone
 * and needs no database.
 */
#include <gtest/gtest.h>
#include <regex>
#include <support/app_fixture.h>
#include <support/test_env.h>
#include <tasks/task_database.h>

using namespace vorlane;
using vorlane::testing::ScopedHome;
using vorlane::testing::TestApp;

namespace {

// Reads the first column of the first row, so the SQL must yield a row. A value that is not an
// integer becomes -1, which no COUNT(*) can equal.
int64_t count(sqlite::Database& db, const std::string& sql, const std::vector<sqlite::Value>& values = {})
{
    auto rows = db.query(sql, values);
    EXPECT_FALSE(rows.is_error()) << rows.error().message;
    return sqlite::as_int(rows.value().at(0).at(0)).value_or(-1);
}

// Plain SQL lets a test store result_json text that is not JSON. Columns left out, such as title,
// take their defaults. The ASSERT leaves only this helper, so the calling test carries on after a
// failed insert.
void insert_task(sqlite::Database& db, const std::string& id, const std::string& result_json = "null")
{
    auto done = db.execute("INSERT INTO tasks (id, biz, status, created_at, updated_at, result_json) VALUES (?, 'b', 'pending', 1, 1, ?)",
        { id, result_json });
    ASSERT_FALSE(done.is_error()) << done.error().message;
}

}

TEST(TaskDatabase, FirstOpenCreatesFolderFileTablesAndIndexesAndReopeningChangesNothing)
{
    ScopedHome home;
    TestApp app;
    // Without this, finding database.db later would not prove that opening created it.
    ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
    {
        auto db = open_task_database(app.handle);
        ASSERT_FALSE(db.is_error()) << db.error().message;
        insert_task(db.value(), "t1");
        // Opening has already made the tables, since the insert above worked; a second run on the
        // same connection must succeed too.
        ASSERT_FALSE(init_task_schema(db.value()).is_error());
    }
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "database.db"));
    // The first connection ended with its scope, so this one reads what reached the file.
    auto db = open_task_database(app.handle).release_value();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('tasks', 'task_events', 'task_artifacts')"), 3);
    EXPECT_EQ(count(db,
                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_tasks_biz_created_at', "
                  "'idx_tasks_status_created_at', 'idx_tasks_parent_task_id', 'idx_task_events_task_id', 'idx_task_artifacts_task_id')"),
        5);
    // The row went in before the second schema run and the reopening, so 1 means neither emptied
    // the table.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tasks"), 1);
}

TEST(TaskDatabase, DeletingATaskCascadesToItsEventsAndArtifacts)
{
    ScopedHome home;
    TestApp app;
    auto db = open_task_database(app.handle).release_value();
    insert_task(db, "t1");
    // Both children must really be there, or the zero counts below would pass with nothing to
    // delete.
    ASSERT_FALSE(insert_task_event(db, "t1", "info", std::string("m"), std::nullopt).is_error());
    ASSERT_FALSE(db.execute("INSERT INTO task_artifacts (id, task_id, kind, created_at) VALUES ('a', 't1', 'video', 1)").is_error());
    // SQLite ignores foreign keys on a connection where enforcement is off, so a cascade by
    // foreign key also depends on how the database was opened.
    ASSERT_FALSE(db.execute("DELETE FROM tasks WHERE id = 't1'").is_error());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM task_events"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM task_artifacts"), 0);
}

TEST(TaskDatabase, RecordsKeepEveryKeyAndReadBadJsonAsNull)
{
    ScopedHome home;
    TestApp app;
    auto db = open_task_database(app.handle).release_value();
    insert_task(db, "t1", "{not json");
    auto task = query_task_by_id(db, "t1");
    ASSERT_FALSE(task.is_error());
    ASSERT_TRUE(task.value().has_value());
    auto json = task.value()->to_json();
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items())
        keys.push_back(key);
    // Comparing vectors checks the order as well as the names, so adding, dropping or moving a key
    // fails here.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "biz", "title", "status", "progress", "currentStep", "statusMsg", "inputJson",
                        "configJson", "resultJson", "rawResultJson", "errorJson", "parentTaskId", "externalTaskId", "artifactDir",
                        "retryCount", "createdAt", "updatedAt", "startedAt", "endedAt" }));
    EXPECT_TRUE(json["title"].is_null());
    EXPECT_TRUE(json["resultJson"].is_null());
    EXPECT_EQ(json["progress"], 0);
    // An unknown id is a success holding an empty optional, not an error.
    EXPECT_FALSE(query_task_by_id(db, "T1").value().has_value()) << "ids match exactly";
}

TEST(TaskDatabase, EventRowsNormaliseLevelAndMessageAndNeedATask)
{
    ScopedHome home;
    TestApp app;
    auto db = open_task_database(app.handle).release_value();
    insert_task(db, "t1");
    // A blank level falls back to "info", an empty message is stored as NULL, and object keys are
    // written sorted.
    auto id = insert_task_event(db, "t1", "  ", std::string(""), Json { { "b", 1 }, { "a", 2 } });
    ASSERT_FALSE(id.is_error()) << id.error().message;
    auto rows = db.query("SELECT level, message, data_json FROM task_events WHERE id = ?", { id.value() }).release_value();
    EXPECT_EQ(sqlite::as_text(rows[0][0]), "info");
    EXPECT_FALSE(sqlite::as_text(rows[0][1]).has_value());
    EXPECT_EQ(sqlite::as_text(rows[0][2]), R"({"a":2,"b":1})");
    // The level is valid and both optionals are empty, so only the unknown task can cause the
    // refusal.
    auto refused = insert_task_event(db, "missing", "info", std::nullopt, std::nullopt);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().message.starts_with("Failed to insert task event: ")) << refused.error().message;
}

TEST(TaskDatabase, TextAndJsonHelpers)
{
    EXPECT_EQ(normalize_optional_text(std::string("  ")), std::nullopt);
    // U+3000 and U+00A0 are spaces outside ASCII, so trimming has to work on Unicode characters,
    // not single bytes.
    EXPECT_EQ(normalize_optional_text(std::string("\u3000\u3000")), std::nullopt);
    EXPECT_EQ(normalize_optional_text(std::string("\u00a0 VoiceAgentFlow \u3000")), "VoiceAgentFlow");
    EXPECT_EQ(normalize_optional_text(std::string(" 中文 ")), "中文");
    EXPECT_EQ(normalize_optional_text(std::nullopt), std::nullopt);

    auto sent = Json::parse(R"({"b": 1, "a": {"y": [1, 2], "x": "中"}})");
    // Keys are sorted at every level, arrays keep their order, and Chinese text stays unescaped.
    EXPECT_EQ(json_value_to_text(sent).value(), R"({"a":{"x":"中","y":[1,2]},"b":1})");
    EXPECT_EQ(json_value_to_text(std::nullopt).value(), std::nullopt);
    // The byte 0xff never occurs in UTF-8; it must come back as an error, not as a replaced
    // character.
    auto invalid_text = json_value_to_text(Json(std::string("\xff")));
    ASSERT_TRUE(invalid_text.is_error());
    EXPECT_TRUE(invalid_text.error().message.starts_with("Failed to serialize JSON value: "));

    EXPECT_EQ(parse_json_text(std::string("[1]")), Json::parse("[1]"));
    // Trailing text spoils the whole value: the valid "[1]" in front is not used.
    EXPECT_TRUE(parse_json_text(std::string("[1] x")).is_null());
    EXPECT_TRUE(parse_json_text(std::nullopt).is_null());

    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant.
    std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto first = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_NE(first, new_uuid_v4());
}
