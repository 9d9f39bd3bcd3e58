/*
 * Exercises the saving, listing and deleting of workflow steps, plus the helpers that derive
 * titles, read timestamps from file names and find downloaded videos. Commands are called by name
 * with JSON arguments; results are checked in the reply and by SQL on the library database, where
 * a step row points to its workflow row. Copy extraction has a second source, records in a table
 * of their own, which are listed when no steps exist and otherwise fill gaps in the steps. Raw SQL
 * sets up those records and odd states such as broken JSON.
 */
#include <app/commands/library_test_support.h>
#include <commands/workflow_history.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>

using namespace vorlane;
using namespace vorlane::testing;

TEST(WorkflowHistoryHelpers, TitlesAndTimestamps)
{
    std::string forty_eight(48, 'a');
    // Runs of blanks shrink to one space first, then the limit of 48 applies, counted in
    // characters, not bytes: 汉 takes three bytes yet counts once. The cut is not trimmed again: 47
    // x, a space and y make 49, so the result is 47 x, the space and the dots.
    struct Case {
        std::string text;
        std::string expected;
    } titles[] = {
        { forty_eight, forty_eight },
        { forty_eight + "b", forty_eight + "..." },
        { "  a \t b\n\nc  ", "a b c" },
        { std::string(47, 'x') + "  y", std::string(47, 'x') + " ..." },
        { "汉" + std::string(47, 'z') + "末", "汉" + std::string(47, 'z') + "..." },
        { " \u3000 ", "" },
    };
    for (auto& c : titles)
        EXPECT_EQ(normalize_history_title(c.text), c.expected) << c.text;

    Json empty = Json::object();
    // The first usable source wins, in the order title, text, cleanedText, sourceUrl, file name,
    // default. A blank text or one that is no string, like the 5 here, is skipped; a path ending
    // in .. gives no file name.
    struct TitleCase {
        Json input;
        Json output;
        std::string expected;
    } derived[] = {
        { { { "title", "  T  " }, { "sourceUrl", "u" } }, { { "text", "x" } }, "T" },
        { { { "sourceUrl", "u" } }, { { "text", " " }, { "cleanedText", "clean  text" } }, "clean text" },
        { { { "sourceUrl", " https://v " } }, { { "text", 5 } }, "https://v" },
        { { { "sourceFilePath", "/a/b/my   video.mp4" } }, empty, "my video.mp4" },
        { { { "sourceFilePath", "/a/.." } }, empty, "Video edit history" },
        { empty, empty, "Video edit history" },
    };
    for (auto& c : derived)
        EXPECT_EQ(derive_history_title(c.input, c.output, "Video edit history"), c.expected) << c.input.dump();

    // The last run of digits in the file name decides, and folder names do not count. Nine digits
    // are too few and 25 would not fit an int64_t; an overlong last run gives nothing even if a
    // good stamp stands before it.
    struct StampCase {
        std::string path;
        std::optional<int64_t> expected;
    } stamps[] = {
        { "/x/audio_1700000000123.mp3", 1700000000123 },
        { "/x/a123456789.mp3", std::nullopt },
        { "/x/a_1700000000123_1234567890123456789012345.mp3", std::nullopt },
        { "/x/a_1234567890123456789012345_1700000000123.mp3", 1700000000123 },
        { "/1700000000123/plain.mp3", std::nullopt },
    };
    for (auto& c : stamps)
        EXPECT_EQ(file_name_timestamp(c.path), c.expected) << c.path;
    // The id is the prefix, a positive number, and a second number that is 0 or a multiple of 100.
    EXPECT_TRUE(std::regex_match(new_history_id("step-copy-edit"), std::regex("step-copy-edit-[1-9][0-9]*-(0|[1-9][0-9]*00)")));
}

