#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

static Json ids_of(const Json& list)
{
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
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", "t1" } } } } },
        { "save_cover_template",
            { { "userEmail", me },
                { "template", { { "id", "t2" }, { "name", "" }, { "snapshotJson", 5 }, { "snapshot", "{\"a\":1}" }, { "isContributed", 1 }, { "updatedAt", 5 } } } } },
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", "t3" }, { "isContributed", true }, { "createdAt", 2 }, { "updatedAt", 9 }, { "tag", 3 } } } } },
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", "" } } } } },
        { "save_cover_template", { { "userEmail", me }, { "template", { { "id", 1 } } } } },
    });
    EXPECT_EQ(outcomes[0].value, nullptr);
    EXPECT_EQ(outcomes[3].error, "模板 id 不能为空");
    EXPECT_EQ(outcomes[4].error, "模板 id 不能为空");
    auto db = library_db_path(home);
    EXPECT_EQ(run_sql(db, "SELECT id, name, tag, snapshot_json, is_contributed, created_at = updated_at, created_at > 1000 FROM cover_templates ORDER BY id"),
        "t1|未命名模板||{}|0|1|1\nt2|||{\"a\":1}|0|1|0\nt3|未命名模板||{}|1|0|0\n");

    auto list = reply("load_cover_templates", { { "userEmail", me } });
    EXPECT_EQ(ids_of(list), Json::array({ "t1", "t3", "t2" }));
    EXPECT_EQ(list[2], Json::parse(R"({"id":"t2","name":"","tag":"","description":"","snapshotJson":"{\"a\":1}","snapshotPreview":"","cloudId":"",
        "isContributed":false,"createdAt":5,"updatedAt":5})"));
    auto summaries = reply("load_cover_template_summaries", { { "userEmail", me } });
    EXPECT_EQ(summaries[1], Json::parse(R"({"id":"t3","name":"未命名模板","tag":"","description":"","thumbnail":"","snapshotPreview":"","cloudId":"",
        "isContributed":true,"createdAt":2,"updatedAt":9})"));

    // A damaged row is left out of the lists; the others still come.
    run_sql(db, "INSERT INTO cover_templates (id, user_email, created_at, updated_at) VALUES ('bad', '" + me + "', 'x', 100)");
    EXPECT_EQ(ids_of(reply("load_cover_templates", { { "userEmail", me } })), Json::array({ "t1", "t3", "t2" }));
    EXPECT_EQ(ids_of(reply("load_cover_template_summaries", { { "userEmail", me } })), Json::array({ "t1", "t3", "t2" }));
}

TEST(CoverTemplates, EachAccountSeesAndChangesOnlyItsOwn)
{
    ScopedHome home;
    const std::string alice = "alice@example.com";
    const std::string bob = "bob@example.com";
    auto outcomes = call_all({
        { "save_cover_template", { { "userEmail", alice }, { "template", { { "id", "a1" }, { "name", "Alice's" }, { "updatedAt", 1 } } } } },
        { "save_cover_template", { { "userEmail", bob }, { "template", { { "id", "b1" }, { "updatedAt", 2 } } } } },
        { "load_cover_templates", { { "userEmail", alice } } },
        { "load_cover_template_summaries", { { "userEmail", bob } } },
        { "load_cover_template_detail", { { "userEmail", bob }, { "templateId", "a1" } } },
        // Bob cannot take over Alice's template by saving under its id.
        { "save_cover_template", { { "userEmail", bob }, { "template", { { "id", "a1" }, { "name", "taken" } } } } },
        { "delete_cover_template", { { "userEmail", bob }, { "templateId", "a1" } } },
        { "load_cover_template_detail", { { "userEmail", alice }, { "templateId", "a1" } } },
        { "save_cover_template", { { "userEmail", alice }, { "template", { { "id", "a1" }, { "name", "renamed" }, { "updatedAt", 3 } } } } },
        { "delete_cover_template", { { "userEmail", alice }, { "templateId", "a1" } } },
        { "delete_cover_template", { { "userEmail", alice }, { "templateId", "a1" } } },
    });
    EXPECT_EQ(ids_of(outcomes[2].value), Json::array({ "a1" }));
    EXPECT_EQ(ids_of(outcomes[3].value), Json::array({ "b1" }));
    EXPECT_EQ(outcomes[4].error, "读取模板详情失败: Query returned no rows");
    EXPECT_EQ(outcomes[5].error, "模板不存在或无权操作");
    EXPECT_EQ(outcomes[6].error, "模板不存在或无权操作");
    EXPECT_EQ(outcomes[7].value["name"], "Alice's");
    EXPECT_TRUE(outcomes[8].ok) << outcomes[8].error;
    EXPECT_TRUE(outcomes[9].ok) << outcomes[9].error;
    EXPECT_EQ(outcomes[10].error, "模板不存在或无权操作");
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
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].size(), 6u); // no thumbnail key for a NULL thumbnail
    EXPECT_EQ(saved[0]["name"], "N");
    EXPECT_FALSE(saved[0].contains("thumbnail"));
    EXPECT_EQ(saved[1]["thumbnail"], "");
    auto db = library_db_path(home);
    EXPECT_EQ(run_sql(db, "SELECT id, sort FROM cover_materials ORDER BY sort"), "m1|0\nm3|2\n");
    EXPECT_EQ(reply("load_cover_materials", Json::object()), saved);

    // Two elements with one id fail the insert and leave the list as it was.
    auto failed = failure("save_cover_materials", { { "materials", { material("x", "1"), material("x", "2") } } });
    EXPECT_EQ(failed.rfind("Failed to save cover material: ", 0), 0u) << failed;
    EXPECT_EQ(run_sql(db, "SELECT id FROM cover_materials ORDER BY sort"), "m1\nm3\n");
    EXPECT_EQ(reply("save_cover_materials", { { "materials", Json::array() } }), Json::array());
    EXPECT_EQ(run_sql(db, "SELECT COUNT(*) FROM cover_materials"), "0\n");
}
