#include "store_crash_trials.h"

#include "test_env.h"
#include <base/json.h>
#include <base/sqlite.h>
#include <fmt/format.h>
#include <sodium.h>
#include <tasks/task_database.h>

namespace vorlane::testing {

using Rows = std::vector<std::vector<sqlite::Value>>;

static Rows rows_of(Result<Rows> result) { return result.is_error() ? Rows() : result.release_value(); }

static std::vector<std::string> integrity_problems(sqlite::Database& database)
{
    auto rows = database.query("PRAGMA integrity_check");
    if (rows.is_error())
        return { "integrity check failed: " + rows.error().message };
    auto text = sqlite::as_text(rows.value().at(0).at(0)).value_or("");
    if (text != "ok")
        return { "integrity check: " + text };
    return {};
}

CrashTrial task_crash_trial(int steps)
{
    CrashTrial trial;
    trial.name = "tasks";
    trial.steps = steps;
    trial.start = [steps](const TrialHome& home, std::mt19937& random) {
        // Three tasks as task_create leaves them, written without the program.
        fs::create_directories(home.data_dir());
        auto database = sqlite::Database::open(home.data_dir() / "database.db").release_value();
        (void)database.execute("PRAGMA foreign_keys = ON");
        (void)init_task_schema(database);
        std::vector<std::string> ids;
        for (int t = 0; t < 3; ++t) {
            auto id = new_uuid_v4();
            auto now = now_millis();
            (void)database.execute("INSERT INTO tasks (id, biz, status, progress, retry_count, created_at, updated_at) "
                                   "VALUES (?, 'crash', 'pending', 0, 0, ?, ?)",
                { id, now, now });
            (void)insert_task_event(database, id, "info", std::string("任务已创建"), Json { { "status", "pending" } });
            ids.push_back(id);
        }
        static constexpr const char* statuses[] = { "running", "paused", "failed", "success", "retrying" };
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < steps; ++i) {
            auto& id = ids[random() % ids.size()];
            auto pick = random() % 10;
            if (pick < 6) {
                Json input { { "taskId", id }, { "status", statuses[random() % std::size(statuses)] }, { "progress", int64_t(random() % 101) },
                    { "statusMsg", fmt::format("m{}", i) } };
                calls.emplace_back("task_update_status", Json { { "input", input } }.dump());
            } else if (pick < 8) {
                calls.emplace_back("task_cancel", Json { { "taskId", id }, { "statusMsg", fmt::format("c{}", i) } }.dump());
            } else {
                calls.emplace_back("task_retry", Json { { "taskId", id } }.dump());
            }
        }
        return invoke_calls(calls);
    };
    trial.check = [](const TrialHome& home) {
        std::vector<std::string> torn;
        auto opened = sqlite::Database::open(home.data_dir() / "database.db");
        if (opened.is_error())
            return std::vector<std::string> { "cannot open the task database: " + opened.error().message };
        auto database = opened.release_value();
        torn = integrity_problems(database);
        auto ids = rows_of(database.query("SELECT id FROM tasks"));
        if (ids.size() != 3)
            torn.push_back(fmt::format("{} tasks instead of 3", ids.size()));
        for (auto& row : ids) {
            auto id = sqlite::as_text(row.at(0)).value_or("");
            auto read = query_task_by_id(database, id);
            auto task = read.is_error() ? std::nullopt : read.value();
            auto events = rows_of(database.query("SELECT message, data_json FROM task_events WHERE task_id = ? ORDER BY id", { id }));
            if (!task || events.empty() || sqlite::as_text(events.front().at(0)) != "任务已创建") {
                torn.push_back("task " + id + " lacks its row or its first event");
                continue;
            }
            int64_t retries = 0;
            for (auto& event : events)
                retries += sqlite::as_text(event.at(0)) == "任务已重新加入队列";
            auto message = sqlite::as_text(events.back().at(0));
            auto data = parse_json_text(sqlite::as_text(events.back().at(1)));
            std::string expected;
            if (data.contains("progress")) {
                // A status update: the row shows the update itself.
                if (task->status != data["newStatus"] || task->progress != data["progress"] || task->status_msg != message)
                    expected = fmt::format("{} {} {}", data["newStatus"].dump(), data["progress"].dump(), message.value_or("-"));
            } else if (data.value("newStatus", "") == "canceled") {
                if (task->status != "canceled" || task->status_msg != message)
                    expected = "canceled " + message.value_or("-");
            } else if (message == "任务已重新加入队列") {
                if (task->status != "pending" || task->progress != 0 || task->status_msg != "等待重新执行")
                    expected = "pending after a retry";
            } else if (task->status != "pending" || task->progress != 0 || task->status_msg) {
                expected = "pending as created";
            }
            if (task->retry_count != retries)
                expected += fmt::format(" {} retries (row says {})", retries, task->retry_count);
            if (!expected.empty())
                torn.push_back(fmt::format("task {} is {} {} {} but its last event says {}", id, task->status, task->progress,
                    task->status_msg.value_or("-"), expected));
        }
        return torn;
    };
    return trial;
}

// The audio of save `index`: a WAV header, the index, and bytes that differ per save.
static std::string voice_audio(int index)
{
    std::string bytes = "RIFF" + fmt::format("{:08d}", index) + "WAVE";
    bytes.resize(96 * 1024);
    for (size_t k = 16; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>((index * 31 + k) % 251);
    return bytes;
}

static std::string base64_of(const std::string& bytes)
{
    if (sodium_init() < 0)
        return {};
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

CrashTrial voice_crash_trial(int steps)
{
    CrashTrial trial;
    trial.name = "voices";
    trial.steps = steps;
    trial.start = [steps](const TrialHome&, std::mt19937&) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < steps; ++i) {
            Json input { { "id", fmt::format("v{}", i % 2) }, { "name", fmt::format("voice {}", i) }, { "audioBase64", base64_of(voice_audio(i)) },
                { "fileName", "take.wav" } };
            calls.emplace_back("save_custom_voice_local", Json { { "input", input } }.dump());
        }
        return invoke_calls(calls);
    };
    trial.check = [](const TrialHome& home) {
        auto path = home.data_dir() / "database" / "vorlane.db";
        if (!fs::exists(path))
            return std::vector<std::string>();
        auto opened = sqlite::Database::open(path);
        if (opened.is_error())
            return std::vector<std::string> { "cannot open the library: " + opened.error().message };
        auto database = opened.release_value();
        auto torn = integrity_problems(database);
        auto rows = database.query("SELECT id, name, audioPath, fileSize FROM custom_voices");
        if (rows.is_error())
            return std::vector<std::string> { "cannot read the voices: " + rows.error().message };
        for (auto& row : rows.value()) {
            auto id = sqlite::as_text(row.at(0)).value_or("");
            auto name = sqlite::as_text(row.at(1)).value_or("");
            auto audio = sqlite::as_text(row.at(2)).value_or("");
            int index = name.starts_with("voice ") ? std::atoi(name.c_str() + 6) : -1;
            auto file = fs::path(audio.starts_with("file://") ? audio.substr(7) : audio);
            if (!fs::is_regular_file(file)) {
                torn.push_back(fmt::format("voice {} ({}) names a missing file {}", id, name, audio));
                continue;
            }
            auto expected = voice_audio(index);
            if (read_file(file) != expected || sqlite::as_int(row.at(3)) != static_cast<int64_t>(expected.size()))
                torn.push_back(fmt::format("voice {} ({}) names {}, which is not that save's whole audio", id, name, audio));
        }
        return torn;
    };
    return trial;
}

}
