#include "ip_brains.h"

#include <commands/user/database.h>
#include <commands/user/library_support.h>

namespace vorlane {

using namespace library;

struct Listing {
    std::string_view prepare;
    std::string_view query;
    std::string_view read;
};

// Runs a select and turns each row into a record; text columns must not be NULL.
template<typename Convert>
static Result<Json> list_rows(sqlite::Database& database, const std::string& sql, const std::vector<sqlite::Value>& values,
    const Listing& texts, Convert convert)
{
    auto prepared = database.prepare(sql);
    if (prepared.is_error())
        return Error(std::string(texts.prepare) + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all(values); bound.is_error())
        return Error(std::string(texts.query) + bound.error().message);
    Json records = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error(std::string(texts.query) + stepped.error().message);
        if (!stepped.value())
            break;
        auto record = convert(statement);
        if (!record)
            return Error(std::string(texts.read) + "Invalid column type Null");
        records.push_back(std::move(*record));
    }
    return records;
}

static void put_time(Json& record, const sqlite::Statement& row, int index, const char* key)
{
    if (auto value = column_int(row, index))
        record[key] = *value;
}

static std::optional<Json> brain_record(const sqlite::Statement& row)
{
    Json record = Json::object();
    static constexpr const char* keys[] = { "id", "title", "sourceUrl", "sourceText" };
    for (int index = 0; index < 4; ++index) {
        auto text = column_text(row, index);
        if (!text)
            return std::nullopt;
        record[keys[index]] = *text;
    }
    put_time(record, row, 4, "createdAt");
    put_time(record, row, 5, "updatedAt");
    return record;
}

static Result<Json> load_ip_brains(AppHandle& app, const CommandArgs&)
{
    auto database = TRY(open_local_database(app));
    return list_rows(database,
        "SELECT id, title, source_url, source_text, createdAt, updatedAt FROM ip_brains ORDER BY updatedAt DESC LIMIT 5", {},
        { "Failed to prepare ip_brains query: ", "Failed to load ip brains: ", "Failed to read ip brain: " }, brain_record);
}

static Result<Json> add_ip_brain(AppHandle& app, const CommandArgs& args)
{
    auto source_url = TRY(args.text("sourceUrl"));
    auto title = TRY(args.optional_text("title")).value_or(source_url);
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // Ids are "ip-{ms}"; a second brain added within the same millisecond
    // takes the next free number instead of failing on the taken id.
    std::string id;
    for (int64_t stamp = now;; ++stamp) {
        id = "ip-" + std::to_string(stamp);
        auto added = database.execute("INSERT OR IGNORE INTO ip_brains (id, title, source_url, source_text, createdAt, updatedAt) "
                                      "VALUES (?1, ?2, ?3, '', ?4, ?4)",
            { id, title, source_url, now });
        if (added.is_error())
            return Error("Failed to add ip brain: " + added.error().message);
        if (database.changes() > 0)
            break;
    }
    return Json { { "id", id }, { "title", title }, { "sourceUrl", source_url }, { "sourceText", "" }, { "createdAt", now }, { "updatedAt", now } };
}

static Result<Json> delete_ip_brain(AppHandle& app, const CommandArgs& args)
{
    auto brain_id = TRY(args.text("brainId"));
    auto database = TRY(open_local_database(app));
    // The brain and its records go together or not at all.
    TRY(database.transaction("Failed to delete ip brain: ", [&]() -> Result<void> {
        if (auto records = database.execute("DELETE FROM ip_records WHERE brain_id = ?1", { brain_id }); records.is_error())
            return Error("Failed to delete ip records: " + records.error().message);
        if (auto brain = database.execute("DELETE FROM ip_brains WHERE id = ?1", { brain_id }); brain.is_error())
            return Error("Failed to delete ip brain: " + brain.error().message);
        return {};
    }));
    return Json { { "success", true } };
}

static std::optional<Json> ip_record(const sqlite::Statement& row)
{
    Json record = Json::object();
    static constexpr std::pair<int, const char*> texts[] = { { 0, "id" }, { 2, "title" }, { 3, "description" }, { 4, "sourceUrl" } };
    for (auto [index, key] : texts) {
        auto text = column_text(row, index);
        if (!text)
            return std::nullopt;
        record[key] = *text;
    }
    static constexpr const char* counts[] = { "likeCount", "commentCount", "shareCount", "collectCount", "playCount" };
    for (int index = 0; index < 5; ++index)
        record[counts[index]] = column_int(row, 5 + index).value_or(0);
    put_time(record, row, 10, "createdAt");
    put_time(record, row, 11, "updatedAt");
    return record;
}

static Result<Json> load_ip_records(AppHandle& app, const CommandArgs& args)
{
    auto brain_id = TRY(args.text("brainId"));
    auto database = TRY(open_local_database(app));
    return list_rows(database,
        "SELECT id, brain_id, title, description, source_url, like_count, comment_count, share_count, collect_count, play_count, "
        "createdAt, updatedAt FROM ip_records WHERE brain_id = ?1 ORDER BY updatedAt DESC",
        { brain_id }, { "Failed to prepare ip_records query: ", "Failed to load ip records: ", "Failed to read ip record: " }, ip_record);
}

static const CommandEntry commands[] = {
    // {} -> [IpBrainRecord], the 5 most recently updated
    { "load_ip_brains", CommandKind::Sync, load_ip_brains },
    // {sourceUrl, title?} -> IpBrainRecord
    { "add_ip_brain", CommandKind::Sync, add_ip_brain },
    // {brainId} -> {success}
    { "delete_ip_brain", CommandKind::Sync, delete_ip_brain },
    // {brainId} -> [IpRecordRecord], most recently updated first
    { "load_ip_records", CommandKind::Sync, load_ip_records },
};

std::span<const CommandEntry> ip_brain_commands() { return commands; }

}
