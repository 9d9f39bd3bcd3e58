// Task registry benchmark (not a test): task_update_status throughput next to
// the sqlite3 program running the same statements on the same file (its
// start-up taken off, as the program's is not counted either) and next to
// SQLite's own interface running them in this process, prepared once,
// task_list latency over a database of 100,000 tasks without and with
// filters, and the cancel latency of a running tool, through the command
// bodies themselves (each call opens the database as in the app).
//
//     build/bin/task-bench [rows]       (default 100000)
//
// Runs in a fresh temporary home; prints its figures and removes the home.

#include <algorithm>
#include <chrono>
#include <commands/tasks.h>
#include <commands/user/command_utils.h>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sqlite3.h>
#include <tasks/task_database.h>
#include <thread>
#include <vector>

using namespace vorlane;
using clock_type = std::chrono::steady_clock;

namespace {

// Times the task commands by calling their bodies in this process against a database in a
// throwaway home, so the figures include argument passing, command lookup and whatever each body
// does. main points the environment at that home, fills the table in one transaction, then creates
// one more task, the target. The single-thread rounds and the one-task thread run both update that
// target. Updates, listing and cancelling are measured in turn, and each section prints its own
// figures. The fill has to come first, because the listing figures depend on its mix of kinds and
// statuses.
Result<Json> call(AppHandle& app, std::string_view name, Json args)
{
    // A linear search by name, repeated on every call and so part of each measured time. A name
    // that matches nothing comes back as an error result.
    for (auto& entry : task_commands()) {
        if (entry.name == name)
            return entry.body(app, CommandArgs(std::string(name), shell::Payload(std::move(args))));
    }
    return Error("no command");
}

// Read from the steady clock, so a change of the system time during a run cannot distort an
// interval.
double seconds_since(clock_type::time_point start) { return std::chrono::duration<double>(clock_type::now() - start).count(); }

// In the unit of the samples given to measure, which is milliseconds at both places that use it.
struct Latency {
    double p50 = 0, p95 = 0, max = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample: size() - 1 and back() have no meaning on an empty vector.
Latency measure(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // Picks an actual sample, without interpolating. With 200 samples p95 is index 190; with the
    // 20 cancel runs it is index 19, the last one, so p95 and max are equal there. The min keeps q
    // = 1 inside the vector.
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    return { at(0.5), at(0.95), samples.back() };
}

}

int main(int argc, char** argv)
{
    // atoi turns text that is not a number into 0; the table then starts empty and holds only the
    // tasks created later.
    int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    // mkdtemp replaces the X's in this array and returns a pointer to it, so home stays valid only
    // as long as pattern does.
    char pattern[] = "/tmp/task-bench-XXXXXX";
    auto* home = ::mkdtemp(pattern);
    if (!home)
        return 1;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    ::setenv("TMPDIR", home, 1);
    // The environment is set before anything opens the database: db_path further down expects the
    // file under this XDG_DATA_HOME.
    AppHandle app;

    // Fill: the tasks of four kinds in one transaction (setup, not measured).
    {
        auto db = open_task_database(app).release_value();
        const char* kinds[] = { "VoiceAgentFlow", "PublishDelivery", "one_sentence_export", "Other" };
        const char* statuses[] = { "pending", "running", "success", "failed" };
        // One transaction for all rows avoids a commit per insert. TRY leaves the lambda with the
        // first error, which is then reported through filled.
        auto filled = db.transaction([&]() -> Result<void> {
            for (int i = 0; i < rows; ++i) {
                // The kind changes with every row and the status with every fourth, so all 16
                // pairs occur: row 5 is a running PublishDelivery, row 9 a successful one. At
                // 100,000 rows each pair has 6,250 tasks. The timestamps rise by 1 ms per row, so
                // no two filled rows tie on them.
                TRY(db.execute("INSERT INTO tasks (id, biz, title, status, progress, input_json, retry_count, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, 0, ?, 0, ?, ?)",
                    { new_uuid_v4(), kinds[i % 4], "task " + std::to_string(i), statuses[(i / 4) % 4],
                        std::string(R"({"script":"一段口播文案","voice":"v1"})"), int64_t(1'700'000'000'000 + i), int64_t(1'700'000'000'000 + i) }));
            }
            return {};
        });
        if (filled.is_error()) {
            std::fprintf(stderr, "fill failed: %s\n", filled.error().message.c_str());
            return 1;
        }
        // The fill's log goes into the file now, so that no measured run pays for it.
        (void)db.query("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // Created after the fill, hence the rows + 1 in the printed totals.
    auto target = call(app, "task_create", { { "input", { { "biz", "VoiceAgentFlow" } } } }).release_value()["id"].get<std::string>();
    std::printf("task registry benchmark, %d rows in database.db\n", rows + 1);

    // task_update_status, one thread, next to the sqlite3 program running the
    // same statements (one transaction per update, as the command writes them)
    // on the same file; four interleaved rounds, medians, as the machine is shared.
    {
        // The round count must stay even, because the median below averages the two middle values.
        const int count = 1000, rounds = 4;
        auto db_path = std::string(home) + "/data/com.vorlaneai.app/database.db";
        auto script_path = std::string(home) + "/updates.sql";
        // The program's connections are open already; the sqlite3 program's
        // start-up, opening and schema read are taken off by an empty run that
        // opens the same file with the same settings (best of three).
        auto write_script = [&](const char* settings, int updates) {
            // The shell's .output line throws the result rows away, so printing them costs no
            // terminal or file output. The SELECT from tasks makes even a script with no updates
            // open the file and read the schema, which is the cost to be subtracted.
            std::FILE* script = std::fopen(script_path.c_str(), "w");
            std::fprintf(script, ".output /dev/null\nPRAGMA foreign_keys = ON;\n%sSELECT id FROM tasks LIMIT 1;\n", settings);
            for (int i = 0; i < updates; ++i) {
                // The time bases differ: 1.7e12 for the fill, 1.8e12 here and 1.9e12 for the
                // in-process run.
                long long now = 1'800'000'000'000LL + i;
                // The arguments follow the placeholders strictly: columns and id for the first
                // SELECT, progress, three times and id for the UPDATE, id, progress and time for
                // the event, then columns and id again. Progress i % 101 runs from 0 to 100 and
                // starts over, so update 101 writes 0. The NULLs inside COALESCE keep the stored
                // values, and CASE WHEN 0 leaves ended_at alone.
                std::fprintf(script,
                    "BEGIN IMMEDIATE;\nSELECT %s FROM tasks WHERE id = '%s';\n"
                    "UPDATE tasks SET status = 'running', progress = MAX(0, MIN(100, COALESCE(%d, progress, 0))), current_step = "
                    "COALESCE(NULL, current_step), status_msg = COALESCE('step', status_msg), result_json = COALESCE(NULL, result_json), "
                    "raw_result_json = COALESCE(NULL, raw_result_json), error_json = COALESCE(NULL, error_json), external_task_id = "
                    "COALESCE(NULL, external_task_id), artifact_dir = COALESCE(NULL, artifact_dir), started_at = CASE WHEN 'running' = "
                    "'running' AND started_at IS NULL THEN %lld ELSE started_at END, ended_at = CASE WHEN 0 THEN %lld ELSE ended_at END, "
                    "updated_at = %lld WHERE id = '%s' RETURNING progress;\n"
                    "INSERT INTO task_events (task_id, level, message, data_json, created_at) VALUES ('%s', 'info', 'step', "
                    "'{\"newStatus\":\"running\",\"oldStatus\":\"running\",\"progress\":%d}', %lld);\n"
                    "SELECT %s FROM tasks WHERE id = '%s';\nCOMMIT;\n",
                    task_columns, target.c_str(), i % 101, now, now, now, target.c_str(), target.c_str(), i % 101, now, task_columns,
                    target.c_str());
            }
            std::fclose(script);
        };
        // The script is written before the clock starts; the shell and the sqlite3 process it
        // launches are inside the measured time.
        auto sqlite3_seconds = [&](const char* settings, int updates) {
            write_script(settings, updates);
            auto start = clock_type::now();
            if (std::system(("sqlite3 '" + db_path + "' < '" + script_path + "'").c_str()) != 0)
                std::fprintf(stderr, "sqlite3 failed\n");
            return seconds_since(start);
        };
        auto run_sqlite3 = [&](const char* settings) {
            // The fastest empty run is the least inflated by other load. If it takes 0.05 s and
            // the 1,000 updates take 0.30 s, the result is 1000 / 0.25 = 4,000 rows/s. The floor
            // of 1e-9 prevents a zero or negative divisor when noise makes the difference vanish.
            double empty = std::min({ sqlite3_seconds(settings, 0), sqlite3_seconds(settings, 0), sqlite3_seconds(settings, 0) });
            return count / std::max(1e-9, sqlite3_seconds(settings, count) - empty);
        };
        // The same statements once more through SQLite's own interface in this
        // process, each prepared once: what the command costs at the least.
        sqlite3* direct = nullptr;
        sqlite3_open_v2(db_path.c_str(), &direct, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to 30 s for a lock held by another connection instead of failing at once with a
        // busy error.
        sqlite3_busy_timeout(direct, 30000);
        sqlite3_exec(direct, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        auto prepare = [&](const std::string& sql) {
            sqlite3_stmt* statement = nullptr;
            // The persistent flag tells SQLite that the statement will be kept and reused many
            // times. After a failure the pointer stays null, which sqlite3_finalize accepts.
            if (sqlite3_prepare_v3(direct, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
                std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(direct));
            return statement;
        };
        auto* begin = prepare("BEGIN IMMEDIATE");
        auto* commit = prepare("COMMIT");
        auto* select = prepare(std::string("SELECT ") + task_columns + " FROM tasks WHERE id = ?1");
        auto* update = prepare(task_update_statement);
        auto* event = prepare("INSERT INTO task_events (task_id, level, message, data_json, created_at) VALUES (?, ?, ?, ?, ?)");
        // Steps until SQLite returns something other than a row, which covers both completion and
        // an error.
        auto run = [](sqlite3_stmt* statement) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // Every column read as the program reads a row.
                for (int column = 0; column < sqlite3_column_count(statement); ++column)
                    if (sqlite3_column_type(statement, column) == SQLITE_TEXT)
                        std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)), sqlite3_column_bytes(statement, column));
            }
            // A statement must be reset before it can be bound and run again. Clearing the
            // bindings as well turns every parameter back to NULL, so no value leaks into the next
            // use.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        };
        auto text = [](sqlite3_stmt* statement, int index, const std::string& value) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes. That is needed because callers pass
            // literals, whose temporary std::string is gone before the statement runs.
            sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        };
        auto direct_updates = [&] {
            auto start = clock_type::now();
            for (int i = 0; i < count; ++i) {
                long long now = 1'900'000'000'000LL + i;
                run(begin);
                text(select, 1, target);
                run(select);
                // The indices belong to the parameters of task_update_statement and must change
                // along with it. 3 and 5 to 9 stay unbound and therefore NULL; 11 is the 0 that
                // takes the place of the script's CASE WHEN 0.
                text(update, 1, "running");
                sqlite3_bind_int64(update, 2, i % 101);
                text(update, 4, "step");
                sqlite3_bind_int64(update, 10, now);
                sqlite3_bind_int64(update, 11, 0);
                text(update, 12, target);
                run(update);
                text(event, 1, target);
                text(event, 2, "info");
                text(event, 3, "step");
                text(event, 4, R"({"newStatus":"running","oldStatus":"running","progress":)" + std::to_string(i % 101) + "}");
                sqlite3_bind_int64(event, 5, now);
                run(event);
                text(select, 1, target);
                run(select);
                run(commit);
            }
            return count / seconds_since(start);
        };
        std::vector<double> program, cli_default, cli_normal, direct_normal;
        // The program goes first in each round, so the target has already been updated to running
        // when the other sides write events with running as the old status.
        for (int round = 0; round < rounds; ++round) {
            auto start = clock_type::now();
            for (int i = 0; i < count; ++i) {
                auto done = call(app, "task_update_status",
                    { { "input", { { "taskId", target }, { "status", "running" }, { "progress", i % 101 }, { "statusMsg", "step" } } } });
                if (done.is_error()) {
                    std::fprintf(stderr, "update failed: %s\n", done.error().message.c_str());
                    return 1;
                }
            }
            program.push_back(count / seconds_since(start));
            cli_default.push_back(run_sqlite3(""));
            cli_normal.push_back(run_sqlite3("PRAGMA synchronous = NORMAL;\n"));
            direct_normal.push_back(direct_updates());
        }
        // All statements are finalized before the close, since sqlite3_close refuses a connection
        // that still has some.
        for (auto* statement : { begin, commit, select, update, event })
            sqlite3_finalize(statement);
        sqlite3_close(direct);
        // Mean of the two middle values, right for an even count only: with four rounds, the
        // values at indices 1 and 2 after sorting.
        auto median = [](std::vector<double> v) { std::sort(v.begin(), v.end()); return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2; };
        std::printf("task_update_status, 1 thread:                  %8.0f rows/s (median of %d rounds of %d)\n", median(program), rounds, count);
        std::printf("  sqlite3, same statements, synchronous NORMAL: %8.0f rows/s (the program's setting)\n", median(cli_normal));
        std::printf("  sqlite3, same statements, its default FULL:   %8.0f rows/s\n", median(cli_default));
        // Dividing the rates this way round gives the ratio of times per row: 8,000 direct against
        // 4,000 through the command prints 2.00 x.
        std::printf("  SQLite in process, same statements prepared once, NORMAL: %8.0f rows/s (the program takes %.2f x its time per row)\n",
            median(direct_normal), median(direct_normal) / median(program));
    }
    // task_update_status, eight threads on distinct tasks and on one task.
    for (bool same : { false, true }) {
        const int threads = 8, each = 250;
        std::vector<std::string> ids;
        // In the one-task case all eight entries are the same id, so the threads contend for one
        // row; otherwise each thread gets a newly created task.
        for (int t = 0; t < threads; ++t)
            ids.push_back(same ? target : call(app, "task_create", { { "input", { { "biz", "bench" } } } }).release_value()["id"].get<std::string>());
        // Atomic because all the workers increment it.
        std::atomic<int> failures = 0;
        auto start = clock_type::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value, as the loop changes it while the threads run. The rest is
            // captured by reference and outlives the workers, which are joined below.
            workers.emplace_back([&, t] {
                AppHandle local;
                for (int i = 0; i < each; ++i) {
                    if (call(local, "task_update_status", { { "input", { { "taskId", ids[t] }, { "status", "running" }, { "progress", i % 101 } } } }).is_error())
                        ++failures;
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
        std::printf("task_update_status, 8 threads, %s: %8.0f rows/s (%d updates, %d failed)\n", same ? "one task  " : "8 tasks   ",
            threads * each / seconds_since(start), threads * each, failures.load());
    }

    // task_list latency.
    struct ListCase {
        // The order of the cases matters: the ratio printed after the loop takes medians 0 and 3,
        // no filter and status filter, both at the default limit.
        const char* name;
        Json args;
    } cases[] = {
        { "no filter, default 50", Json::object() },
        { "no filter, limit 200", { { "limit", 200 } } },
        { "biz filter, limit 8", { { "biz", "VoiceAgentFlow" }, { "limit", 8 } } },
        { "status filter, default 50", { { "status", "failed" } } },
        { "biz + status, limit 200", { { "biz", "PublishDelivery" }, { "status", "success" }, { "limit", 200 } } },
    };
    std::vector<double> medians;
    for (auto& c : cases) {
        std::vector<double> samples;
        size_t size = 0;
        for (int i = 0; i < 200; ++i) {
            auto start = clock_type::now();
            auto list = call(app, "task_list", c.args);
            samples.push_back(seconds_since(start) * 1000);
            // Holds the row count of the last call, or 0 if that one failed.
            size = list.is_error() ? 0 : list.value().size();
        }
        auto latency = measure(samples);
        medians.push_back(latency.p50);
        std::printf("task_list %-27s %3zu rows: p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", c.name, size, latency.p50, latency.p95, latency.max);
    }
    std::printf("task_list of 50 at %d tasks, no filter / status filter: %.2f x\n", rows + 1, medians[0] / medians[3]);
    // Cancel latency: from task_cancel's reply to the runner's return, with a
    // child that started a grandchild (the whole group is killed and reaped).
    {
        std::vector<double> samples;
        for (int i = 0; i < 20; ++i) {
            auto id = call(app, "task_create", { { "input", { { "biz", "bench" } } } }).release_value()["id"].get<std::string>();
            auto command = hidden_command("/bin/sh");
            // The shell puts sleep in the background and waits for it, so a kill that reached only
            // the shell would leave the sleep running.
            command.arguments = { "-c", "sleep 30 & echo started; wait" };
            // command and id are captured by reference; both outlive the task, because run.get()
            // waits for it within the same iteration.
            auto run = std::async(std::launch::async, [&] { return run_cancellable_child(app, std::move(command), id); });
            // Waits 50, 87, 124 or 161 ms, so the child has time to start and the cancel does not
            // land at the same moment each time.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * (i % 4)));
            (void)call(app, "task_cancel", { { "taskId", id } });
            // Whatever the runner finishes before task_cancel replies is not counted, so a sample
            // can be close to zero.
            auto start = clock_type::now();
            (void)run.get();
            samples.push_back(seconds_since(start) * 1000);
        }
        auto latency = measure(samples);
        std::printf("cancel to stopped tree (20 runs): p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms\n", latency.p50, latency.p95, latency.max);
    }
    std::filesystem::remove_all(home);
    return 0;
}