TEST(WorkflowHistoryHelpers, DownloadedVideoResolution)
{
    ScopedHome home;
    auto folder = home.root() / "voice_agent";
    fs::create_directories(folder);
    int64_t stamp = 1700000000000;
    auto audio = (folder / ("audio_" + std::to_string(stamp) + ".mp3")).string();
    // Stamps are in milliseconds: one video lies 5 minutes after the audio, the other 12 minutes
    // before it, with its ending in capitals.
    auto five = folder / ("video_" + std::to_string(stamp + 5 * 60000) + ".mp4");
    auto twelve = folder / ("video_" + std::to_string(stamp - 12 * 60000) + ".MP4");
    write_file(twelve, "v");
    // 12 minutes is outside the window, so the missing path comes back, merely trimmed. Once the
    // video 5 minutes away exists, it takes the missing file's place.
    EXPECT_EQ(resolve_downloaded_video_path(" /gone.mp4 ", audio), "/gone.mp4");
    write_file(five, "v");
    EXPECT_EQ(resolve_downloaded_video_path("/gone.mp4", audio), five.string());
    // A path that exists is kept, even though the other video lies nearer in time.
    EXPECT_EQ(resolve_downloaded_video_path(twelve.string(), audio), twelve.string());
    EXPECT_EQ(resolve_downloaded_video_path("", ""), "");

    // Without a timestamp in the audio name the newest mp4 within 600000 s wins.
    auto plain = folder / "plain.mp3";
    auto old_one = folder / "old.mp4";
    write_file(old_one, "v");
    auto now = fs::file_time_type::clock::now();
    // 600000 s is just under 6.95 days. Eight days push the two stamped videos out, two hours keep
    // old.mp4 in, and the seven days set later (604800 s) put it just past the limit.
    fs::last_write_time(five, now - std::chrono::hours(24 * 8));
    fs::last_write_time(twelve, now - std::chrono::hours(24 * 8));
    fs::last_write_time(old_one, now - std::chrono::hours(2));
    EXPECT_EQ(resolve_downloaded_video_path("", plain.string()), old_one.string());
    fs::last_write_time(old_one, now - std::chrono::hours(24 * 7));
    EXPECT_EQ(resolve_downloaded_video_path("", plain.string()), "");
}

