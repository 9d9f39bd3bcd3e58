/*
 * Runs the task commands against a task database and checks the record each one returns, the rows
 * it leaves behind and the events it sends. The fixture's helpers pass a command name and JSON
 * arguments to the command table and turn the reply into a value or an error text. The tests then
 * read the record back through other commands or straight through SQL, and drain the event queue
 * to compare names and payloads. Because that queue collects across calls, a test has to empty it
 * before the step whose events it wants to count. The last tests cover parallel writers, a run
 * through the invoke helper and a database that refuses event rows.
 */
#include <commands/tasks.h>
#include <gtest/gtest.h>
#include <support/app_fixture.h>
#include <support/test_env.h>
#include <tasks/task_database.h>
#include <sstream>
#include <thread>

using namespace vorlane;
using vorlane::testing::ScopedHome;
using vorlane::testing::TestApp;

namespace {

// The order of the members matters: home is constructed before app and destroyed after it, so the
// app lives entirely within the scoped home.
struct TaskCommands : ::testing::Test {
    ScopedHome home;
    TestApp app;

    // Hands back the raw result, error included; ok and failure build on it and add the
    // expectation.
    Result<Json> call(std::string_view name, Json args) { return app.call(task_commands(), name, std::move(args)); }
    // For calls that must succeed. A failure is recorded with the command's message but does not
    // stop the test; the caller then gets a null Json. The streamed text is evaluated only when
    // the expectation fails, so error() is not touched on a good reply.
    Json ok(std::string_view name, Json args)
    {
        auto reply = call(name, std::move(args));
        EXPECT_FALSE(reply.is_error()) << name << ": " << reply.error().message;
        return reply.is_error() ? Json() : reply.value();
    }
    // The mirror of ok: the command must fail, and its message comes back for an exact comparison.
    // An unexpected success yields an empty string, so a comparison with a real message fails as
    // well.
    std::string failure(std::string_view name, Json args)
    {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.is_error()) << name << " succeeded: " << reply.value().dump();
        return reply.is_error() ? reply.error().message : "";
    }
    // Makes a task and drops the events of its creation, so a test that starts here counts its own
    // events from zero. The log row written at creation stays, which is why later log counts start
    // at 1. If the creation fails, get throws on the null id and ends the test.
    std::string create(const std::string& biz = "VoiceAgentFlow")
    {
        auto id = ok("task_create", { { "input", { { "biz", biz } } } })["id"].get<std::string>();
        app.events.take();
        return id;
    }
    // Opens a new connection on each call, apart from those the commands use, so tests can look at
    // or prepare the stored rows without going through a command.
    sqlite::Database db() { return open_task_database(app.handle).release_value(); }
};

}

