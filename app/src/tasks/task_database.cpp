/*
 * Keeps tasks, their events and their artifacts in one SQLite file, and turns rows into records
 * and records into JSON for the page. An operation gets a connection from open_task_database and
 * hands it to helpers such as query_task_by_id and insert_task_event, so that their statements can
 * share one transaction. Column order ties the reads together: the column lists in the header and
 * the row readers here must agree position by position. record_task_progress shows the whole path:
 * update, event row, read back, then the announcement to the page.
 */
#include "task_database.h"

#include <algorithm>
#include <base/strings.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/random.h>

namespace vorlane {

// Every statement is IF NOT EXISTS, so running the script again is harmless.
static constexpr const char* task_schema = R"SQL(
CREATE TABLE IF NOT EXISTS tasks (
    id TEXT PRIMARY KEY,
    biz TEXT NOT NULL,
    title TEXT,
    status TEXT NOT NULL,
    progress INTEGER DEFAULT 0,
    current_step TEXT,
    status_msg TEXT,
    input_json TEXT,
    config_json TEXT,
    result_json TEXT,
    raw_result_json TEXT,
    error_json TEXT,
    parent_task_id TEXT,
    external_task_id TEXT,
    artifact_dir TEXT,
    retry_count INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    started_at INTEGER,
    ended_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_tasks_biz_created_at ON tasks(biz, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_tasks_status_created_at ON tasks(status, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_tasks_parent_task_id ON tasks(parent_task_id);
CREATE TABLE IF NOT EXISTS task_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id TEXT NOT NULL,
    level TEXT NOT NULL,
    message TEXT,
    data_json TEXT,
    created_at INTEGER NOT NULL,
    FOREIGN KEY(task_id) REFERENCES tasks(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_task_events_task_id ON task_events(task_id, created_at ASC);
CREATE TABLE IF NOT EXISTS task_artifacts (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    path TEXT,
    url TEXT,
    meta_json TEXT,
    created_at INTEGER NOT NULL,
    FOREIGN KEY(task_id) REFERENCES tasks(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_task_artifacts_task_id ON task_artifacts(task_id, created_at ASC);
CREATE INDEX IF NOT EXISTS order_tasks_created_at ON tasks(created_at DESC);
CREATE INDEX IF NOT EXISTS order_tasks_biz_status_created_at ON tasks(biz, status, created_at DESC);
)SQL";
// The last two indexes serve the task list without a filter and with both
// filters, so that every form of it reads only the rows it returns.

static Result<void> configure_connection(sqlite::Database& database)
{
    // SQLite keeps this setting per connection and normally starts with it off. Without it,
    // deleting a task would leave its events and artifacts behind, and an event for an unknown
    // task id would be accepted.
    if (auto foreign = database.execute("PRAGMA foreign_keys = ON"); foreign.is_error())
        return Error("Failed to enable foreign keys: " + foreign.error().message);
    return {};
}

// Runners and pages update one task from several threads at once; each waits
// its turn (up to 30 s) rather than failing while another commits.
static constexpr sqlite::SharedFile task_file {
    "Failed to open task database: ",
    "Failed to initialize task schema: ",
    configure_connection,
    init_task_schema,
    30000,
};

Result<sqlite::Database> open_task_database(const AppHandle& app)
{
    auto data_dir = app.app_data_dir();
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    std::error_code error;
    // A folder that already exists is not an error here, so this can run on every open.
    std::filesystem::create_directories(data_dir.value(), error);
    if (error)
        return Error("Failed to create app data dir: " + error.message());
    // The schema is set up once per process for each state of the file; the
    // connection goes back to be reused when the caller drops it.
    return sqlite::Database::open_shared(data_dir.value() / "database.db", task_file);
}

Result<void> init_task_schema(sqlite::Database& database)
{
    // IF NOT EXISTS leaves a present table untouched, so a column added to the script reaches new
    // databases only; existing ones need an ALTER TABLE as well.
    if (auto done = database.execute_script(task_schema); done.is_error())
        return Error("Failed to initialize task schema: " + done.error().message);
    return {};
}

bool is_task_status(std::string_view status)
{
    return std::find(std::begin(task_statuses), std::end(task_statuses), status) != std::end(task_statuses);
}

bool is_ending_task_status(std::string_view status)
{
    // "paused" is not an ending, although record_task_progress leaves a paused row alone too.
    return status == "success" || status == "failed" || status == "canceled";
}

static Json optional_to_json(const std::optional<std::string>& value)
{
    // Absent values become an explicit null, which keeps the key in the object the page receives.
    return value ? Json(*value) : Json(nullptr);
}

static Json optional_to_json(const std::optional<int64_t>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

static Json optional_to_json(const std::optional<Json>& value)
{
    return value ? *value : Json(nullptr);
}

// A new field needs a line here as well as a column in the schema, an entry in task_columns and an
// index in task_record_from_row.
Json TaskRecord::to_json() const
{
    Json out = Json::object();
    out["id"] = id;
    out["biz"] = biz;
    out["title"] = optional_to_json(title);
    out["status"] = status;
    out["progress"] = progress;
    out["currentStep"] = optional_to_json(current_step);
    out["statusMsg"] = optional_to_json(status_msg);
    out["inputJson"] = optional_to_json(input_json);
    out["configJson"] = optional_to_json(config_json);
    out["resultJson"] = optional_to_json(result_json);
    out["rawResultJson"] = optional_to_json(raw_result_json);
    out["errorJson"] = optional_to_json(error_json);
    out["parentTaskId"] = optional_to_json(parent_task_id);
    out["externalTaskId"] = optional_to_json(external_task_id);
    out["artifactDir"] = optional_to_json(artifact_dir);
    out["retryCount"] = retry_count;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    out["startedAt"] = optional_to_json(started_at);
    out["endedAt"] = optional_to_json(ended_at);
    return out;
}

Json TaskEventRecord::to_json() const
{
    Json out = Json::object();
    // The event id is the table's integer key and stays a number, unlike the text ids of tasks and
    // artifacts.
    out["id"] = id;
    out["taskId"] = task_id;
    out["level"] = level;
    out["message"] = optional_to_json(message);
    out["dataJson"] = optional_to_json(data_json);
    out["createdAt"] = created_at;
    return out;
}

Json TaskArtifactRecord::to_json() const
{
    Json out = Json::object();
    out["id"] = id;
    out["taskId"] = task_id;
    out["kind"] = kind;
    out["path"] = optional_to_json(path);
    out["url"] = optional_to_json(url);
    out["metaJson"] = optional_to_json(meta_json);
    out["createdAt"] = created_at;
    return out;
}

static std::string text_at(const std::vector<sqlite::Value>& row, size_t index)
{
    // at() throws when the row is shorter than the index, so a column list that lost an entry
    // fails loudly rather than reading past the end.
    return sqlite::as_text(row.at(index)).value_or("");
}

static std::optional<std::string> optional_text_at(const std::vector<sqlite::Value>& row, size_t index)
{
    // Keeps "no value" apart from an empty string, so that to_json can give null for the first and
    // "" for the second.
    return sqlite::as_text(row.at(index));
}

static int64_t int_at(const std::vector<sqlite::Value>& row, size_t index)
{
    // progress and retry_count have a default but may still hold NULL; a column without an integer
    // reads as 0.
    return sqlite::as_int(row.at(index)).value_or(0);
}

static std::optional<int64_t> optional_int_at(const std::vector<sqlite::Value>& row, size_t index)
{
    return sqlite::as_int(row.at(index));
}

// A JSON column: none for NULL and for text that does not parse.
static std::optional<Json> json_at(const std::vector<sqlite::Value>& row, size_t index)
{
    // A column holding the JSON text "null" also ends up as none, because the parsed value cannot
    // be told from a failed parse.
    auto value = parse_json_text(sqlite::as_text(row.at(index)));
    if (value.is_null())
        return std::nullopt;
    return value;
}

// Each index is the column's place in task_columns, counted from 0: retry_count is the sixteenth
// name and is read at 15. Inserting a column in the middle of that list shifts every index after
// it.
TaskRecord task_record_from_row(const std::vector<sqlite::Value>& row)
{
    TaskRecord record;
    record.id = text_at(row, 0);
    record.biz = text_at(row, 1);
    record.title = optional_text_at(row, 2);
    record.status = text_at(row, 3);
    record.progress = int_at(row, 4);
    record.current_step = optional_text_at(row, 5);
    record.status_msg = optional_text_at(row, 6);
    record.input_json = json_at(row, 7);
    record.config_json = json_at(row, 8);
    record.result_json = json_at(row, 9);
    record.raw_result_json = json_at(row, 10);
    record.error_json = json_at(row, 11);
    record.parent_task_id = optional_text_at(row, 12);
    record.external_task_id = optional_text_at(row, 13);
    record.artifact_dir = optional_text_at(row, 14);
    record.retry_count = int_at(row, 15);
    record.created_at = int_at(row, 16);
    record.updated_at = int_at(row, 17);
    record.started_at = optional_int_at(row, 18);
    record.ended_at = optional_int_at(row, 19);
    return record;
}

// Indexes follow task_event_columns.
TaskEventRecord task_event_from_row(const std::vector<sqlite::Value>& row)
{
    TaskEventRecord record;
    record.id = int_at(row, 0);
    record.task_id = text_at(row, 1);
    record.level = text_at(row, 2);
    record.message = optional_text_at(row, 3);
    record.data_json = json_at(row, 4);
    record.created_at = int_at(row, 5);
    return record;
}

// Indexes follow task_artifact_columns.
TaskArtifactRecord task_artifact_from_row(const std::vector<sqlite::Value>& row)
{
    TaskArtifactRecord record;
    record.id = text_at(row, 0);
    record.task_id = text_at(row, 1);
    record.kind = text_at(row, 2);
    record.path = optional_text_at(row, 3);
    record.url = optional_text_at(row, 4);
    record.meta_json = json_at(row, 5);
    record.created_at = int_at(row, 6);
    return record;
}

int64_t now_millis()
{
    using namespace std::chrono;
    // This is the wall clock, which can be set back, so a later row may carry a smaller time than
    // an earlier one.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string new_uuid_v4()
{
    std::array<uint8_t, 16> bytes {};
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for; each round requests only the rest and
    // appends it after what is already there.
    while (filled < bytes.size()) {
        auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0)
            filled += static_cast<size_t>(got);
    }
    // The high half of byte 6 becomes the version: 0xab turns into 0x0b, then 0x4b, so the third
    // group starts with 4.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become 10: 0xff turns into 0x3f, then 0xbf, so the fourth group
    // starts with 8, 9, a or b.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    // 32 digits, 4 hyphens and the closing zero byte make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
        bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
        bytes[14], bytes[15]);
    return text;
}

// Decodes the code point starting at `pos`; `length` receives its byte count.
static char32_t decode_at(std::string_view text, size_t pos, size_t& length)
{
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and fail
    // the range tests below.
    auto byte = static_cast<unsigned char>(text[pos]);
    // Adds six bits from each following byte to the lead byte's own bits. U+3000 is e3 80 80: the
    // lead leaves 3, the next byte makes 0xc0, the last one 0x3000, and length becomes 3.
    auto continuation = [&](size_t count, char32_t initial) -> char32_t {
        // The sequence is cut off by the end of the text. Reporting one byte lets the caller step
        // on and look at the next byte by itself.
        if (pos + count >= text.size()) {
            length = 1;
            return 0xfffd;
        }
        char32_t value = initial;
        for (size_t i = 1; i <= count; ++i) {
            auto next = static_cast<unsigned char>(text[pos + i]);
            if ((next & 0xc0) != 0x80) {
                length = 1;
                return 0xfffd;
            }
            value = (value << 6) | (next & 0x3f);
        }
        length = count + 1;
        return value;
    };
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    if ((byte & 0xe0) == 0xc0)
        return continuation(1, byte & 0x1f);
    if ((byte & 0xf0) == 0xe0)
        return continuation(2, byte & 0x0f);
    if ((byte & 0xf8) == 0xf0)
        return continuation(3, byte & 0x07);
    // A stray continuation byte or a byte from 0xf8 up cannot start a character. It counts as one
    // unit of U+FFFD, which is not white space, so trimming keeps it.
    length = 1;
    return 0xfffd;
}

std::string trim_unicode_whitespace(std::string_view text)
{
    // Find the first and one-past-last non-space code points.
    size_t begin = text.size();
    size_t end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t length = 1;
        auto c = decode_at(text, pos, length);
        if (!is_unicode_white_space(c)) {
            if (begin == text.size())
                begin = pos;
            // The end moves with every non-space character, so inner spaces survive: for " a b "
            // begin is 1 and end goes from 2 to 4, which gives "a b".
            end = pos + length;
        }
        pos += length;
    }
    // Blank text leaves begin at the text's size and end at 0, and empty text leaves both at 0;
    // either way nothing remains.
    if (begin >= end)
        return {};
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    // Blank text is folded into none, so callers have one case to handle: insert_task_event falls
    // back to a default, and record_task_progress keeps the old step.
    auto trimmed = trim_unicode_whitespace(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

Result<std::optional<std::string>> json_value_to_text(const std::optional<Json>& value)
{
    // None is not the same as a JSON null: none stays none and is stored as SQL NULL, while a held
    // null becomes the text "null".
    if (!value)
        return std::optional<std::string>();
    try {
        // nlohmann::json keeps object members in a std::map: ascending byte order.
        nlohmann::json sorted = *value;
        // dump() throws on strings that are not valid UTF-8; the catch below turns that into an
        // ordinary error.
        return std::optional<std::string>(sorted.dump());
    } catch (const std::exception& error) {
        return Error(std::string("Failed to serialize JSON value: ") + error.what());
    }
}

Json parse_json_text(const std::optional<std::string>& text)
{
    if (!text)
        return nullptr;
    // The last argument turns exceptions off, so bad text yields a discarded value. Trailing text
    // counts as bad too: `{"a":1} x` gives null.
    auto parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded())
        return nullptr;
    return parsed;
}

Result<std::optional<TaskRecord>> query_task_by_id(sqlite::Database& database, const std::string& task_id)
{
    // The id is bound as a parameter, so quotes in it have no effect on the statement. It is the
    // primary key, so at most one row comes back.
    auto rows = database.query(std::string("SELECT ") + task_columns + " FROM tasks WHERE id = ?", { task_id });
    if (rows.is_error())
        return Error("Failed to get task: " + rows.error().message);
    // A missing task is a success holding none; callers must check for it separately from an
    // error.
    if (rows.value().empty())
        return std::optional<TaskRecord>();
    return std::optional<TaskRecord>(task_record_from_row(rows.value().front()));
}

Result<std::optional<TaskRecord>> load_task_by_id(const AppHandle& app, const std::string& task_id)
{
    auto database = TRY(open_task_database(app));
    return query_task_by_id(database, task_id);
}

Result<int64_t> insert_task_event(sqlite::Database& database, const std::string& task_id, const std::string& level,
    const std::optional<std::string>& message, const std::optional<Json>& data)
{
    auto stored_level = normalize_optional_text(level).value_or("info");
    auto stored_message = normalize_optional_text(message);
    // The value is serialized before anything is written, so a value that cannot be turned into
    // text leaves no row behind.
    auto data_text = json_value_to_text(data);
    if (data_text.is_error())
        return Error("Failed to insert task event: " + data_text.error().message);
    // An absent value has to be bound as SQL NULL; an empty string would later read back as a
    // present value.
    auto to_value = [](const std::optional<std::string>& text) -> sqlite::Value {
        return text ? sqlite::Value(*text) : sqlite::Value(sqlite::Null {});
    };
    auto done = database.execute("INSERT INTO task_events (task_id, level, message, data_json, created_at) VALUES (?, ?, ?, ?, ?)",
        { task_id, stored_level, to_value(stored_message), to_value(data_text.value()), now_millis() });
    if (done.is_error())
        return Error("Failed to insert task event: " + done.error().message);
    // SQLite keeps this number per connection, so inserts made on other connections cannot change
    // it. It equals the event's id because that column is the integer primary key.
    return database.last_insert_rowid();
}

void emit_task_record(const AppHandle& app, const std::string& event, const TaskRecord& record)
{
    // to_json() runs inside the try as well, so a failure while building the record is swallowed
    // along with a failed send.
    try {
        app.emit(event, record.to_json());
    } catch (...) {
        // A failed send never changes the caller's result.
    }
}

Result<bool> record_task_progress(const AppHandle& app, const std::string& task_id, int64_t progress, const std::optional<std::string>& step)
{
    auto database = TRY(open_task_database(app));
    // Out-of-range readings are pulled in rather than refused: 130 is stored as 100 and -5 as 0.
    // The event row carries the same clamped number.
    auto stored = std::clamp<int64_t>(progress, 0, 100);
    // A blank step counts as no step; it is then bound as NULL, and COALESCE keeps the step
    // already stored.
    auto current_step = normalize_optional_text(step);
    auto record = TRY(database.transaction("Failed to update task progress: ", [&]() -> Result<std::optional<TaskRecord>> {
        // A stopped or finished job keeps its row as it was left: a late
        // reading of a canceled run must not bring it back to life.
        auto changed = database.execute("UPDATE tasks SET progress = ?, current_step = COALESCE(?, current_step), updated_at = ? "
                                        "WHERE id = ? AND status IN ('pending', 'running', 'retrying')",
            { stored, current_step ? sqlite::Value(*current_step) : sqlite::Value(sqlite::Null {}), now_millis(), task_id });
        if (changed.is_error())
            return Error("Failed to update task progress: " + changed.error().message);
        // This must be asked before the event is inserted, since that insert would replace the
        // count. Zero means the id is unknown or its status does not accept progress; no event is
        // written then.
        if (database.changes() == 0)
            return std::optional<TaskRecord>();
        Json data = { { "progress", stored } };
        if (current_step)
            data["currentStep"] = *current_step;
        // An error here leaves the lambda as an error, so the update is not reported as done
        // without its event row.
        TRY(insert_task_event(database, task_id, "info", std::nullopt, data));
        // Reading back inside the transaction gives the row as this update left it, before another
        // writer can change it.
        return query_task_by_id(database, task_id);
    }));
    if (!record)
        return false;
    // Sent only after transaction() has returned without an error, so the page does not hear of
    // progress that was never stored.
    emit_task_record(app, "task://status", *record);
    return true;
}

}
