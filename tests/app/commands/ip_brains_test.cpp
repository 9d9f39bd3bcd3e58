/*
 * Runs the brain and record commands against a throwaway home and checks their replies. Rows the
 * commands cannot produce on demand, such as fixed timestamps, are written straight into the
 * database between calls. The steps build on each other: the first adds supply ids for the
 * ordering check, and the deletion at the end relies on the records inserted before it.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(IpBrains, AddListDeleteAndRecords)
{
    ScopedHome home;
    auto added = call_all({
        { "add_ip_brain", { { "sourceUrl", " https://u/1 " } } },
        { "add_ip_brain", { { "sourceUrl", "https://u/2" }, { "title", "" } } },
    });
    // A missing title falls back to the source URL with its spaces kept, while an explicit empty
    // title stays empty.
    EXPECT_EQ(added[0].value["title"], " https://u/1 ");
    EXPECT_EQ(added[0].value["sourceText"], "");
    EXPECT_TRUE(added[0].value["id"].get<std::string>().starts_with("ip-"));
    EXPECT_EQ(added[0].value["createdAt"], added[0].value["updatedAt"]);
    EXPECT_EQ(added[1].value["title"], "");

    auto db = library_db_path(home);
    std::string rows;
    for (int i = 0; i < 5; ++i)
        rows += (i ? "," : "") + std::string("('b") + std::to_string(i) + "', 't', 'u', '', 1, " + std::to_string(i) + ")";
    run_sql(db, "UPDATE ip_brains SET updatedAt = 100 WHERE title = ''; INSERT INTO ip_brains (id, title, source_url, source_text, createdAt, updatedAt) VALUES " + rows
            + "; INSERT INTO ip_records (id, brain_id, title, like_count, updatedAt) VALUES ('r1', 'b4', 'one', 3, 1), ('r2', 'b4', 'two', NULL, 2), ('r3', 'b0', 'x', 0, 1)");
    auto brains = reply("load_ip_brains", Json::object());
    ASSERT_EQ(brains.size(), 5u);
    // Seven stored: the five most recently updated, newest first.
    Json ids = Json::array();
    for (auto& brain : brains)
        ids.push_back(brain["id"]);
    // The first added brain keeps its creation time and leads; the second was set to 100, above b4
    // at 4.
    EXPECT_EQ(ids, Json::array({ added[0].value["id"], added[1].value["id"], "b4", "b3", "b2" }));

    auto records = reply("load_ip_records", { { "brainId", "b4" } });
    ASSERT_EQ(records.size(), 2u);
    // A NULL like_count is reported as 0.
    EXPECT_EQ(records[0], Json::parse(R"({"id":"r2","title":"two","description":"","sourceUrl":"","likeCount":0,"commentCount":0,"shareCount":0,
        "collectCount":0,"playCount":0,"updatedAt":2})"));
    EXPECT_EQ(records[1]["likeCount"], 3);
    EXPECT_EQ(reply("load_ip_records", { { "brainId", "none" } }), Json::array());

    EXPECT_EQ(reply("delete_ip_brain", { { "brainId", "b4" } }), Json({ { "success", true } }));
    EXPECT_EQ(reply("delete_ip_brain", { { "brainId", "nothing" } }), Json({ { "success", true } }));
    // Deleting b4 took r1 and r2 with it, leaving r3 of b0.
    EXPECT_EQ(run_sql(db, "SELECT id FROM ip_records; SELECT COUNT(*) FROM ip_brains WHERE id = 'b4'"), "r3\n0\n");
}