// One task walked through its life; each step lists what the stored record
// must show afterwards and the events it sends, in order.
TEST_F(TaskCommands, LifeCycleTransitionsAndTheirEvents)
{
    // The input covers three normalizations at once: a padded biz is trimmed, a blank title
    // becomes null, and the keys of inputJson are given out of order for the check of the stored
    // text further down.
    auto created = ok("task_create",
        { { "input", { { "biz", "  VoiceAgentFlow " }, { "title", "  " }, { "inputJson", Json::parse(R"({"b": 1, "a": 2})") } } } });
    EXPECT_EQ(app.events.take_names(), std::vector<std::string> { "task://created" });
    auto id = created["id"].get<std::string>();
    EXPECT_EQ(created["biz"], "VoiceAgentFlow");
    EXPECT_EQ(created["status"], "pending");
    EXPECT_TRUE(created["title"].is_null());
    EXPECT_EQ(created["createdAt"], created["updatedAt"]);

    // One row of the walk: the command to run, the exact event names it must send (an empty list
    // means none), and a check that gets the new record and the one from the step before.
    struct Step {
        const char* command;
        Json args;
        std::vector<std::string> events;
        std::function<void(const Json& record, const Json& before)> check;
    };
    // Adds the task id and wraps the fields in the "input" object that task_update_status expects;
    // task_cancel and task_retry take their arguments at the top level instead.
    auto update = [&](Json fields) {
        fields["taskId"] = id;
        return Json { { "input", fields } };
    };
    // The order is part of the test, since each step starts from the row the last one left.
    // Progress 40, set by the third step, is what the fourth still shows and what the failed event
    // logs. Near the end, "paused" takes the task out of "canceled"; without it the last cancel
    // would find a finished task and change nothing.
    Step steps[] = {
        { "task_update_status", update({ { "status", "  running  " }, { "progress", 150 }, { "currentStep", "tts" } }), { "task://status" },
            [](const Json& r, const Json&) {
                EXPECT_EQ(r["status"], "running");
                // Progress is clamped to 0..100: 150 is stored as 100 here, and -3 as 0 in the
                // next step.
                EXPECT_EQ(r["progress"], 100);
                EXPECT_EQ(r["currentStep"], "tts");
                EXPECT_TRUE(r["startedAt"].is_number());
            } },
        { "task_update_status", update({ { "status", "running" }, { "progress", -3 }, { "statusMsg", "half" } }), { "task://status" },
            [](const Json& r, const Json& b) {
                EXPECT_EQ(r["progress"], 0);
                EXPECT_EQ(r["startedAt"], b["startedAt"]) << "a second running keeps the first start";
                EXPECT_EQ(r["statusMsg"], "half");
            } },
        { "task_update_status", update({ { "status", "running" }, { "statusMsg", "  " }, { "resultJson", nullptr }, { "progress", 40 } }),
            { "task://status" },
            [](const Json& r, const Json& b) {
                // The same update also sends a null resultJson and no currentStep; a field left
                // out keeps its stored value, as the next line shows for the step name.
                EXPECT_EQ(r["statusMsg"], "half") << "a blank message keeps the stored one";
                EXPECT_EQ(r["currentStep"], "tts");
                EXPECT_EQ(r["progress"], 40);
            } },
        { "task_update_status", update({ { "status", "running" } }), { "task://status" },
            [](const Json& r, const Json&) { EXPECT_EQ(r["progress"], 40) << "no progress keeps the stored one"; } },
        { "task_update_status", update({ { "status", "failed" }, { "errorJson", { { "message", "boom" } } } }), { "task://status", "task://failed" },
            [](const Json& r, const Json&) {
                EXPECT_EQ(r["status"], "failed");
                EXPECT_TRUE(r["endedAt"].is_number());
                EXPECT_EQ(r["errorJson"]["message"], "boom");
            } },
        { "task_update_status", update({ { "status", "running" } }), { "task://status" },
            [](const Json& r, const Json& b) {
                // Going back to running clears neither timestamp, so a running task can carry an
                // end time from an earlier failure.
                EXPECT_EQ(r["endedAt"], b["endedAt"]) << "running keeps the old end";
                EXPECT_EQ(r["startedAt"], b["startedAt"]);
            } },
        { "task_update_status", update({ { "status", "success" }, { "resultJson", { { "url", "file:///x.mp4" } } } }),
            { "task://status", "task://success" },
            [](const Json& r, const Json& b) {
                EXPECT_EQ(r["status"], "success");
                // Finishing again sets the end time anew. The comparison allows equality because
                // both finishes can fall on the same clock value.
                EXPECT_GE(r["endedAt"].get<int64_t>(), b["endedAt"].get<int64_t>());
            } },
        { "task_cancel", { { "taskId", id } }, {}, [](const Json& r, const Json& b) { EXPECT_EQ(r, b) << "a finished task is not canceled"; } },
        { "task_retry", { { "taskId", id } }, { "task://status", "task://retry" },
            [](const Json& r, const Json&) {
                EXPECT_EQ(r["status"], "pending");
                // A retry puts the run's own fields back to their starting state and counts itself
                // in retryCount, while the earlier result is kept.
                EXPECT_EQ(r["progress"], 0);
                EXPECT_EQ(r["retryCount"], 1);
                EXPECT_TRUE(r["currentStep"].is_null());
                EXPECT_TRUE(r["errorJson"].is_null());
                EXPECT_TRUE(r["startedAt"].is_null());
                EXPECT_TRUE(r["endedAt"].is_null());
                EXPECT_EQ(r["statusMsg"], "等待重新执行");
                EXPECT_EQ(r["resultJson"]["url"], "file:///x.mp4") << "the result stays";
            } },
        { "task_retry", { { "taskId", id } }, {}, [](const Json& r, const Json& b) { EXPECT_EQ(r, b) << "a pending task is not retried"; } },
        { "task_cancel", { { "taskId", id } }, { "task://status", "task://canceled" },
            [](const Json& r, const Json&) {
                EXPECT_EQ(r["status"], "canceled");
                // The text used when the caller gives no statusMsg; the last step passes its own
                // and finds that one stored.
                EXPECT_EQ(r["statusMsg"], "任务已停止");
                EXPECT_TRUE(r["endedAt"].is_number());
            } },
        { "task_cancel", { { "taskId", id }, { "statusMsg", "again" } }, {}, [](const Json& r, const Json& b) { EXPECT_EQ(r, b); } },
        { "task_update_status", update({ { "status", "canceled" } }), { "task://status" },
            [](const Json& r, const Json&) { EXPECT_EQ(r["status"], "canceled"); } },
        { "task_update_status", update({ { "status", "paused" } }), { "task://status" }, [](const Json& r, const Json&) {} },
        { "task_cancel", { { "taskId", id }, { "statusMsg", "用户停止任务" } }, { "task://status", "task://canceled" },
            [](const Json& r, const Json&) { EXPECT_EQ(r["statusMsg"], "用户停止任务"); } },
    };
    // The first step is compared with the record as created; after that, before moves on at the
    // end of each round.
    Json before = created;
    for (auto& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
        auto record = ok(step.command, step.args);
        // Taking the events empties the queue, so each round sees just those of its own command.
        auto events = app.events.take();
        std::vector<std::string> names;
        for (auto& [name, payload] : events) {
            names.push_back(name);
            EXPECT_EQ(payload, record) << "every record event carries the stored record";
        }
        EXPECT_EQ(names, step.events);
        step.check(record, before);
        // Reading the task again proves that the returned record is what was stored, not merely
        // what the command worked out in memory.
        EXPECT_EQ(ok("task_get", { { "taskId", id } }), record);
        before = record;
    }

    // The log of the walk: one row per write, with the level and data of its command.
    auto log = ok("task_list_events", { { "taskId", id } });
    // The creation and the twelve steps that write give 13 rows. The two refused cancels and the
    // refused retry add none, so log indexes run behind step positions once the first of them has
    // passed.
    ASSERT_EQ(log.size(), 13u);
    EXPECT_EQ(log[0]["message"], "任务已创建");
    EXPECT_EQ(log[0]["dataJson"], Json::parse(R"({"status":"pending"})"));
    // Row 3 belongs to the update with the blank message: the task keeps "half", but the event
    // logs null because that call brought no text of its own.
    EXPECT_EQ(log[3]["message"], nullptr);
    EXPECT_EQ(log[5]["level"], "error");
    // The failing update sent no progress, so the 40 here comes from the stored row.
    EXPECT_EQ(log[5]["dataJson"].dump(), R"({"newStatus":"failed","oldStatus":"running","progress":40})");
    EXPECT_EQ(log[8]["dataJson"].dump(), R"({"newStatus":"pending","oldStatus":"success","retryCount":1})");
    EXPECT_EQ(log[8]["message"], "任务已重新加入队列");
    EXPECT_EQ(log[9]["level"], "warn");
    EXPECT_EQ(log[9]["dataJson"].dump(), R"({"newStatus":"canceled","oldStatus":"pending"})");

    // Input JSON is stored compact with sorted keys.
    auto raw = db().query("SELECT input_json FROM tasks WHERE id = ?", { id }).release_value();
    EXPECT_EQ(sqlite::as_text(raw[0][0]), R"({"a":2,"b":1})");

    EXPECT_TRUE(ok("task_delete", { { "taskId", id } }).is_null());
    auto deleted = app.events.take();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].first, "task://deleted");
    // With the record gone, the event carries only the id.
    EXPECT_EQ(deleted[0].second, Json({ { "taskId", id } }));
    // Deleting a task takes its log with it. A second delete is an error and sends no event,
    // unlike a repeated cancel, which succeeds without doing anything.
    EXPECT_EQ(ok("task_list_events", { { "taskId", id } }), Json::array());
    EXPECT_EQ(failure("task_delete", { { "taskId", id } }), "Task not found: " + id);
    EXPECT_TRUE(app.events.take().empty());
}