TEST(WorkflowHistory, SaveUpsertsWorkflowAndStep)
{
    ScopedHome home;
    // Order matters: the second call updates the row of the first, and the third adds a step to
    // the same workflow. The fifth has no object as input and is saved with defaults.
    auto outcomes = call_all({
        { "save_video_edit_history_local", { { "input", { { "workflowId", "w1" }, { "stepId", "s1" }, { "createdAt", 10.9 } } } } },
        { "save_video_edit_history_local",
            { { "input", { { "workflowId", "w1" }, { "stepId", "s1" }, { "title", " second " }, { "status", "failed" }, { "outputJson", nullptr } } } } },
        { "save_copy_edit_history_local", { { "input", { { "workflowId", "w1" }, { "sourceUrl", "https://s" }, { "createdAt", "5" } } } } },
        { "save_copy_extract_history_local", { { "input", { { "text", "got  it" }, { "localVideoPath", "/v.mp4" } } } } },
        { "save_title_tag_history_local", { { "input", "not an object" } } },
    });
    for (auto& outcome : outcomes)
        ASSERT_TRUE(outcome.ok) << outcome.error;
    auto& first = outcomes[0].value;
    EXPECT_EQ(first["title"], "Video edit history");
    // A fractional time is cut to a whole number; a time given as text, like "5" in the third
    // call, is ignored in favour of the current time.
    EXPECT_EQ(first["createdAt"], 10);
    EXPECT_EQ(first["outputJson"], Json({ { "text", "" } }));
    EXPECT_EQ(first["inputJson"], Json::object());
    EXPECT_EQ(outcomes[1].value["createdAt"], outcomes[1].value["updatedAt"]); // the reply carries this save's own time
    EXPECT_GT(outcomes[2].value["createdAt"].get<int64_t>(), 1000);
    EXPECT_TRUE(outcomes[2].value["stepId"].get<std::string>().starts_with("step-copy-edit-"));

    auto& extract = outcomes[3].value;
    EXPECT_EQ(extract["sourceType"], "unknown");
    EXPECT_EQ(extract["sourceFilePath"], "/v.mp4");
    // dump() compares the text itself, so the key order counts. localVideoPath has been taken as
    // sourceFilePath; the double blank survives in the output text, while the title shows it as
    // one.
    EXPECT_EQ(extract["inputJson"].dump(), R"({"sourceFilePath":"/v.mp4","sourceType":"unknown","sourceUrl":""})");
    EXPECT_EQ(extract["outputJson"].dump(), R"({"segments":[],"text":"got  it"})");
    EXPECT_EQ(extract["title"], "got it");
    EXPECT_EQ(outcomes[4].value["title"], "Title tag history");

    auto db = library_db_path(home);
    // Saving s1 again replaced title, status and output but kept createdAt at 10, though the reply
    // above gave a new time. An explicit null output is stored as null, unlike a missing one,
    // which becomes an object with an empty text.
    EXPECT_EQ(run_sql(db, "SELECT id, title, status, createdAt, outputJson, page_type FROM workflow_steps WHERE workflowId = 'w1' ORDER BY stage DESC"),
        "s1|second|failed|10|null|voice_agent\n" + outcomes[2].value["stepId"].get<std::string>() + "|https://s|success|"
            + std::to_string(outcomes[2].value["createdAt"].get<int64_t>()) + "|{\"text\":\"\"}|voice_agent\n");
    // Stored JSON texts are compact with their keys in ascending order, at every depth.
    EXPECT_EQ(run_sql(db, "SELECT inputJson, outputJson FROM workflow_steps WHERE stage = 'copy_extract'"),
        "{\"sourceFilePath\":\"/v.mp4\",\"sourceType\":\"unknown\",\"sourceUrl\":\"\"}|{\"segments\":[],\"text\":\"got  it\"}\n");
    // The workflow shows the step saved last under its id.
    EXPECT_EQ(run_sql(db, "SELECT title, sourceUrl, status, createdAt FROM workflow_histories WHERE id = 'w1'"), "https://s|https://s|success|10\n");
}

TEST(WorkflowHistory, LaterStepsKeepTheExtractionsSource)
{
    ScopedHome home;
    // Both later steps pass a sourceType of their own and no URL. If they overwrote the workflow
    // row, the link to the extracted video would be lost.
    auto outcomes = call_all({
        { "save_copy_extract_history_local",
            { { "input", { { "workflowId", "w2" }, { "sourceType", "url" }, { "sourceUrl", "http://127.0.0.1/clip.mp4" }, { "text", "原文" } } } } },
        { "save_copy_edit_history_local", { { "input", { { "workflowId", "w2" }, { "sourceType", "copy_edit" }, { "outputJson", { { "text", "改写" } } } } } } },
        { "save_voice_generate_history_local", { { "input", { { "workflowId", "w2" }, { "sourceType", "voice_generate" } } } } },
    });
    for (auto& outcome : outcomes)
        ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT sourceType, sourceUrl FROM workflow_histories WHERE id = 'w2'"), "url|http://127.0.0.1/clip.mp4\n");
}

