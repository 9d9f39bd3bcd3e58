/*
 * Runs the text-correction commands inside a scoped home and checks both their replies and the
 * rows they leave in the library database. Listing seeds the built-in corrections, so the first
 * cases change the text_corrections table through run_sql and list again to see what a seeding
 * keeps, restores or skips. The later cases send batches through call_all and read the outcomes by
 * position, so the order of calls within a batch is part of what they check.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

// Returns a copy of the first match, or null when there is none. Indexing that null in a
// comparison gives null again, so a missing row fails the expectation instead of crashing. The
// list is const, so the rows searched must contain the key.
static Json find_by(const Json& list, const char* key, const std::string& value)
{
    for (auto& item : list) {
        if (item[key] == value)
            return item;
    }
    return nullptr;
}

TEST(TextCorrections, BuiltinsAreSeededOnceAndOrdered)
{
    ScopedHome home;
    auto first = reply("list_text_corrections_local", Json::object());
    ASSERT_EQ(first.size(), 28u);
    for (auto& item : first) {
        EXPECT_EQ(item["source"], "builtin");
        EXPECT_EQ(item["enabled"], true);
        EXPECT_EQ(item["hitCount"], 0);
        // One seeding gives its rows a single timestamp, which lets the later checks use first[0]
        // as the time of the whole first seeding.
        EXPECT_EQ(item["createdAt"], first[0]["createdAt"]);
        EXPECT_EQ(item["updatedAt"], item["createdAt"]);
    }
    EXPECT_EQ(find_by(first, "id", "builtin-000")["wrongText"], "拖管");
    EXPECT_EQ(find_by(first, "id", "builtin-007")["correctText"], "烧 token");
    EXPECT_EQ(find_by(first, "id", "builtin-027")["wrongText"], "圆形");
    EXPECT_EQ(first[0]["wrongText"], "士兵处理软件"); // the longest wrong text
    // The id is written first. With keys sorted by name, correctText would come before it.
    EXPECT_EQ(first[0].dump().substr(0, 6), "{\"id\":");

    // The list order is the database's: enabled, then length, then updatedAt.
    auto db = library_db_path(home);
    // Each underscore in LIKE matches exactly one character, so this counts ids with three digits
    // that begin with 0. The expected text ends in a line feed because run_sql returns printed
    // rows.
    EXPECT_EQ(run_sql(db, "SELECT count(*) FROM text_corrections WHERE source = 'builtin' AND id LIKE 'builtin-0__'"), "28\n");
    // Seeded rows of equal length also tie on updatedAt, so the expected order is asked of the
    // database instead of being written out here.
    std::string expected_order = run_sql(db, "SELECT id FROM text_corrections ORDER BY enabled DESC, length(wrongText) DESC, updatedAt DESC");
    std::string listed;
    for (auto& item : first)
        listed += item["id"].get<std::string>() + "\n";
    EXPECT_EQ(listed, expected_order);

    // A second seeding changes nothing, and a removed built-in comes back fresh.
    run_sql(db, "UPDATE text_corrections SET enabled = 0, hitCount = 9 WHERE id = 'builtin-001'; DELETE FROM text_corrections WHERE id = 'builtin-002';"
                "UPDATE text_corrections SET enabled = 2 WHERE id = 'builtin-003'");
    // Listing again seeds again, now over one edited row, one deleted row and one whose enabled
    // value is 2.
    auto again = reply("list_text_corrections_local", Json::object());
    ASSERT_EQ(again.size(), 28u);
    auto switched_off = find_by(again, "id", "builtin-001");
    EXPECT_EQ(switched_off["enabled"], false);
    EXPECT_EQ(switched_off["hitCount"], 9);
    // The one row switched off sorts behind the enabled rows, whatever its length.
    EXPECT_EQ(again.back()["id"], "builtin-001");
    EXPECT_EQ(find_by(again, "id", "builtin-000")["createdAt"], first[0]["createdAt"]);
    // Greater or equal, because both seedings may fall on the same clock value.
    EXPECT_GE(find_by(again, "id", "builtin-002")["createdAt"].get<int64_t>(), first[0]["createdAt"].get<int64_t>());
    // A stored 2 is still reported as the boolean true.
    EXPECT_EQ(find_by(again, "id", "builtin-003")["enabled"], true);
}

TEST(TextCorrections, UserRowWithABuiltinWrongTextStaysTheirs)
{
    ScopedHome home;
    create_library(home);
    auto db = library_db_path(home);
    // The row must be in place before the list call below seeds. wrongText is unique, so
    // builtin-006 is left out and the total stays 28: 27 built-ins and this row.
    run_sql(db, "INSERT INTO text_corrections (id, wrongText, correctText, source, createdAt, updatedAt) VALUES ('mine', '便宜', '便利', 'manual', 1, 1)");
    auto list = reply("list_text_corrections_local", Json::object());
    EXPECT_EQ(list.size(), 28u);
    EXPECT_EQ(find_by(list, "id", "builtin-006"), nullptr);
    EXPECT_EQ(find_by(list, "wrongText", "便宜")["correctText"], "便利");
}

TEST(TextCorrections, UpsertWritesAllOrNothing)
{
    ScopedHome home;
    auto db = library_db_path(home);
    // The calls build on each other: the fifth sends a new id for the wrong text that the fourth
    // has just inserted.
    auto outcomes = call_all({
        { "upsert_text_corrections_local", { { "corrections", { { { "wrongText", " 便宜 " }, { "correctText", "编译" } } } } } },
        { "upsert_text_corrections_local", { { "corrections", { { { "wrongText", "扣子" }, { "correctText", "Coze" }, { "enabled", false } } } }, { "source", "asr" } } },
        { "upsert_text_corrections_local", { { "corrections", { { { "wrongText", "阿里" }, { "correctText", "阿狸" } } } }, { "source", "ASR" } } },
        { "upsert_text_corrections_local", { { "corrections", { { { "id", "chosen" }, { "wrongText", "新词" }, { "correctText", "新" } } } } } },
        { "upsert_text_corrections_local", { { "corrections", { { { "id", "other" }, { "wrongText", "新词" }, { "correctText", "新的" } } } } } },
        { "upsert_text_corrections_local", { { "corrections", Json::array() } } },
    });
    // The reply is the number of corrections written, one for each of these calls; an empty list
    // is no error and gives 0.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(outcomes[i].value, 1) << i << ": " << outcomes[i].error;
    EXPECT_EQ(outcomes[5].value, 0);
    // The padded wrong text is trimmed before the lookup, so it finds the built-in row, which
    // takes the new correction but keeps its id and source.
    EXPECT_EQ(run_sql(db, "SELECT id, correctText, source, hitCount FROM text_corrections WHERE wrongText = '便宜'"), "builtin-006|编译|builtin|0\n");
    EXPECT_EQ(run_sql(db, "SELECT source, enabled FROM text_corrections WHERE wrongText = '扣子'"), "asr|0\n");
    // The source is matched by case: asr was stored above, while ASR ends up as manual.
    EXPECT_EQ(run_sql(db, "SELECT source FROM text_corrections WHERE wrongText = '阿里'"), "manual\n");
    // An id naming no row inserts under that id; an existing wrong text keeps its row and id.
    EXPECT_EQ(run_sql(db, "SELECT id, correctText FROM text_corrections WHERE wrongText = '新词'"), "chosen|新的\n");
    auto before = run_sql(db, "SELECT count(*) FROM text_corrections");

    // 100 characters but 300 bytes in UTF-8, so a limit that counted bytes would refuse it.
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "字";
    Json five_hundred = Json::array();
    for (int i = 0; i < 500; ++i)
        five_hundred.push_back({ { "wrongText", "w" + std::to_string(i) }, { "correctText", "c" } });
    auto too_many = five_hundred;
    too_many.push_back({ { "wrongText", "x" }, { "correctText", "y" } });
    // Three of the refused lists begin with a valid entry (ok1 to ok3), so the row count
    // afterwards would show a partial write. The UNIQUE case names an existing id together with
    // the wrong text of another row, builtin-006.
    struct Case {
        Json corrections;
        std::string expected;
    } refusals[] = {
        { too_many, "单次最多写入 500 条错词" },
        { { { { "wrongText", "ok1" }, { "correctText", "fine" } }, { { "wrongText", "  " }, { "correctText", "c" } } }, "原词和正确词不能为空" },
        { { { { "wrongText", "ok2" }, { "correctText", "fine" } }, { { "wrongText", " 同 " }, { "correctText", "同" } } }, "“同”修正前后不能相同" },
        { { { { "wrongText", "ok3" }, { "correctText", "fine" } }, { { "wrongText", hundred + "字" }, { "correctText", "c" } } }, "单个词条不能超过 100 个字符" },
        { { { { "id", "builtin-000" }, { "wrongText", "便宜" }, { "correctText", "x" } } }, "更新错词“便宜”失败: UNIQUE constraint failed: text_corrections.wrongText" },
        { { { { "correctText", "c" } } }, "invalid args `corrections` for command `upsert_text_corrections_local`: missing field `wrongText`" },
    };
    for (auto& r : refusals)
        EXPECT_EQ(failure("upsert_text_corrections_local", { { "corrections", r.corrections } }), r.expected);
    EXPECT_EQ(run_sql(db, "SELECT count(*) FROM text_corrections"), before);

    // Both limits are inclusive: 100 characters and 500 entries pass, while 101 and 501 were
    // refused above.
    EXPECT_EQ(reply("upsert_text_corrections_local", { { "corrections", { { { "wrongText", hundred }, { "correctText", "c" } } } } }), 1);
    EXPECT_EQ(reply("upsert_text_corrections_local", { { "corrections", five_hundred } }), 500);
}

TEST(TextCorrections, SwitchAndDelete)
{
    ScopedHome home;
    auto db = library_db_path(home);
    reply("upsert_text_corrections_local", { { "corrections", { { { "id", "u1" }, { "wrongText", "甲" }, { "correctText", "乙" } } } } });
    // u1 is deleted twice on purpose: the first call succeeds with null and the second reports a
    // missing entry.
    auto outcomes = call_all({
        { "set_text_correction_enabled_local", { { "id", "u1" }, { "enabled", false } } },
        { "set_text_correction_enabled_local", { { "id", "builtin-004" }, { "enabled", false } } },
        { "set_text_correction_enabled_local", { { "id", "none" }, { "enabled", true } } },
        { "delete_text_correction_local", { { "id", "u1" } } },
        { "delete_text_correction_local", { { "id", "u1" } } },
        { "delete_text_correction_local", { { "id", "builtin-005" } } },
        { "list_text_corrections_local", Json::object() },
    });
    EXPECT_EQ(outcomes[0].value, nullptr);
    EXPECT_EQ(outcomes[1].value, nullptr);
    EXPECT_EQ(outcomes[2].error, "错词条目不存在");
    EXPECT_EQ(outcomes[3].value, nullptr);
    EXPECT_EQ(outcomes[4].error, "错词条目不存在");
    EXPECT_EQ(outcomes[5].value, nullptr);
    // A deleted built-in stays, switched off, through later seedings.
    auto list = outcomes[6].value;
    // u1 is gone and both built-ins are still listed, which gives 28 again.
    EXPECT_EQ(list.size(), 28u);
    EXPECT_EQ(find_by(list, "id", "builtin-005")["enabled"], false);
    EXPECT_EQ(find_by(list, "id", "builtin-004")["enabled"], false);
    EXPECT_EQ(run_sql(db, "SELECT count(*) FROM text_corrections WHERE id = 'u1'"), "0\n");
}
