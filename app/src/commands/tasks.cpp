#include "tasks.h"

#include <algorithm>
#include <fmt/format.h>
#include <tasks/task_database.h>

namespace vorlane {

const char* const task_update_statement
    = "UPDATE tasks SET status = ?1, progress = MAX(0, MIN(100, COALESCE(?2, progress, 0))), "
      "current_step = COALESCE(?3, current_step), status_msg = COALESCE(?4, status_msg), "
      "result_json = COALESCE(?5, result_json), raw_result_json = COALESCE(?6, raw_result_json), "
      "error_json = COALESCE(?7, error_json), external_task_id = COALESCE(?8, external_task_id), "
      "artifact_dir = COALESCE(?9, artifact_dir), "
      "started_at = CASE WHEN ?1 = 'running' AND started_at IS NULL THEN ?10 ELSE started_at END, "
      "ended_at = CASE WHEN ?11 THEN ?10 ELSE ended_at END, updated_at = ?10 "
      "WHERE id = ?12 RETURNING progress";

namespace {

sqlite::Value text_value(const std::optional<std::string>& text)
{
    return text ? sqlite::Value(*text) : sqlite::Value(sqlite::Null {});
}

sqlite::Value int_value(const std::optional<int64_t>& number)
{
    return number ? sqlite::Value(*number) : sqlite::Value(sqlite::Null {});
}

// Reads the members of an input object (`input` argument) with the argument
// reader's error texts: a missing required member, a member of the wrong JSON
// type or an input that is no object refuses the call before any work.
class InputReader {
public:
    InputReader(const CommandArgs& args, std::string_view type_name)
        : m_args(args)
        , m_type_name(type_name)
    {
    }

    Result<void> load()
    {
        auto value = TRY(m_args.json("input"));
        if (!value.is_object())
            return m_args.invalid("input", fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), m_type_name));
        m_object = std::move(value);
        return {};
    }

    Result<std::string> text(std::string_view key) const
    {
        auto found = m_object.find(std::string(key));
        if (found == m_object.end())
            return m_args.invalid("input", fmt::format("missing field `{}`", key));
        if (!found->is_string())
            return m_args.invalid("input", fmt::format("invalid type: {}, expected a string", describe_json_value(*found)));
        return found->get<std::string>();
    }

    Result<std::optional<std::string>> optional_text(std::string_view key) const
    {
        auto found = m_object.find(std::string(key));
        if (found == m_object.end() || found->is_null())
            return std::optional<std::string>();
        if (!found->is_string())
            return m_args.invalid("input", fmt::format("invalid type: {}, expected a string", describe_json_value(*found)));
        return std::optional<std::string>(found->get<std::string>());
    }

    std::optional<Json> optional_json(std::string_view key) const
    {
        auto found = m_object.find(std::string(key));
        if (found == m_object.end() || found->is_null())
            return std::nullopt;
        return *found;
    }

    Result<std::optional<int64_t>> optional_integer(std::string_view key) const
    {
        auto found = m_object.find(std::string(key));
        if (found == m_object.end() || found->is_null())
            return std::optional<int64_t>();
        if (found->is_number_integer() && !found->is_number_unsigned())
            return std::optional<int64_t>(found->get<int64_t>());
        if (found->is_number_unsigned()) {
            auto number = found->get<uint64_t>();
            if (number > static_cast<uint64_t>(INT64_MAX))
                return m_args.invalid("input", fmt::format("invalid value: integer `{}`, expected i64", number));
            return std::optional<int64_t>(static_cast<int64_t>(number));
        }
        return m_args.invalid("input", fmt::format("invalid type: {}, expected i64", describe_json_value(*found)));
    }

private:
    const CommandArgs& m_args;
    std::string_view m_type_name;
    Json m_object;
};

Result<TaskRecord> require_task(sqlite::Database& database, const std::string& task_id)
{
    auto task = TRY(query_task_by_id(database, task_id));
    if (!task)
        return Error("Task not found: " + task_id);
    return *task;
}

Result<TaskRecord> read_back(sqlite::Database& database, const std::string& task_id, const char* missing)
{
    auto task = TRY(query_task_by_id(database, task_id));
    if (!task)
        return Error(missing);
    return *task;
}