// Whatever order the page gives, the stored texts (and the save reply) hold
// every object's keys in ascending order; arrays keep theirs.
TEST(WorkflowHistory, StoredJsonTextsHaveSortedKeys)
{
    ScopedHome home;
    // The cases reach into nested objects and objects inside arrays, and show that capitals sort
    // before small letters (Audio before audioUrl). inputJson may also be a plain string, and
    // output is read where outputJson is absent.
    struct Case {
        const char* command;
        const char* input; // the save's input object as JSON text
        const char* stored_input;
        const char* stored_output;
    } cases[] = {
        { "save_copy_edit_history_local", R"({"text":"t","inputJson":{"z":1,"a":{"y":[{"b":1,"a":2}],"x":null}}})",
            R"({"a":{"x":null,"y":[{"a":2,"b":1}]},"z":1})", R"({"text":"t"})" },
        { "save_voice_generate_history_local", R"({"outputJson":{"voice":"v","audioUrl":"u","Audio":"A"}})", "{}",
            R"({"Audio":"A","audioUrl":"u","voice":"v"})" },
        { "save_cover_design_history_local", R"({"output":[{"z":0,"m":1}],"inputJson":"plain"})", R"("plain")", R"([{"m":1,"z":0}])" },
        { "save_copy_extract_history_local", R"({"text":"x","segments":[{"text":"s","start":0,"end":1}],"sourceUrl":"https://v"})",
            R"({"sourceFilePath":"","sourceType":"unknown","sourceUrl":"https://v"})", R"({"segments":[{"end":1,"start":0,"text":"s"}],"text":"x"})" },
    };
    auto db = library_db_path(home);
    int index = 0;
    for (auto& c : cases) {
        auto input = Json::parse(c.input);
        // A separate id per case lets the query below find exactly one row.
        auto step = "sorted-" + std::to_string(index++);
        input["stepId"] = step;
        auto saved = call_all({ { c.command, { { "input", input } } } });
        ASSERT_TRUE(saved[0].ok) << saved[0].error;
        EXPECT_EQ(saved[0].value["inputJson"].dump(), c.stored_input) << c.command;
        EXPECT_EQ(saved[0].value["outputJson"].dump(), c.stored_output) << c.command;
        EXPECT_EQ(run_sql(db, "SELECT inputJson || '|' || outputJson FROM workflow_steps WHERE id = '" + step + "'"),
            std::string(c.stored_input) + "|" + c.stored_output + "\n") << c.command;
    }
}

TEST(WorkflowHistory, ListsByPageTypeLimitAndStageOrder)
{
    ScopedHome home;
    std::vector<std::pair<std::string, Json>> calls;
    // Both createdAt and the order of saving rise from f0 to f2, so newest first means f2, f1, f0.
    for (int i = 0; i < 3; ++i)
        calls.push_back({ "save_final_video_history_local", { { "input", { { "workflowId", "w" }, { "stepId", "f" + std::to_string(i) }, { "createdAt", i } } } } });
    calls.push_back({ "save_publish_delivery_history_local", { { "input", { { "workflowId", "w" }, { "stepId", "p" } } } } });
    calls.push_back({ "save_copy_extract_history_local", { { "input", { { "workflowId", "w" }, { "stepId", "c" } } } } });
    // An empty pageType is a page type of its own, not a request for the default: o later turns up
    // just under the empty one.
    calls.push_back({ "save_final_video_history_local", { { "input", { { "workflowId", "other" }, { "stepId", "o" } } }, { "pageType", "" } } });
    auto saved = call_all(calls);
    auto db = library_db_path(home);
    // Adds rows in states the saves above do not produce: unreadable JSON, a step whose workflow
    // does not exist and an unknown stage name.
    run_sql(db, "UPDATE workflow_steps SET inputJson = '{broken' WHERE id = 'f2'; "
                "INSERT INTO workflow_steps (id, workflowId, stage, createdAt) VALUES ('orphan', 'none', 'final_video', 99), ('x', 'w', 'mystery', 1);");

    auto ids = [](const Json& list) {
        Json out = Json::array();
        for (auto& item : list)
            out.push_back(item["id"]);
        return out;
    };
    auto outcomes = call_all({
        { "list_final_video_history_local", Json::object() },
        { "list_final_video_history_local", { { "limit", 0 } } },
        { "list_final_video_history_local", { { "limit", -4 }, { "pageType", "" } } },
        { "list_final_video_history_local", { { "pageType", "elsewhere" } } },
        { "list_workflow_history_steps_local", { { "workflowId", " w " } } },
        { "list_workflow_history_steps_local", { { "workflowId", "  " } } },
    });
    // orphan has the newest createdAt of the stage but no workflow row, and so is left out. The
    // broken inputJson of f2 reads as an empty object instead of failing the whole list.
    EXPECT_EQ(ids(outcomes[0].value), Json::array({ "f2", "f1", "f0" }));
    EXPECT_EQ(outcomes[0].value[0]["inputJson"], Json::object());
    // A limit of 0 is raised to 1; the negative limit also still returns a step.
    EXPECT_EQ(ids(outcomes[1].value), Json::array({ "f2" }));
    EXPECT_EQ(ids(outcomes[2].value), Json::array({ "o" }));
    EXPECT_EQ(outcomes[3].value, Json::array());
    // Steps follow the order of the stages in the workflow, newest first within one, and the
    // unknown stage comes last. Blanks around the id are trimmed, while a blank id gives an empty
    // list, not every step.
    EXPECT_EQ(ids(outcomes[4].value), Json::array({ "c", "f2", "f1", "f0", "p", "x" }));
    EXPECT_EQ(outcomes[4].value[5]["stage"], "mystery");
    EXPECT_EQ(outcomes[5].value, Json::array());

    // A step whose workflow row belongs to another page type stays out of the stage list.
    run_sql(db, "UPDATE workflow_histories SET page_type = 'elsewhere' WHERE id = 'w'");
    EXPECT_EQ(ids(reply("list_final_video_history_local", Json::object())), Json::array());
    // Asked for by workflow id, the steps ignore the page type: all six are still there.
    EXPECT_EQ(reply("list_workflow_history_steps_local", { { "workflowId", "w" } }).size(), 6u);
}

TEST(WorkflowHistory, DeleteCountsAndCleansEmptyWorkflows)
{
    ScopedHome home;
    // w1 holds a single step and w2 two of different stages, so deleting a and b empties the first
    // workflow and leaves the second with t.
    call_all({
        { "save_cover_design_history_local", { { "input", { { "workflowId", "w1" }, { "stepId", "a" } } } } },
        { "save_cover_design_history_local", { { "input", { { "workflowId", "w2" }, { "stepId", "b" } } } } },
        { "save_title_tag_history_local", { { "input", { { "workflowId", "w2" }, { "stepId", "t" } } } } },
    });
    auto db = library_db_path(home);
    run_sql(db, "INSERT INTO workflow_histories (id, page_type) VALUES ('stale', 'voice_agent'), ('kept', 'other')");
    auto outcomes = call_all({
        { "delete_cover_design_history_local", { { "ids", { "", "  " } } } },
        { "delete_cover_design_history_local", { { "ids", { " t " } } } },
        { "delete_cover_design_history_local", { { "ids", { "a", "a", "b " } } } },
        { "delete_cover_design_history_local", { { "ids", Json::array() } } },
    });
    EXPECT_EQ(outcomes[0].value, Json({ { "success", true }, { "deleted", 0 } }));
    EXPECT_EQ(outcomes[1].value["deleted"], 0); // another stage's step is neither deleted nor counted...
    // a is listed twice and b has a blank behind it: ids are trimmed and a repeated one counts
    // once.
    EXPECT_EQ(outcomes[2].value["deleted"], 2);
    // w1 went with its last step and stale because it had none. w2 still has t, and kept is of
    // another page type, which the clean-up leaves alone.
    EXPECT_EQ(run_sql(db, "SELECT id FROM workflow_histories ORDER BY id"), "kept\nw2\n"); // ...but the clean-up ran
    EXPECT_EQ(run_sql(db, "SELECT id FROM workflow_steps"), "t\n");
}

TEST(CopyExtractHistory, StepsFilledFromLegacyRecordsOrLegacyAlone)
{
    ScopedHome home;
    create_library(home);
    auto db = library_db_path(home);
    auto folder = home.root() / "va";
    fs::create_directories(folder);
    // Its stamp is one minute (60000 ms) before that of the audio file below, so it can replace
    // r1's /gone.mp4, which does not exist.
    auto video = folder / "dl_1700000000000.mp4";
    write_file(video, "v");
    auto audio = (folder / "a_1700000060000.mp3").string();
    // Legacy rows: one of them written before the page type existed (NULL page type).
    run_sql(db, "INSERT INTO video_copy_extract_records (id, sourceType, sourceUrl, localVideoPath, downloadedVideoPath, audioPath, status, "
                "extractedText, cleanedText, rawTranscript, segmentsJson, metadataJson, createdAt, updatedAt, page_type) VALUES "
                "('r1', 'url', 'https://v/1', '/local.mp4', '/gone.mp4', '" + audio + "', 'success', '  ', 'cleaned  words', 'raw', '[1]', '{x', 1, 30, NULL),"
                "('r2', 'local', '', '/mine.mp4', '', '', 'success', 'extracted', '', '', 'bad', '{}', 2, 20, 'voice_agent'),"
                "('r3', 'url', 'https://v/1', '', '', '', 'failed', 'x', '', '', '[]', '{}', 3, 10, 'voice_agent'),"
                "('r4', 'url', '', '', '', '', 'success', '', 'only cleaned', '', '[]', '{}', 4, 40, 'voice_agent');");
    auto legacy = reply("list_copy_extract_history_local", Json::object());
    // Newest first by updatedAt: r1 (30), then r2 (20). r4 would lead with 40, but its
    // extractedText is empty; r3 has failed. r1 holds just blanks there and is listed, with
    // cleanedText as its text.
    ASSERT_EQ(legacy.size(), 2u);
    // Unreadable metadata becomes an empty object, and the NULL page type counts as the default.
    // r1's /local.mp4 is not given as sourceFilePath, as its source is a URL; the local record r2
    // does give its video there.
    EXPECT_EQ(legacy[0], Json::parse(R"({"id":"r1","stepId":"r1","workflowId":"legacy-r1","stage":"copy_extract","title":"cleaned words",
        "sourceType":"url","sourceUrl":"https://v/1","sourceFilePath":"","status":"success","statusText":"",
        "inputJson":{"sourceType":"url","sourceUrl":"https://v/1","sourceFilePath":"","downloadedVideoPath":")" + video.string() + R"(",
        "audioPath":")" + audio + R"(","platform":"","asrMode":"","metadata":{}},
        "outputJson":{"text":"cleaned  words","rawTranscript":"raw","cleanedText":"cleaned  words","segments":[1],"audioPath":")" + audio + R"(",
        "downloadedVideoPath":")" + video.string() + R"("},"createdAt":1,"updatedAt":30})"));
    EXPECT_EQ(legacy[1]["sourceFilePath"], "/mine.mp4");
    EXPECT_EQ(legacy[1]["outputJson"]["segments"], Json::array());
    EXPECT_EQ(reply("list_copy_extract_history_local", { { "pageType", "other" } }), Json::array());

    // Once a step exists, only steps are listed, completed from the newest record of their URL.
    reply("save_copy_extract_history_local",
        { { "input", { { "stepId", "s" }, { "sourceUrl", "https://v/1" }, { "inputJson", { { "audioPath", "/kept.mp3" } } } } } });
    auto steps = reply("list_copy_extract_history_local", { { "limit", 1 } });
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["id"], "s");
    // r1 and r3 share this URL, and r1 is the newer, with 30 against 10.
    EXPECT_EQ(steps[0]["localVideoPath"], "/local.mp4");
    EXPECT_EQ(steps[0]["downloadedVideoPath"], video.string());
    EXPECT_EQ(steps[0]["audioPath"], audio);
    // inputJson gains what it lacks but keeps its own audioPath, while the top level and
    // outputJson carry the record's.
    EXPECT_EQ(steps[0]["inputJson"], Json({ { "audioPath", "/kept.mp3" }, { "localVideoPath", "/local.mp4" }, { "downloadedVideoPath", video.string() } }));
    EXPECT_EQ(steps[0]["outputJson"]["downloadedVideoPath"], video.string());
    EXPECT_EQ(steps[0]["outputJson"]["audioPath"], audio);
}