TEST_F(TaskCommands, RefusalsHappenBeforeAnyWrite)
{
    // A real task is needed so that the bad status and bad progress cases fail on their own
    // argument and not on an unknown id.
    auto id = create();
    // The cases also fix the order and strictness of the checks. A blank artifact kind is reported
    // before the unknown task, the ideographic space U+3000 counts as blank, status names are
    // case-sensitive, and a task id is not trimmed, so a leading space makes it unknown.
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    } cases[] = {
        { "task_create", { { "input", { { "biz", " \u3000 " } } } }, "Task biz cannot be empty" },
        { "task_update_status", { { "input", { { "taskId", id }, { "status", "   " } } } }, "Task status cannot be empty" },
        { "task_update_status", { { "input", { { "taskId", id }, { "status", "Running" } } } }, "Unsupported task status: Running" },
        { "task_update_status", { { "input", { { "taskId", "nope" }, { "status", "running" } } } }, "Task not found: nope" },
        { "task_update_status", { { "input", { { "taskId", id }, { "status", "running" }, { "progress", 1.5 } } } },
            "invalid args `input` for command `task_update_status`: invalid type: floating point `1.5`, expected i64" },
        { "task_update_status", { { "input", { { "status", "running" } } } },
            "invalid args `input` for command `task_update_status`: missing field `taskId`" },
        { "task_create", { { "input", "x" } }, "invalid args `input` for command `task_create`: invalid type: string \"x\", expected struct CreateTaskInput" },
        { "task_cancel", { { "taskId", " " + id } }, "Task not found:  " + id },
        { "task_retry", { { "taskId", "nope" } }, "Task not found: nope" },
        { "task_add_artifact", { { "input", { { "taskId", "nope" }, { "kind", "  " } } } }, "Artifact kind cannot be empty" },
        { "task_add_artifact", { { "input", { { "taskId", "nope" }, { "kind", "video" } } } }, "Task not found: nope" },
        { "task_add_event", { { "input", { { "taskId", "nope" }, { "level", "info" } } } }, "Task not found: nope" },
        { "task_list", { { "limit", 2.5 } }, "invalid args `limit` for command `task_list`: invalid type: floating point `2.5`, expected i64" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(failure(c.command, c.args), c.expected);
    }
    EXPECT_TRUE(app.events.take().empty()) << "a failing command sends nothing";
    // The one row is from the creation; no refused command added to the log.
    EXPECT_EQ(ok("task_list_events", { { "taskId", id } }).size(), 1u);
    // Reading an unknown task is no error: the record is null and the list of events empty.
    EXPECT_TRUE(ok("task_get", { { "taskId", "nope" } }).is_null());
    EXPECT_EQ(ok("task_list_events", { { "taskId", "nope" } }), Json::array());
}