// One-statement query in three steps, each with its own failure text.
Result<std::vector<std::vector<sqlite::Value>>> run_query(sqlite::Database& database, const std::string& sql,
    const std::vector<sqlite::Value>& values, const char* prepare_failure, const char* query_failure)
{
    auto prepared = database.prepare(sql);
    if (prepared.is_error())
        return Error(std::string(prepare_failure) + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all(values); bound.is_error())
        return Error(std::string(query_failure) + bound.error().message);
    std::vector<std::vector<sqlite::Value>> rows;
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error(std::string(query_failure) + stepped.error().message);
        if (!stepped.value())
            break;
        std::vector<sqlite::Value> row;
        for (int i = 0; i < statement.column_count(); ++i)
            row.push_back(statement.column(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<Json> task_create(AppHandle& app, const CommandArgs& args)
{
    InputReader input(args, "CreateTaskInput");
    TRY(input.load());
    auto biz_text = TRY(input.text("biz"));
    auto title = TRY(input.optional_text("title"));
    auto parent = TRY(input.optional_text("parentTaskId"));
    auto input_json = input.optional_json("inputJson");
    auto config_json = input.optional_json("configJson");

    auto biz = trim_unicode_whitespace(biz_text);
    if (biz.empty())
        return Error("Task biz cannot be empty");
    auto database = TRY(open_task_database(app));
    auto now = now_millis();
    auto id = new_uuid_v4();
    auto input_text = TRY(json_value_to_text(input_json));
    auto config_text = TRY(json_value_to_text(config_json));
    // The row, its first event and the read-back commit together.
    auto record = TRY(database.transaction("Failed to create task: ", [&]() -> Result<TaskRecord> {
        auto inserted = database.execute(
            "INSERT INTO tasks (id, biz, title, status, progress, input_json, config_json, parent_task_id, retry_count, created_at, "
            "updated_at) VALUES (?, ?, ?, 'pending', 0, ?, ?, ?, 0, ?, ?)",
            { id, biz, text_value(normalize_optional_text(title)), text_value(input_text), text_value(config_text),
                text_value(normalize_optional_text(parent)), now, now });
        if (inserted.is_error())
            return Error("Failed to create task: " + inserted.error().message);
        TRY(insert_task_event(database, id, "info", std::string("任务已创建"), Json { { "status", "pending" } }));
        return read_back(database, id, "Created task not found");
    }));
    emit_task_record(app, "task://created", record);
    return record.to_json();
}

Result<Json> task_get(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto task = TRY(load_task_by_id(app, task_id));
    if (!task)
        return Json(nullptr);
    return task->to_json();
}

Result<Json> task_list(AppHandle& app, const CommandArgs& args)
{
    auto biz_arg = TRY(args.optional_text("biz"));
    auto status_arg = TRY(args.optional_text("status"));
    auto limit_arg = TRY(args.optional_integer("limit"));
    auto database = TRY(open_task_database(app));
    int64_t limit = limit_arg ? std::clamp<int64_t>(*limit_arg, 1, 200) : 50;
    auto biz = normalize_optional_text(biz_arg);
    auto status = normalize_optional_text(status_arg);

    std::string sql = std::string("SELECT ") + task_columns + " FROM tasks";
    // Sized up front and filled in place: at most three values.
    std::vector<sqlite::Value> values(size_t { biz.has_value() } + status.has_value() + 1);
    size_t next = 0;
    if (biz) {
        sql += " WHERE biz = ?";
        values[next++] = *biz;
    }
    if (status) {
        sql += biz ? " AND status = ?" : " WHERE status = ?";
        values[next++] = *status;
    }
    // Each of the four forms has an index in this order: it reads only the
    // rows it returns, however many tasks the table holds.
    sql += " ORDER BY created_at DESC LIMIT ?";
    values[next] = limit;
    auto rows = TRY(run_query(database, sql, values, "Failed to prepare task query: ", "Failed to query tasks: "));
    Json out = Json::array();
    for (auto& row : rows)
        out.push_back(task_record_from_row(row).to_json());
    return out;
}

Result<Json> task_update_status(AppHandle& app, const CommandArgs& args)
{
    InputReader input(args, "UpdateTaskStatusInput");
    TRY(input.load());
    auto task_id = TRY(input.text("taskId"));
    auto status_text = TRY(input.text("status"));
    auto progress_arg = TRY(input.optional_integer("progress"));
    auto current_step = normalize_optional_text(TRY(input.optional_text("currentStep")));
    auto status_msg = normalize_optional_text(TRY(input.optional_text("statusMsg")));
    auto external_task_id = normalize_optional_text(TRY(input.optional_text("externalTaskId")));
    auto artifact_dir = normalize_optional_text(TRY(input.optional_text("artifactDir")));
    auto result_json = input.optional_json("resultJson");
    auto raw_result_json = input.optional_json("rawResultJson");
    auto error_json = input.optional_json("errorJson");

    auto status = trim_unicode_whitespace(status_text);
    if (status.empty())
        return Error("Task status cannot be empty");
    if (!is_task_status(status))
        return Error("Unsupported task status: " + status);

    auto database = TRY(open_task_database(app));
    auto now = now_millis();
    std::optional<int64_t> progress;
    if (progress_arg)
        progress = std::clamp<int64_t>(*progress_arg, 0, 100);
    auto result_text = TRY(json_value_to_text(result_json));
    auto raw_result_text = TRY(json_value_to_text(raw_result_json));
    auto error_text = TRY(json_value_to_text(error_json));

    // The change, its event row and the read-back commit together; the write
    // lock is taken first, so the old status in the event is the one replaced.
    auto record = TRY(database.transaction("Failed to update task: ", [&]() -> Result<TaskRecord> {
        auto before = TRY(require_task(database, task_id));
        auto updated = database.query(task_update_statement,
            { status, int_value(progress), text_value(current_step), text_value(status_msg), text_value(result_text),
                text_value(raw_result_text), text_value(error_text), text_value(external_task_id), text_value(artifact_dir), now,
                int64_t(is_ending_task_status(status) ? 1 : 0), task_id });
        if (updated.is_error())
            return Error("Failed to update task: " + updated.error().message);
        int64_t stored_progress = progress.value_or(std::clamp<int64_t>(before.progress, 0, 100));
        if (!updated.value().empty())
            stored_progress = sqlite::as_int(updated.value().front().at(0)).value_or(stored_progress);

        Json data = { { "newStatus", status }, { "oldStatus", before.status }, { "progress", stored_progress } };
        TRY(insert_task_event(database, task_id, status == "failed" ? "error" : "info", status_msg, data));
        return read_back(database, task_id, "Updated task not found");
    }));
    emit_task_record(app, "task://status", record);
    if (record.status == "success")
        emit_task_record(app, "task://success", record);
    else if (record.status == "failed")
        emit_task_record(app, "task://failed", record);
    return record.to_json();
}

Result<Json> task_cancel(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto status_msg = TRY(args.optional_text("statusMsg"));
    auto database = TRY(open_task_database(app));
    auto message = normalize_optional_text(status_msg).value_or("任务已停止");
    bool changed = false;
    auto record = TRY(database.transaction("Failed to cancel task: ", [&]() -> Result<TaskRecord> {
        auto before = TRY(require_task(database, task_id));
        if (before.status == "success" || before.status == "canceled")
            return before;
        auto now = now_millis();
        auto updated = database.execute("UPDATE tasks SET status = 'canceled', status_msg = ?, ended_at = ?, updated_at = ? WHERE id = ?",
            { message, now, now, task_id });
        if (updated.is_error())
            return Error("Failed to cancel task: " + updated.error().message);
        TRY(insert_task_event(database, task_id, "warn", message, Json { { "newStatus", "canceled" }, { "oldStatus", before.status } }));
        changed = true;
        return read_back(database, task_id, "Canceled task not found");
    }));
    if (changed) {
        emit_task_record(app, "task://status", record);
        emit_task_record(app, "task://canceled", record);
    }
    return record.to_json();
}

Result<Json> task_retry(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto database = TRY(open_task_database(app));
    bool changed = false;
    auto record = TRY(database.transaction("Failed to retry task: ", [&]() -> Result<TaskRecord> {
        auto before = TRY(require_task(database, task_id));
        if (before.status == "pending" || before.status == "running" || before.status == "retrying")
            return before;
        auto now = now_millis();
        // The count is raised inside the statement so that two retries count twice.
        auto updated = database.query(
            "UPDATE tasks SET status = 'pending', progress = 0, current_step = NULL, status_msg = '等待重新执行', error_json = NULL, "
            "retry_count = COALESCE(retry_count, 0) + 1, started_at = NULL, ended_at = NULL, updated_at = ? WHERE id = ? "
            "RETURNING retry_count",
            { now, task_id });
        if (updated.is_error())
            return Error("Failed to retry task: " + updated.error().message);
        int64_t retry_count = before.retry_count + 1;
        if (!updated.value().empty())
            retry_count = sqlite::as_int(updated.value().front().at(0)).value_or(retry_count);
        Json data = { { "newStatus", "pending" }, { "oldStatus", before.status }, { "retryCount", retry_count } };
        TRY(insert_task_event(database, task_id, "info", std::string("任务已重新加入队列"), data));
        changed = true;
        return read_back(database, task_id, "Retried task not found");
    }));
    if (changed) {
        emit_task_record(app, "task://status", record);
        emit_task_record(app, "task://retry", record);
    }
    return record.to_json();
}

Result<Json> task_delete(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto database = TRY(open_task_database(app));
    auto deleted = database.execute("DELETE FROM tasks WHERE id = ?", { task_id });
    if (deleted.is_error())
        return Error("Failed to delete task: " + deleted.error().message);
    if (database.changes() == 0)
        return Error("Task not found: " + task_id);
    try {
        app.emit("task://deleted", Json { { "taskId", task_id } });
    } catch (...) {
    }
    return Json(nullptr);
}

Result<Json> task_clear(AppHandle& app, const CommandArgs& args)
{
    auto biz_arg = TRY(args.optional_text("biz"));
    auto database = TRY(open_task_database(app));
    auto biz = normalize_optional_text(biz_arg);
    auto deleted = biz ? database.execute("DELETE FROM tasks WHERE biz = ?", { *biz }) : database.execute("DELETE FROM tasks");
    if (deleted.is_error())
        return Error("Failed to clear tasks: " + deleted.error().message);
    int64_t count = database.changes();
    try {
        app.emit("task://cleared", Json { { "biz", biz ? Json(*biz) : Json(nullptr) }, { "count", count } });
    } catch (...) {
    }
    return Json(count);
}

Result<Json> task_add_event(AppHandle& app, const CommandArgs& args)
{
    InputReader input(args, "AddTaskEventInput");
    TRY(input.load());
    auto task_id = TRY(input.text("taskId"));
    auto level = TRY(input.text("level"));
    auto message = TRY(input.optional_text("message"));
    auto data = input.optional_json("dataJson");
    auto database = TRY(open_task_database(app));
    TRY(require_task(database, task_id));
    auto event_id = TRY(insert_task_event(database, task_id, level, message, data));
    auto rows = database.query(std::string("SELECT ") + task_event_columns + " FROM task_events WHERE id = ?", { event_id });
    if (rows.is_error())
        return Error("Failed to get task event: " + rows.error().message);
    if (rows.value().empty())
        return Error("Created task event not found");
    auto record = task_event_from_row(rows.value().front());
    try {
        app.emit("task://event", record.to_json());
    } catch (...) {
    }
    return record.to_json();
}

Result<Json> task_list_events(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto database = TRY(open_task_database(app));
    auto rows = TRY(run_query(database,
        std::string("SELECT ") + task_event_columns + " FROM task_events WHERE task_id = ? ORDER BY created_at ASC, id ASC", { task_id },
        "Failed to prepare task event query: ", "Failed to query task events: "));
    Json out = Json::array();
    for (auto& row : rows)
        out.push_back(task_event_from_row(row).to_json());
    return out;
}

Result<Json> task_add_artifact(AppHandle& app, const CommandArgs& args)
{
    InputReader input(args, "AddTaskArtifactInput");
    TRY(input.load());
    auto task_id = TRY(input.text("taskId"));
    auto kind_text = TRY(input.text("kind"));
    auto path = TRY(input.optional_text("path"));
    auto url = TRY(input.optional_text("url"));
    auto meta = input.optional_json("metaJson");
    auto kind = trim_unicode_whitespace(kind_text);
    if (kind.empty())
        return Error("Artifact kind cannot be empty");
    auto database = TRY(open_task_database(app));
    TRY(require_task(database, task_id));
    auto now = now_millis();
    auto id = new_uuid_v4();
    auto meta_text = TRY(json_value_to_text(meta));
    auto inserted = database.execute("INSERT INTO task_artifacts (id, task_id, kind, path, url, meta_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        { id, task_id, kind, text_value(normalize_optional_text(path)), text_value(normalize_optional_text(url)), text_value(meta_text), now });
    if (inserted.is_error())
        return Error("Failed to add task artifact: " + inserted.error().message);
    auto rows = database.query(std::string("SELECT ") + task_artifact_columns + " FROM task_artifacts WHERE id = ?", { id });
    if (rows.is_error())
        return Error("Failed to get task artifact: " + rows.error().message);
    if (rows.value().empty())
        return Error("Created task artifact not found");
    auto record = task_artifact_from_row(rows.value().front());
    try {
        app.emit("task://artifact", record.to_json());
    } catch (...) {
    }
    return record.to_json();
}

Result<Json> task_list_artifacts(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto database = TRY(open_task_database(app));
    auto rows = TRY(run_query(database,
        std::string("SELECT ") + task_artifact_columns + " FROM task_artifacts WHERE task_id = ? ORDER BY created_at ASC", { task_id },
        "Failed to prepare artifact query: ", "Failed to query task artifacts: "));
    Json out = Json::array();
    for (auto& row : rows)
        out.push_back(task_artifact_from_row(row).to_json());
    return out;
}

// Every call is a few statements on the task database, answered on the
// calling thread; only clearing (any number of tasks) and the event list
// (any number of events) go to the worker.
constexpr CommandEntry commands[] = {
    // task_create {input: {biz, title?, inputJson?, configJson?, parentTaskId?}} -> TaskRecord; task://created
    { "task_create", CommandKind::Async, task_create, nullptr, always_short<task_create> },
    // task_get {taskId} -> TaskRecord | null
    { "task_get", CommandKind::Async, task_get, nullptr, always_short<task_get> },
    // task_list {biz?, status?, limit?} -> [TaskRecord], newest first, 50 by default, 1..200
    { "task_list", CommandKind::Async, task_list, nullptr, always_short<task_list> },
    // task_update_status {input: {taskId, status, progress?, currentStep?, statusMsg?, resultJson?, rawResultJson?,
    //   errorJson?, externalTaskId?, artifactDir?}} -> TaskRecord; task://status, then task://success|failed
    { "task_update_status", CommandKind::Async, task_update_status, nullptr, always_short<task_update_status> },
    // task_cancel {taskId, statusMsg?} -> TaskRecord; task://status, task://canceled
    { "task_cancel", CommandKind::Async, task_cancel, nullptr, always_short<task_cancel> },
    // task_retry {taskId} -> TaskRecord; task://status, task://retry
    { "task_retry", CommandKind::Async, task_retry, nullptr, always_short<task_retry> },
    // task_delete {taskId} -> null; task://deleted {taskId}
    { "task_delete", CommandKind::Async, task_delete, nullptr, always_short<task_delete> },
    // task_clear {biz?} -> number removed; task://cleared {biz, count}
    { "task_clear", CommandKind::Async, task_clear },
    // task_add_event {input: {taskId, level, message?, dataJson?}} -> TaskEventRecord; task://event
    { "task_add_event", CommandKind::Async, task_add_event, nullptr, always_short<task_add_event> },
    // task_list_events {taskId} -> [TaskEventRecord], oldest first
    { "task_list_events", CommandKind::Async, task_list_events },
    // task_add_artifact {input: {taskId, kind, path?, url?, metaJson?}} -> TaskArtifactRecord; task://artifact
    { "task_add_artifact", CommandKind::Async, task_add_artifact, nullptr, always_short<task_add_artifact> },
    // task_list_artifacts {taskId} -> [TaskArtifactRecord], oldest first
    { "task_list_artifacts", CommandKind::Async, task_list_artifacts, nullptr, always_short<task_list_artifacts> },
};

}

std::span<const CommandEntry> task_commands() { return commands; }

}