// The copy card writes an extraction record and a copy_extract step for every
// run; the two belong together.
TEST(CopyExtractHistory, EachRunKeepsItsOwnVideoAndLeavesWithItsStep)
{
    ScopedHome home;
    create_library(home);
    auto db = library_db_path(home);
    auto folder = home.root() / "va";
    fs::create_directories(folder);
    // Two downloads of the same URL, 15 minutes (900000 ms) apart by their stamps.
    auto first = folder / "dl_1700000000000.mp4";
    auto second = folder / "dl_1700000900000.mp4";
    write_file(first, "1");
    write_file(second, "2");
    // r-a and r-b share a URL but not a video, r-old will belong to a step that does not name it,
    // and r-other has no step at all.
    run_sql(db, "INSERT INTO video_copy_extract_records (id, sourceType, sourceUrl, downloadedVideoPath, status, extractedText, cleanedText, "
                "createdAt, updatedAt) VALUES "
                "('r-a', 'url', 'https://v/1', '" + first.string() + "', 'success', '第一次', '第一次', 1, 10),"
                "('r-b', 'url', 'https://v/1', '" + second.string() + "', 'success', '第二次', '第二次', 2, 20),"
                "('r-old', 'url', 'https://v/2', '', 'success', '更早的一次', '更早的一次', 0, 5),"
                "('r-other', 'local', '', '', 'success', '别的视频', '别的视频', 0, 1);");
    // An empty record or video is left out of the JSON altogether instead of being saved as an
    // empty string.
    auto save = [&](const char* step, const char* record, const char* url, const char* text, const fs::path& video) {
        Json input = { { "sourceType", "url" }, { "sourceUrl", url } };
        if (*record)
            input["extractRecordId"] = record;
        Json output = { { "text", text } };
        if (!video.empty())
            output["downloadedVideoPath"] = video.string();
        reply("save_copy_extract_history_local", { { "input", { { "workflowId", std::string("w-") + step }, { "stepId", step }, { "sourceType", "url" },
                                                              { "sourceUrl", url }, { "inputJson", input }, { "outputJson", output } } } });
    };
    save("s-a", "r-a", "https://v/1", "第一次", first);
    save("s-b", "r-b", "https://v/1", "第二次", second);
    // A step saved before steps named their record.
    save("s-old", "", "https://v/2", "更早的一次", {});

    auto listed = reply("list_copy_extract_history_local", Json::object());
    ASSERT_EQ(listed.size(), 3u);
    std::map<std::string, std::string> videos;
    for (auto& entry : listed)
        videos[entry["id"].get<std::string>()] = entry["downloadedVideoPath"].get<std::string>();
    // Going by URL alone would give both steps the video of r-b, the newer record; extractRecordId
    // ties each to its own.
    EXPECT_EQ(videos["s-a"], first.string());
    EXPECT_EQ(videos["s-b"], second.string());

    auto removed = reply("delete_copy_extract_history_local", { { "ids", { "s-a", "s-b", "s-old" } } });
    // The count covers the steps, not the records removed with them. r-old goes too, although
    // s-old names no record; the two share URL and text.
    EXPECT_EQ(removed["deleted"], 3);
    // Only the record of a run without a step is left, and listed.
    EXPECT_EQ(run_sql(db, "SELECT id FROM video_copy_extract_records"), "r-other\n");
    auto left = reply("list_copy_extract_history_local", Json::object());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], "r-other");
}

