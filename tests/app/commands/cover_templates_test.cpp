/*
 * Runs batches of cover commands against a fresh home and checks both their answers and the rows
 * left in the library database. A batch shares one signed-in session: a save_local_config call
 * sets the account, and the calls after it act for that account until the next such call. Outcomes
 * are read by position and the session calls take a slot too, so adding a call to a batch shifts
 * the indexes below it. The materials test needs no session and checks that a save replaces the
 * whole list or changes nothing.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

// The page's save of a signed-in session, which makes the back end act for that account.
static std::pair<std::string, Json> sign_in(const std::string& email, const std::string& token)
{
    // The token doubles as user id and name, so one short string tells the accounts apart. The
    // command takes the config as JSON text inside its JSON arguments, hence the dump.
    Json config = { { "auth", { { "isLoggedIn", true }, { "token", token } } }, { "user", { { "id", token }, { "username", token }, { "email", email } } } };
    return { "save_local_config", { { "configJson", config.dump() } } };
}

static std::pair<std::string, Json> sign_out()
{
    Json config = { { "auth", { { "isLoggedIn", false }, { "token", "" } } } };
    return { "save_local_config", { { "configJson", config.dump() } } };
}

static Json ids_of(const Json& list)
{
    // Starts as an array because a default Json is null, which would not equal the empty array
    // expected for an empty list.
    Json ids = Json::array();
    for (auto& item : list)
        ids.push_back(item["id"]);
    return ids;
}

TEST(CoverTemplates, SaveDerivesColumns)
{
    ScopedHome home;
    const std::string me = "me@example.com";
    auto outcomes = call_all({
        sign_in(me, "tok-me"),
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", "t1" } } } } },
        { "save_cover_template",
            { { "userEmail", me },
                { "template", { { "id", "t2" }, { "name", "" }, { "snapshotJson", 5 }, { "snapshot", "{\"a\":1}" }, { "isContributed", 1 }, { "updatedAt", 5 } } } } },
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", "t3" }, { "isContributed", true }, { "createdAt", 2 }, { "updatedAt", 9 }, { "tag", 3 } } } } },
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", "" } } } } },
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", 1 } } } } },
    });
    // Drops the sign-in's outcome, so index 0 is the save of t1 and indexes 3 and 4 are the two
    // saves with a bad id: an empty string and a number.
    outcomes.erase(outcomes.begin());
    EXPECT_EQ(outcomes[0].value, nullptr);
    EXPECT_EQ(outcomes[3].error, "模板 id 不能为空");
    EXPECT_EQ(outcomes[4].error, "模板 id 不能为空");
    auto db = library_db_path(home);
    // t1 gets the default name, an empty snapshot object and the current time for both stamps. t2
    // keeps its explicit empty name, falls back to the snapshot text because snapshotJson is a
    // number, stays uncontributed because 1 is not true, and takes its creation time from
    // updatedAt, 5. t3 keeps 2 and 9 apart, and its numeric tag becomes empty.
    EXPECT_EQ(run_sql(db, "SELECT id, name, tag, snapshot_json, is_contributed, created_at = updated_at, created_at > 1000 FROM cover_templates ORDER BY id"),
        "t1|未命名模板||{}|0|1|1\nt2|||{\"a\":1}|0|1|0\nt3|未命名模板||{}|1|0|0\n");

    // Text in created_at makes the row unreadable. Its updated_at of 100 would place it second,
    // between t1 (now) and t3 (9), so the order checked below also shows that it was skipped.
    run_sql(db, "INSERT INTO cover_templates (id, user_email, created_at, updated_at) VALUES ('bad', '" + me + "', 'x', 100)");
    outcomes = call_all({
        sign_in(me, "tok-me"),
        { "load_cover_templates", { { "userEmail", me } } },
        { "load_cover_template_summaries", { { "userEmail", me } } },
    });
    auto& list = outcomes[1].value;
    // A damaged row is left out of the lists; the others still come.
    EXPECT_EQ(ids_of(list), Json::array({ "t1", "t3", "t2" }));
    // The full list carries the snapshot text and has no thumbnail key; the summaries further down
    // do the reverse.
    EXPECT_EQ(list[2], Json::parse(R"({"id":"t2","name":"","tag":"","description":"","snapshotJson":"{\"a\":1}","snapshotPreview":"","cloudId":"",
        "isContributed":false,"createdAt":5,"updatedAt":5})"));
    auto& summaries = outcomes[2].value;
    EXPECT_EQ(ids_of(summaries), Json::array({ "t1", "t3", "t2" }));
    EXPECT_EQ(summaries[1], Json::parse(R"({"id":"t3","name":"未命名模板","tag":"","description":"","thumbnail":"","snapshotPreview":"","cloudId":"",
        "isContributed":true,"createdAt":2,"updatedAt":9})"));
}

TEST(CoverTemplates, EachAccountSeesAndChangesOnlyItsOwn)
{
    ScopedHome home;
    const std::string alice = "alice@example.com";
    const std::string bob = "bob@example.com";
    // Each call names Alice as its user; only the signed-in account counts.
    auto outcomes = call_all({
        sign_in(alice, "tok-a"),
        { "save_cover_template", { { "userEmail", alice }, { "template", { { "id", "a1" }, { "name", "Alice's" }, { "updatedAt", 1 } } } } },
        sign_in(bob, "tok-b"),
        { "save_cover_template", { { "userEmail", alice }, { "template", { { "id", "b1" }, { "updatedAt", 2 } } } } },
        { "load_cover_templates", { { "userEmail", alice } } },
        { "load_cover_template_detail", { { "userEmail", alice }, { "templateId", "a1" } } },
        // Bob can neither take over Alice's template by saving under its id nor delete it.
        { "save_cover_template", { { "userEmail", alice }, { "template", { { "id", "a1" }, { "name", "taken" } } } } },
        { "delete_cover_template", { { "userEmail", alice }, { "templateId", "a1" } } },
        sign_out(),
        { "load_cover_template_summaries", { { "userEmail", alice } } },
        sign_in(alice, "tok-a"),
        { "load_cover_template_summaries", { { "userEmail", bob } } },
        { "load_cover_template_detail", { { "userEmail", bob }, { "templateId", "a1" } } },
        { "save_cover_template", { { "userEmail", bob }, { "template", { { "id", "a1" }, { "name", "renamed" }, { "updatedAt", 3 } } } } },
        { "delete_cover_template", { { "userEmail", bob }, { "templateId", "b1" } } },
        { "delete_cover_template", { { "userEmail", bob }, { "templateId", "a1" } } },
        { "delete_cover_template", { { "userEmail", bob }, { "templateId", "a1" } } },
    });
    // The four session changes come first, with ASSERT, since the other results mean nothing if
    // one of them failed.
    for (size_t index : { 0u, 2u, 8u, 10u })
        ASSERT_TRUE(outcomes[index].ok) << outcomes[index].error;
    EXPECT_TRUE(outcomes[1].ok) << outcomes[1].error;
    // Shows that the save at index 3 went to Bob although it named Alice.
    EXPECT_EQ(ids_of(outcomes[4].value), Json::array({ "b1" }));
    // Another account's template reads as a missing row, so the answer does not tell whether the
    // id exists.
    EXPECT_EQ(outcomes[5].error, "读取模板详情失败: Query returned no rows");
    EXPECT_EQ(outcomes[6].error, "模板不存在或无权操作");
    EXPECT_EQ(outcomes[7].error, "模板不存在或无权操作");
    EXPECT_EQ(outcomes[9].value, Json::array()); // signed out: nobody's templates
    EXPECT_EQ(ids_of(outcomes[11].value), Json::array({ "a1" }));
    // The old name also shows that Bob's refused save at index 6 changed nothing.
    EXPECT_EQ(outcomes[12].value["name"], "Alice's");
    EXPECT_TRUE(outcomes[13].ok) << outcomes[13].error;
    EXPECT_EQ(outcomes[14].error, "模板不存在或无权操作");
    EXPECT_TRUE(outcomes[15].ok) << outcomes[15].error;
    // A second delete of a1 finds no row and gives the same message as a delete of somebody else's
    // template.
    EXPECT_EQ(outcomes[16].error, "模板不存在或无权操作");
    // b1 survived Alice's delete at index 14 and is stored under Bob's address, not the one in the
    // call.
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT id, user_email FROM cover_templates"), "b1|" + bob + "\n");
}

TEST(CoverMaterials, SaveReplacesTheList)
{
    ScopedHome home;
    auto material = [](const char* id, Json data) { return Json { { "id", id }, { "name", " N " }, { "type", "text" }, { "data", data } }; };
    auto with_thumbnail = material("m3", "d3");
    with_thumbnail["thumbnail"] = " ";
    auto numbered = material("m1", "d1");
    numbered["thumbnail"] = 5;
    auto saved = reply("save_cover_materials", { { "materials", { numbered, material("m2", { { "a", 1 } }), with_thumbnail, material(" ", "x") } } });
    // Two of four remain: m2 goes because its data is an object rather than text, and the last one
    // because its id is blank.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].size(), 6u); // no thumbnail key for a NULL thumbnail
    EXPECT_EQ(saved[0]["name"], "N");
    EXPECT_FALSE(saved[0].contains("thumbnail"));
    // A blank thumbnail is trimmed to an empty string and kept, while the number 5 given for m1
    // counts as none.
    EXPECT_EQ(saved[1]["thumbnail"], "");
    auto db = library_db_path(home);
    // sort is the position in the list as sent, so the dropped m2 leaves a gap between 0 and 2.
    EXPECT_EQ(run_sql(db, "SELECT id, sort FROM cover_materials ORDER BY sort"), "m1|0\nm3|2\n");
    EXPECT_EQ(reply("load_cover_materials", Json::object()), saved);

    // Two elements with one id fail the insert and leave the list as it was.
    auto failed = failure("save_cover_materials", { { "materials", { material("x", "1"), material("x", "2") } } });
    EXPECT_EQ(failed.rfind("Failed to save cover material: ", 0), 0u) << failed;
    // The removal of the old rows and the inserts have to succeed or fail together; otherwise this
    // list would be empty or hold the first x.
    EXPECT_EQ(run_sql(db, "SELECT id FROM cover_materials ORDER BY sort"), "m1\nm3\n");
    // An empty list is a valid save and clears the table.
    EXPECT_EQ(reply("save_cover_materials", { { "materials", Json::array() } }), Json::array());
    EXPECT_EQ(run_sql(db, "SELECT COUNT(*) FROM cover_materials"), "0\n");
}