TEST_F(TaskCommands, ListFiltersLimitsAndOrder)
{
    // Rows go in by SQL to control created_at: row i gets 1000 + i, so no two tie and newest first
    // means t204 down to t0. There are 205 of them so that the cap of 200 shows.
    auto database = db();
    ASSERT_FALSE(database.transaction([&]() -> Result<void> {
        for (int i = 0; i < 205; ++i) {
            TRY(database.execute("INSERT INTO tasks (id, biz, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                { "t" + std::to_string(i), i % 2 ? "A" : "B", i % 3 ? "pending" : "running", int64_t(1000 + i), int64_t(1000 + i) }));
        }
        return {};
    }).is_error());

    // Without a limit 50 rows come back, and a given limit is clamped to 1..200. The counts follow
    // from i = 0..204: 102 odd numbers are "A", 69 multiples of 3 are "running", and the 34 odd
    // multiples of 3 (3, 9, ... 201) are both. A blank biz means no filter, and an unknown status
    // matches nothing instead of failing.
    struct Case {
        Json args;
        size_t size;
        // Null where the list must be empty, so that the loop does not index into it.
        const char* first;
    } cases[] = {
        { Json::object(), 50, "t204" },
        { { { "limit", 0 } }, 1, "t204" },
        { { { "limit", -5 } }, 1, "t204" },
        { { { "limit", 1000 } }, 200, "t204" },
        { { { "biz", " A " }, { "limit", 1000 } }, 102, "t203" },
        { { { "biz", "  " }, { "status", "running" }, { "limit", 1000 } }, 69, "t204" },
        { { { "biz", "A" }, { "status", "running" }, { "limit", 1000 } }, 34, "t201" },
        { { { "status", "Running" } }, 0, nullptr },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto list = ok("task_list", c.args);
        // An assertion, not an expectation, because the lines below index into the list and rely
        // on its size.
        ASSERT_EQ(list.size(), c.size);
        if (c.first) {
            EXPECT_EQ(list[0]["id"], c.first);
        }
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_GE(list[i - 1]["createdAt"].get<int64_t>(), list[i]["createdAt"].get<int64_t>());
    }
}

TEST_F(TaskCommands, ClearByBizAndEverything)
{
    create("A");
    auto kept = create("B");
    create("A");
    // The filter is trimmed before use, so " A " removes both "A" tasks, and the event reports the
    // trimmed name.
    EXPECT_EQ(ok("task_clear", { { "biz", " A " } }), 2);
    auto events = app.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "task://cleared");
    EXPECT_EQ(events[0].second, Json({ { "biz", "A" }, { "count", 2 } }));
    EXPECT_FALSE(ok("task_get", { { "taskId", kept } }).is_null());

    // Without a biz everything goes, here the one "B" task left. The second call removes nothing
    // and returns 0 but still sends its event, hence two events below.
    EXPECT_EQ(ok("task_clear", Json::object()), 1);
    EXPECT_EQ(ok("task_clear", Json::object()), 0);
    events = app.events.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second, Json({ { "biz", nullptr }, { "count", 0 } }));
    EXPECT_EQ(ok("task_list", Json::object()), Json::array());
}

