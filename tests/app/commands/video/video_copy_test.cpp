/*
 * Runs the commands for the working caches and the video copy records against a fresh home, and
 * checks both the replies and the stored rows. Batches of calls show what a later command sees of
 * an earlier one. Between them, SQL on the same database plants values that the commands would not
 * write themselves, so the home must exist before the first call.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(WorkingCaches, SaveAndLoadWithFallbacks)
{
    ScopedHome home;
    // Outcomes are read by their position in this list, and each load shows the effect of the save
    // before it, so the order of the calls matters.
    auto outcomes = call_all({
        { "load_subtitle_segments", Json::object() },
        { "load_video_copy_cache", Json::object() },
        { "save_subtitle_segments", { { "segmentsJson", "not json" } } },
        { "load_subtitle_segments", Json::object() },
        { "save_subtitle_segments", { { "segmentsJson", "{}" } } },
        { "load_subtitle_segments", Json::object() },
        { "save_video_copy_cache", { { "cacheJson", R"({"url":"u"})" } } },
        { "load_video_copy_cache", Json::object() },
    });
    EXPECT_EQ(outcomes[0].value, Json::array());
    EXPECT_EQ(outcomes[1].value, Json::object());
    EXPECT_EQ(outcomes[2].value, Json({ { "success", true } }));
    // Text that is no JSON loads as the empty list. Valid JSON of another kind, such as `{}`,
    // comes back as it was saved.
    EXPECT_EQ(outcomes[3].value, Json::array());
    EXPECT_EQ(outcomes[5].value, Json::object());
    EXPECT_EQ(outcomes[7].value, Json({ { "url", "u" } }));

    auto db = library_db_path(home);
    // The creation time 1 is a mark that no save would write by itself. The next save must keep it
    // and move only the update time.
    run_sql(db, "UPDATE subtitle_segments_cache SET createdAt = 1; UPDATE video_copy_cache SET createdAt = 1, cache_json = '[oops'");
    call_all({ { "save_subtitle_segments", { { "segmentsJson", "[1]" } } }, { "save_video_copy_cache", { { "cacheJson", "{}" } } } });
    EXPECT_EQ(run_sql(db, "SELECT segments_json, createdAt, updatedAt > 1 FROM subtitle_segments_cache; SELECT createdAt FROM video_copy_cache"),
        "[1]|1|1\n1\n");
    run_sql(db, "UPDATE video_copy_cache SET cache_json = '[oops'");
    EXPECT_EQ(reply("load_video_copy_cache", Json::object()), Json::object());
}

TEST(VideoCopyRecords, SaveDefaultsJsonColumnsAndLimits)
{
    ScopedHome home;
    auto outcomes = call_all({
        { "save_video_copy_extract_record", { { "input", Json::object() } } },
        { "save_video_copy_extract_record",
            { { "input", { { "id", " r1 " }, { "status", "running" }, { "segments", nullptr }, { "segmentsJson", "[1]" }, { "metadataJson", "[2]" }, { "template", 3 } } } } },
        { "save_video_copy_extract_record", { { "input", { { "id", "r1" }, { "status", "success" }, { "extractedText", " t " } } } } },
    });
    auto db = library_db_path(home);
    auto new_id = outcomes[0].value["id"].get<std::string>();
    EXPECT_TRUE(new_id.starts_with("video-copy-")) << new_id;
    EXPECT_EQ(run_sql(db, "SELECT sourceType, status, segmentsJson, metadataJson, templateJson FROM video_copy_extract_records WHERE id = '" + new_id + "'"),
        "url|pending|[]|{}|{}\n");
    // The id was sent as " r1 " and is trimmed, so the later saves meet the same row.
    EXPECT_EQ(outcomes[1].value["id"], "r1");
    run_sql(db, "UPDATE video_copy_extract_records SET createdAt = 7 WHERE id = 'r1'");

    // A save of the whole record: keys left out fall back to their defaults.
    reply("save_video_copy_extract_record", { { "input", { { "id", "r1" }, { "status", "success" }, { "segments", nullptr }, { "segmentsJson", "[1]" } } } });
    auto records = reply("list_video_copy_extract_records", Json::object());
    ASSERT_EQ(records.size(), 2u);
    auto& r1 = records[0];
    EXPECT_EQ(r1["id"], "r1");
    EXPECT_EQ(r1["status"], "success");
    // The earlier save had set a text. This one left the key out, which empties it again.
    EXPECT_EQ(r1["extractedText"], "");
    // A `segments` key that is present wins over `segmentsJson`, even when it is null.
    EXPECT_EQ(r1["segments"], nullptr);
    EXPECT_EQ(r1["createdAt"], 7);
    reply("save_video_copy_extract_record", { { "input", { { "id", "r1" }, { "segmentsJson", "[1]" }, { "metadata", "{}" } } } });
    // r1 is a reference, so this puts the fresh row into records[0].
    r1 = reply("list_video_copy_extract_records", { { "limit", 1 } })[0];
    EXPECT_EQ(r1["segments"], "[1]"); // a string stays a string
    EXPECT_EQ(r1["metadata"], "{}");

    std::string values;
    // 310 rows and the two from above exceed the largest page of 300, so the upper limit really
    // cuts.
    for (int i = 0; i < 310; ++i)
        values += (i ? "," : "") + std::string("('bulk") + std::to_string(i) + "', " + std::to_string(i) + ")";
    run_sql(db, "INSERT INTO video_copy_extract_records (id, updatedAt) VALUES " + values + "; UPDATE video_copy_extract_records SET segmentsJson = 'bad' WHERE id = 'bulk1'");
    struct Case {
        Json args;
        // 80 without a limit; otherwise the number is held between 1 and 300.
        size_t expected;
    } limits[] = {
        { Json::object(), 80 },
        { { { "limit", 0 } }, 1 },
        { { { "limit", -3 } }, 1 },
        { { { "limit", 1000 } }, 300 },
    };
    for (auto& c : limits)
        EXPECT_EQ(reply("list_video_copy_extract_records", c.args).size(), c.expected) << c.args.dump();
}