TEST(CopyExtractHistory, DeleteRemovesRowsAndOnlyOwnFiles)
{
    ScopedHome home;
    auto scratch = home.temp_dir() / "vorlane-temp" / "voice_agent";
    auto media = home.data_dir() / "generated-videos";
    fs::create_directories(scratch);
    fs::create_directories(media);
    auto video = scratch / "dl.mp4";
    auto step_audio = scratch / "step.mp3";
    auto legacy_audio = media / "legacy.mp3";
    auto outside = home.root() / "outside.mp3";
    for (auto& file : { video, step_audio, legacy_audio, outside })
        write_file(file, "x");
    fs::create_directories(scratch / "a-folder.mp4");

    Json input_json = { { "downloadedVideoPath", video.string() }, { "audioPath", "file://" + step_audio.string() } };
    // The same two files as above in another spelling, with blanks around one and a plain path
    // instead of a URL for the other, so each must be counted once.
    Json output_json = { { "downloadedVideoPath", " " + video.string() + " " }, { "audioPath", step_audio.string() } };
    auto saved = call_all({
        { "save_copy_extract_history_local", { { "input", { { "workflowId", "w" }, { "stepId", "s1" }, { "inputJson", input_json }, { "outputJson", output_json } } } } },
        { "save_copy_extract_history_local", { { "input", { { "workflowId", "w" }, { "stepId", "s2" }, { "inputJson", { { "audioPath", outside.string() }, { "downloadedVideoPath", (scratch / "a-folder.mp4").string() } } } } } } },
        { "save_copy_extract_history_local", { { "input", { { "workflowId", "w3" }, { "stepId", "s3" } } } } },
    });
    auto db = library_db_path(home);
    // One path that does not exist and one file in the media folder, reached through a record, not
    // a step.
    run_sql(db, "INSERT INTO video_copy_extract_records (id, downloadedVideoPath, audioPath) VALUES ('r1', '/gone.mp4', '" + legacy_audio.string() + "')");

    auto outcomes = call_all({
        { "delete_copy_extract_history_local", { { "ids", { " " } }, { "deleteFiles", true } } },
        { "delete_copy_extract_history_local", { { "ids", { "s3" } } } },
        { "delete_copy_extract_history_local", { { "ids", { "s1", "s2", "r1", "s1" } }, { "deleteFiles", true } } },
    });
    EXPECT_EQ(outcomes[0].value, Json({ { "success", true }, { "deleted", 0 }, { "matchedFiles", 0 }, { "deletedFiles", 0 }, { "fileErrors", Json::array() } }));
    // deleteFiles is left out and counts as off. With nothing skipped, the reply has no
    // skippedFiles key.
    EXPECT_EQ(outcomes[1].value, Json({ { "success", true }, { "deleted", 1 }, { "matchedFiles", 0 }, { "deletedFiles", 0 }, { "fileErrors", Json::array() } }));
    auto& removed = outcomes[2].value;
    // s1, s2 and r1; the second s1 adds nothing. The three matched files are the video, the step's
    // audio and the record's audio: the missing path, the folder and the outside file are not
    // among them.
    EXPECT_EQ(removed["deleted"], 3);
    EXPECT_EQ(removed["matchedFiles"], 3);
    EXPECT_EQ(removed["deletedFiles"], 3);
    EXPECT_EQ(removed["fileErrors"], Json::array());
    // A file outside the media and scratch folders is named but never removed.
    EXPECT_EQ(removed["skippedFiles"], Json::array({ outside.string() }));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(video) || fs::exists(step_audio) || fs::exists(legacy_audio));
    EXPECT_TRUE(fs::is_directory(scratch / "a-folder.mp4"));
    EXPECT_EQ(run_sql(db, "SELECT COUNT(*) FROM workflow_steps; SELECT COUNT(*) FROM workflow_histories; SELECT COUNT(*) FROM video_copy_extract_records"),
        "0\n0\n0\n");
}