TEST_F(TaskCommands, EventsAndArtifacts)
{
    auto id = create();
    auto event = ok("task_add_event", { { "input", { { "taskId", id }, { "level", "" }, { "message", " hi " }, { "dataJson", { { "z", 1 }, { "a", 0 } } } } } });
    // An empty level falls back to "info" and the message is trimmed.
    EXPECT_EQ(event["level"], "info");
    EXPECT_EQ(event["message"], "hi");
    EXPECT_EQ(event["dataJson"].dump(), R"({"a":0,"z":1})");
    EXPECT_EQ(event["taskId"], id);
    auto artifact = ok("task_add_artifact", { { "input", { { "taskId", id }, { "kind", " video " }, { "path", " /v.mp4 " }, { "url", "  " } } } });
    EXPECT_EQ(artifact["kind"], "video");
    EXPECT_EQ(artifact["path"], "/v.mp4");
    // A blank url is stored as null, as a blank title is, while the path is trimmed and kept.
    EXPECT_TRUE(artifact["url"].is_null());
    EXPECT_TRUE(artifact["metaJson"].is_null());
    auto sent = app.events.take();
    ASSERT_EQ(sent.size(), 2u);
    // Each event pairs the name with the very record the command returned, so the page gets the
    // same data as the caller.
    EXPECT_EQ(sent[0], std::make_pair(std::string("task://event"), event));
    EXPECT_EQ(sent[1], std::make_pair(std::string("task://artifact"), artifact));
    EXPECT_EQ(ok("task_list_artifacts", { { "taskId", id } }), Json::array({ artifact }));
    // The two rows are the creation and the added event; adding an artifact writes no log row.
    EXPECT_EQ(ok("task_list_events", { { "taskId", id } }).size(), 2u);

    ok("task_delete", { { "taskId", id } });
    EXPECT_EQ(ok("task_list_artifacts", { { "taskId", id } }), Json::array());
}

// Eight threads update one row at once: every update lands, none fails on a
// lock, and values written by one thread are never overwritten with stale
// ones by another thread's update that did not set them.
TEST_F(TaskCommands, ConcurrentUpdatesOfOneTaskLoseNothing)
{
    auto id = create();
    constexpr int threads = 8;
    constexpr int rounds = 25;
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each worker has its own app, so the threads share the stored task and not one app
            // object.
            TestApp local;
            for (int r = 1; r <= rounds; ++r) {
                Json input = { { "taskId", id }, { "status", "running" } };
                // Each field that is checked at the end has a single writer, so its last value is
                // certain: progress ends at 25 * 4 = 100 and currentStep at "step-25". The six
                // other threads race on statusMsg, whose final value is therefore not checked.
                if (t == 0)
                    input["progress"] = r * 4; // the only writer of progress: ends at 100
                else if (t == 1)
                    input["currentStep"] = "step-" + std::to_string(r);
                else
                    input["statusMsg"] = "msg-" + std::to_string(t) + "-" + std::to_string(r);
                auto reply = local.call(task_commands(), "task_update_status", { { "input", input } });
                if (reply.is_error()) {
                    // The vector is shared by all workers and needs the lock here; after the joins
                    // it is read without one.
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(reply.error().message);
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // front() is evaluated only if the expectation fails, so it is not called on an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    auto task = ok("task_get", { { "taskId", id } });
    EXPECT_EQ(task["progress"], 100);
    EXPECT_EQ(task["currentStep"], "step-25");
    // One row from the creation and 8 * 25 = 200 from the updates make 201; a lost update would
    // show up as a missing row.
    EXPECT_EQ(ok("task_list_events", { { "taskId", id } }).size(), 1u + threads * rounds);
    auto first_start = task["startedAt"];
    EXPECT_TRUE(first_start.is_number());
}

TEST(TaskInvoke, CreatePrintsTheRecordAndTheCreatedEvent)
{
    ScopedHome home;
    auto run = vorlane::testing::run_invoke({ "--events", "task_create", R"({"input":{"biz":"PublishDelivery","title":"发布"}})" });
    // Stops here on a failed run, since there would be no record on the standard output to parse.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto record = Json::parse(run.out);
    EXPECT_EQ(record["biz"], "PublishDelivery");
    EXPECT_EQ(record["title"], "发布");
    bool seen = false;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        // The error stream may hold other lines beside the events, so parsing runs without
        // exceptions and a line that is not JSON is skipped as discarded.
        auto event = Json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "task://created") {
            EXPECT_EQ(event["payload"], record);
            seen = true;
        }
    }
    EXPECT_TRUE(seen) << run.err;
}

