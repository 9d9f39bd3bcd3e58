#pragma once

// The task registry's store: <app data>/database.db with the tables `tasks`,
// `task_events` and `task_artifacts`, the records that cross to the page and
// the small operations the task commands and the runners share.
//
// Threads: every caller gets a connection of its own from open_task_database()
// on whatever thread it runs on (never share one between threads); dropped
// connections are kept for reuse. SQLite's file locks serialise the writers,
// and every connection waits up to 30,000 ms for a lock. A command writes a
// row and its event rows in one transaction.

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// Opens <app data>/database.db with foreign keys on and its schema applied
// (once per process for each state of the file; write-ahead log, synchronous
// NORMAL). The caller owns the connection until it drops it. Failures: "Failed to get app data dir: …",
// "Failed to create app data dir: …", "Failed to open task database: …",
// "Failed to enable foreign keys: …", "Failed to initialize task schema: …".
Result<sqlite::Database> open_task_database(const AppHandle& app);

// Creates the task tables and indexes where they do not exist yet (idempotent).
// Failure: "Failed to initialize task schema: {error}".
Result<void> init_task_schema(sqlite::Database& database);

// The seven statuses, compared case-sensitively.
inline constexpr std::string_view task_statuses[] = { "pending", "running", "success", "failed", "canceled", "retrying", "paused" };
bool is_task_status(std::string_view status);
// "success", "failed" and "canceled".
bool is_ending_task_status(std::string_view status);

// A `tasks` row. `to_json()` gives the page's TaskRecord: camelCase keys in
// their fixed order, every key present, absent values null.
struct TaskRecord {
    std::string id;
    std::string biz;
    std::optional<std::string> title;
    std::string status;
    int64_t progress = 0;
    std::optional<std::string> current_step;
    std::optional<std::string> status_msg;
    std::optional<Json> input_json;
    std::optional<Json> config_json;
    std::optional<Json> result_json;
    std::optional<Json> raw_result_json;
    std::optional<Json> error_json;
    std::optional<std::string> parent_task_id;
    std::optional<std::string> external_task_id;
    std::optional<std::string> artifact_dir;
    int64_t retry_count = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> started_at;
    std::optional<int64_t> ended_at;

    Json to_json() const;
};

// A `task_events` row (TaskEventRecord).
struct TaskEventRecord {
    int64_t id = 0;
    std::string task_id;
    std::string level;
    std::optional<std::string> message;
    std::optional<Json> data_json;
    int64_t created_at = 0;

    Json to_json() const;
};

// A `task_artifacts` row (TaskArtifactRecord).
struct TaskArtifactRecord {
    std::string id;
    std::string task_id;
    std::string kind;
    std::optional<std::string> path;
    std::optional<std::string> url;
    std::optional<Json> meta_json;
    int64_t created_at = 0;

    Json to_json() const;
};

// The column lists every read selects, in record order.
inline constexpr const char* task_columns = "id, biz, title, status, progress, current_step, status_msg, input_json, config_json, "
                                            "result_json, raw_result_json, error_json, parent_task_id, external_task_id, "
                                            "artifact_dir, retry_count, created_at, updated_at, started_at, ended_at";
inline constexpr const char* task_event_columns = "id, task_id, level, message, data_json, created_at";
inline constexpr const char* task_artifact_columns = "id, task_id, kind, path, url, meta_json, created_at";

// Builds a record from one row read with the matching column list.
TaskRecord task_record_from_row(const std::vector<sqlite::Value>& row);
TaskEventRecord task_event_from_row(const std::vector<sqlite::Value>& row);
TaskArtifactRecord task_artifact_from_row(const std::vector<sqlite::Value>& row);

// Current UTC time in whole Unix milliseconds.
int64_t now_millis();

// A random version-4 UUID, 36 lower-case characters, 8-4-4-4-12.
std::string new_uuid_v4();

// Trims Unicode white space (also U+3000 and U+00A0); none when absent or blank.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);
// Trims Unicode White_Space characters from both ends.
std::string trim_unicode_whitespace(std::string_view text);

// Compact JSON text with object keys in ascending byte order; none for none.
// Failure: "Failed to serialize JSON value: {error}".
Result<std::optional<std::string>> json_value_to_text(const std::optional<Json>& value);
// The value of the text; null for none and for text that is not one JSON value.
Json parse_json_text(const std::optional<std::string>& text);

// One task by exact id; none when there is no such row. Failure: "Failed to get task: {error}".
Result<std::optional<TaskRecord>> query_task_by_id(sqlite::Database& database, const std::string& task_id);
// open_task_database + query_task_by_id.
Result<std::optional<TaskRecord>> load_task_by_id(const AppHandle& app, const std::string& task_id);

// Writes one `task_events` row and returns its id. Blank level -> "info",
// blank message -> NULL. Failure: "Failed to insert task event: {error}"
// (also for a task id without a `tasks` row).
Result<int64_t> insert_task_event(sqlite::Database& database, const std::string& task_id, const std::string& level,
    const std::optional<std::string>& message, const std::optional<Json>& data);

// Sends the record as an application-wide event; failures are ignored.
void emit_task_record(const AppHandle& app, const std::string& event, const TaskRecord& record);

// A running job's progress (0..100) and, when given, its current step on its
// task row, with an event row {progress, currentStep} in the same
// transaction, then announced as "task://status". Only a pending, running or
// retrying row changes; false when the row has stopped, ended or is gone.
// Failure: "Failed to update task progress: {error}".
Result<bool> record_task_progress(const AppHandle& app, const std::string& task_id, int64_t progress, const std::optional<std::string>& step);

}
