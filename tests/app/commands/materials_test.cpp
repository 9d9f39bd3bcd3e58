/*
 * Runs the subtitle settings and subtitle template commands and checks both their JSON replies and
 * the rows they leave in the library database. Each test is one continuous story in its own scoped
 * home: later checks rest on what earlier commands stored. Direct SQL sets up states such as
 * broken JSON or a system row, and reads back columns that the replies don't show. Template lists
 * are compared by id through ids_of when only membership and order matter.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(SubtitleSettings, LoadAndSave)
{
    ScopedHome home;
    auto outcomes = call_all({
        { "load_subtitle_settings", Json::object() },
        { "save_subtitle_settings", { { "config", { { "a", 1 } } } } },
        { "load_subtitle_settings", Json::object() },
    });
    // Before anything is saved, loading answers null and not an error.
    EXPECT_EQ(outcomes[0].value, nullptr);
    EXPECT_EQ(outcomes[1].value, Json({ { "a", 1 } }));
    EXPECT_EQ(outcomes[2].value, Json({ { "a", 1 } }));
    auto db = library_db_path(home);
    auto first = run_sql(db, "SELECT createdAt FROM subtitle_settings");
    // Zeroing updatedAt lets the check below prove that the next save rewrote it, without
    // depending on how far the clock has moved.
    run_sql(db, "UPDATE subtitle_settings SET updatedAt = 0");

    // An explicit null is a value to be stored and loaded again, whereas a missing config key is
    // an argument error.
    outcomes = call_all({
        { "save_subtitle_settings", { { "config", nullptr } } },
        { "load_subtitle_settings", Json::object() },
        { "save_subtitle_settings", Json::object() },
    });
    EXPECT_EQ(outcomes[0].value, nullptr);
    EXPECT_EQ(outcomes[1].value, nullptr);
    EXPECT_EQ(outcomes[2].error, "invalid args `config` for command `save_subtitle_settings`: command save_subtitle_settings missing required key config");
    // The save updates the row in place: createdAt must still be the value read earlier. The
    // substr drops the newline that ends run_sql's output so the value fits inside the expected
    // row.
    EXPECT_EQ(run_sql(db, "SELECT config, createdAt, updatedAt > 0 FROM subtitle_settings"), "null|" + first.substr(0, first.size() - 1) + "|1\n");

    run_sql(db, "UPDATE subtitle_settings SET config = '{broken'");
    // rfind with position 0 is a prefix test; the parser's own wording after it is left open.
    EXPECT_EQ(failure("load_subtitle_settings", Json::object()).rfind("Failed to parse subtitle settings: ", 0), 0u);
}

static Json ids_of(const Json& templates)
{
    Json ids = Json::array();
    for (auto& item : templates)
        ids.push_back(item["id"]);
    return ids;
}

TEST(SubtitleTemplates, SaveReplacesOrMerges)
{
    ScopedHome home;
    Json t1 = { { "id", " t1 " }, { "name", "Big" }, { "style", Json::object() }, { "extra", 1 } };
    auto saved = reply("save_subtitle_templates", { { "templates", { t1 } } });
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["id"], "t1");
    EXPECT_EQ(saved[0]["isSystem"], false);
    EXPECT_EQ(saved[0]["extra"], 1);
    EXPECT_TRUE(saved[0].contains("createdAt") && saved[0].contains("updatedAt"));
    auto db = library_db_path(home);
    // The id column holds the trimmed id, while the template column keeps the object as sent,
    // padding, extra key and key order included.
    EXPECT_EQ(run_sql(db, "SELECT id, name, sort, template FROM subtitle_templates"),
        "t1|Big|0|{\"id\":\" t1 \",\"name\":\"Big\",\"style\":{},\"extra\":1}\n");

    // A null style is accepted here, because only a missing style key is refused further down.
    auto make = [](const char* id) { return Json { { "id", id }, { "name", id }, { "style", nullptr } }; };
    // Order is the list's, whatever the times; the same id twice keeps the later one.
    auto replaced = reply("save_subtitle_templates", { { "templates", { make("B"), make("A"), Json { { "id", "B" }, { "name", "B2" }, { "style", 1 } } } } });
    EXPECT_EQ(ids_of(replaced), Json::array({ "A", "B" }));
    EXPECT_EQ(replaced[1]["name"], "B2");
    // Without mergeExisting a save replaces the whole list, which is how t1 vanished above; with
    // it, A and B stay.
    auto merged = reply("save_subtitle_templates", { { "templates", { make("C") } }, { "mergeExisting", true } });
    EXPECT_EQ(ids_of(merged), Json::array({ "C", "A", "B" })); // C and A both have sort 0; C is newer

    // Valid entries X and Y stand before bad ones to show that a list is refused as a whole. An id
    // must be text that is not blank after trimming, so 5 and "  " fail.
    struct Case {
        Json templates;
        const char* expected;
    } refusals[] = {
        { { make("X"), Json { { "id", "S" }, { "name", "S" }, { "style", 1 }, { "source", "system" } } }, "系统字幕模板不能写入本地模板表" },
        { { Json { { "id", "S" }, { "name", "S" }, { "style", 1 }, { "isSystem", true } } }, "系统字幕模板不能写入本地模板表" },
        { { Json { { "id", 5 }, { "name", "N" }, { "style", 1 } } }, "字幕模板缺少 id、name 或 style" },
        { { Json { { "id", "  " }, { "name", "N" }, { "style", 1 } } }, "字幕模板缺少 id、name 或 style" },
        { { make("Y"), Json { { "id", "N" }, { "name", "N" } } }, "字幕模板缺少 id、name 或 style" },
        { { "not an object" }, "字幕模板缺少 id、name 或 style" },
    };
    for (auto& r : refusals)
        EXPECT_EQ(failure("save_subtitle_templates", { { "templates", r.templates } }), r.expected) << r.templates.dump();
    // A refused list leaves the stored templates as they were.
    EXPECT_EQ(ids_of(reply("load_subtitle_templates", Json::object())), Json::array({ "C", "A", "B" }));
    // "System" and the text "true" are not system marks.
    auto near_system = reply("save_subtitle_templates", { { "templates", { Json { { "id", "Z" }, { "name", "Z" }, { "style", 1 }, { "source", "System" }, { "isSystem", "true" } } } } });
    EXPECT_EQ(ids_of(near_system), Json::array({ "Z" }));
    // Saving an empty list without merging clears the local templates.
    EXPECT_EQ(reply("save_subtitle_templates", { { "templates", Json::array() } }), Json::array());
}

TEST(SubtitleTemplates, ListingAndDeletion)
{
    ScopedHome home;
    create_library(home);
    // Four odd rows: text that is not JSON, JSON that is not an object, a template whose own id
    // disagrees with its column and whose createdAt column is NULL, and a system row.
    run_sql(library_db_path(home),
        "INSERT INTO subtitle_templates (id, name, isSystem, template, sort, createdAt, updatedAt) VALUES "
        "('broken', 'Broken', 0, '{not json', 0, 1, 2),"
        "('array', 'Array', 0, '[1,2]', 1, 1, 2),"
        "('kept', 'Kept', 0, '{\"id\":\"other\",\"createdAt\":77,\"style\":{}}', 2, NULL, 5),"
        "('system', 'System', 1, '{}', 3, 1, 1);");
    auto outcomes = call_all({
        { "load_subtitle_templates", Json::object() },
        { "delete_subtitle_template", { { "id", "   " } } },
        { "delete_subtitle_template", { { "id", "nothing" } } },
        { "delete_subtitle_template", { { "id", " kept " } } },
        { "delete_subtitle_template", { { "id", "system" } } },
    });
    // The broken row is still listed, from its columns alone, but the array and the system row are
    // left out. For "kept" the id column beats the template's "other", while the NULL createdAt
    // lets the template's 77 stand.
    EXPECT_EQ(outcomes[0].value, Json::parse(R"([{"id":"broken","name":"Broken","isSystem":false,"createdAt":1,"updatedAt":2},
        {"id":"kept","createdAt":77,"style":{},"name":"Kept","isSystem":false,"updatedAt":5}])"));
    EXPECT_EQ(outcomes[1].error, "Subtitle template id is required");
    // Deleting an unknown id is no error and returns the unchanged list.
    EXPECT_EQ(outcomes[2].value, outcomes[0].value);
    EXPECT_EQ(ids_of(outcomes[3].value), Json::array({ "broken" }));
    // Asking to delete a system template also succeeds, but the row must survive, as the count
    // below confirms.
    EXPECT_EQ(ids_of(outcomes[4].value), Json::array({ "broken" }));
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT count(*) FROM subtitle_templates WHERE isSystem = 1"), "1\n");
}