// A command's row change and its event row are one write: when the event
// cannot be written, the task stays as it was (and a new task is not left
// behind without its first event).
TEST_F(TaskCommands, AFailedEventWriteLeavesTheTaskUnchanged)
{
    // The task has to exist before the trigger does, because the trigger also refuses the message
    // logged for a new task.
    auto id = create();
    ok("task_update_status", { { "input", { { "taskId", id }, { "status", "running" }, { "progress", 10 }, { "statusMsg", "before" } } } });
    // The trigger is part of the database schema, not temporary, so it also acts on the
    // connections the commands open. It matches on the message: "boom" is passed by the cases
    // below, and the other two are the fixed texts of retry and create. Other event rows still go
    // through.
    ASSERT_FALSE(db().execute_script("CREATE TRIGGER refuse_events BEFORE INSERT ON task_events WHEN NEW.message IN ('boom', '任务已重新加入队列', "
                                     "'任务已创建') BEGIN SELECT RAISE(ABORT, 'event refused'); END;")
                     .is_error());
    auto stored = ok("task_get", { { "taskId", id } });
    auto events = ok("task_list_events", { { "taskId", id } }).size();
    // Drops the events of the setup so that the final check sees only what was sent after the
    // trigger was in place.
    app.events.take();

    // Both cases pass "boom" as statusMsg, which becomes the message of the event row and so sets
    // off the trigger.
    struct Case {
        const char* name;
        Json args;
    } cases[] = {
        { "task_update_status", { { "input", { { "taskId", id }, { "status", "success" }, { "progress", 90 }, { "statusMsg", "boom" } } } } },
        { "task_cancel", { { "taskId", id }, { "statusMsg", "boom" } } },
    };
    for (auto& c : cases) {
        EXPECT_EQ(failure(c.name, c.args), "Failed to insert task event: event refused") << c.name;
        // Comparing the whole record shows that nothing of the refused write stayed: the task is
        // still running at progress 10 with the message "before", not at 90 with "boom".
        EXPECT_EQ(ok("task_get", { { "taskId", id } }), stored) << c.name;
    }
    // The retry needs a finished task, and the refused writes left this one running. This update
    // has no message, so its event passes the trigger and adds the one row counted below.
    ok("task_update_status", { { "input", { { "taskId", id }, { "status", "failed" } } } });
    stored = ok("task_get", { { "taskId", id } });
    events += 1;
    EXPECT_EQ(failure("task_retry", { { "taskId", id } }), "Failed to insert task event: event refused");
    EXPECT_EQ(ok("task_get", { { "taskId", id } }), stored);
    EXPECT_EQ(ok("task_list_events", { { "taskId", id } }).size(), events);

    EXPECT_EQ(failure("task_create", { { "input", { { "biz", "Other" } } } }), "Failed to insert task event: event refused");
    // The empty list shows that the new task's row was undone together with its refused event.
    EXPECT_EQ(ok("task_list", { { "biz", "Other" } }), Json::array());
    // No event reached the page for any refused write.
    auto names = app.events.take_names();
    // Both names come from the one update that went through, the move to "failed".
    EXPECT_EQ(names, (std::vector<std::string> { "task://status", "task://failed" }));
}
