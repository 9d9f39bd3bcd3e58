/*
 * Stores page state in the local SQLite database through commands that each open the database for
 * themselves. Two single-row caches share one save and one load function, steered by a constant
 * table of statements and texts. Extraction records are inserted or updated by id and listed
 * newest first. JSON is kept as text and parsed on the way out, where unreadable text turns into
 * an empty array or object. The SQL column order, the key arrays and the column indexes have to be
 * changed together.
 */
#include "video_copy.h"

#include <algorithm>
#include <commands/user/database.h>
#include <commands/user/library_support.h>

namespace vorlane {

using namespace library;

// What distinguishes one cache from another. A save statement takes the text as ?1 and the time as
// ?2, and a load statement returns one text column. The fallback text must be "[]" or an object,
// since load_cache picks the type of its fallback from it.
struct CacheTable {
    std::string_view save_statement;
    std::string_view load_statement;
    std::string_view argument;
    std::string_view save_failure;
    std::string_view fallback_text;
};

// The time is bound once and used for both stamps. On a conflict the update leaves createdAt out,
// so the row keeps the moment of its first save.
static constexpr CacheTable segments_cache {
    "INSERT INTO subtitle_segments_cache (id, segments_json, createdAt, updatedAt) VALUES ('current', ?1, ?2, ?2) "
    "ON CONFLICT(id) DO UPDATE SET segments_json = excluded.segments_json, updatedAt = excluded.updatedAt",
    "SELECT segments_json FROM subtitle_segments_cache WHERE id = 'current'",
    "segmentsJson",
    "Failed to save subtitle segments: ",
    "[]",
};

static constexpr CacheTable video_copy_cache {
    "INSERT INTO video_copy_cache (id, cache_json, createdAt, updatedAt) VALUES ('current', ?1, ?2, ?2) "
    "ON CONFLICT(id) DO UPDATE SET cache_json = excluded.cache_json, updatedAt = excluded.updatedAt",
    "SELECT cache_json FROM video_copy_cache WHERE id = 'current'",
    "cacheJson",
    "Failed to save video copy cache: ",
    "{}",
};

// The text is stored as received, without a check that it is JSON, so a malformed value is saved
// successfully and shows up as the fallback on the next load. Both values are bound as parameters
// and never become part of the SQL.
static Result<Json> save_cache(AppHandle& app, const CommandArgs& args, const CacheTable& table)
{
    auto text = TRY(args.text(table.argument));
    auto database = TRY(open_local_database(app));
    auto saved = database.execute(std::string(table.save_statement), { text, now_millis() });
    if (saved.is_error())
        return Error(std::string(table.save_failure) + saved.error().message);
    return Json { { "success", true } };
}

// Only a database that cannot be opened is an error. A failed query, a missing row, a stored value
// that is not text and text that does not parse all end in the fallback, so the page still gets a
// usable value: a stored "[{" loads as [].
static Result<Json> load_cache(AppHandle& app, const CommandArgs&, const CacheTable& table)
{
    auto database = TRY(open_local_database(app));
    std::string text(table.fallback_text);
    if (auto rows = database.query(std::string(table.load_statement)); rows.has_value() && !rows.value().empty()) {
        if (auto stored = sqlite::as_text(rows.value().front().front()))
            text = *stored;
    }
    auto fallback = table.fallback_text == "[]" ? Json::array() : Json::object();
    return parse_json(text).value_or(fallback);
}

// These wrappers give the shared functions the two-parameter signature that the command table
// expects, each tied to its cache.
static Result<Json> save_subtitle_segments(AppHandle& app, const CommandArgs& args) { return save_cache(app, args, segments_cache); }
static Result<Json> load_subtitle_segments(AppHandle& app, const CommandArgs& args) { return load_cache(app, args, segments_cache); }
static Result<Json> save_video_copy_cache(AppHandle& app, const CommandArgs& args) { return save_cache(app, args, video_copy_cache); }
static Result<Json> load_video_copy_cache(AppHandle& app, const CommandArgs& args) { return load_cache(app, args, video_copy_cache); }

// The JSON text of the first of two keys that is present (null included),
// else the default text.
static std::string json_value_text_or(const Json& input, std::string_view key, std::string_view alternative, std::string_view fallback)
{
    // The alternative key counts only when the first is absent, so {"segments": [],
    // "segmentsJson": [1]} stores the empty array. An input that is not an object gets the
    // default.
    if (input.is_object()) {
        for (auto name : { key, alternative }) {
            auto found = input.find(name);
            if (found != input.end())
                return to_json_text(*found);
        }
    }
    return std::string(fallback);
}

// The order is that of parameters ?4 to ?15 in the INSERT below. Moving a key here without moving
// its column would store values under the wrong names with no error from SQLite.
static constexpr std::string_view record_text_keys[] = {
    "sourceUrl", "localVideoPath", "downloadedVideoPath", "audioPath", "platform", "asrMode", "stage", "statusText",
    "rawTranscript", "extractedText", "cleanedText", "error",
};

// Writes the whole record each time. For a known id, every column except id and createdAt is
// replaced, so a partial input does not merge with what was stored: the caller has to send all the
// fields it wants to keep.
static Result<Json> save_video_copy_extract_record(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.json("input"));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // A record without an id gets a fresh one. The reply carries it, and the caller has to send it
    // back to update the same row rather than add another.
    auto id = json_get_string(input, "id");
    if (id.empty())
        id = "video-copy-" + uuid_v4();
    auto source_type = json_get_string(input, "sourceType");
    if (source_type.empty())
        source_type = "url";
    auto status = json_get_string(input, "status");
    if (status.empty())
        status = "pending";
    // Values are positional: three here for ?1 to ?3, twelve texts from the key list, three JSON
    // texts for ?16 to ?18 and the time as ?19. The statement uses ?19 twice, which is how 19
    // values fill 20 columns.
    std::vector<sqlite::Value> values { id, source_type, status };
    for (auto key : record_text_keys)
        values.emplace_back(json_get_string(input, key));
    values.emplace_back(json_value_text_or(input, "segments", "segmentsJson", "[]"));
    values.emplace_back(json_value_text_or(input, "metadata", "metadataJson", "{}"));
    values.emplace_back(json_value_text_or(input, "template", "templateJson", "{}"));
    values.emplace_back(now);
    auto saved = database.execute(
        "INSERT INTO video_copy_extract_records (id, sourceType, status, sourceUrl, localVideoPath, downloadedVideoPath, audioPath, "
        "platform, asrMode, stage, statusText, rawTranscript, extractedText, cleanedText, error, segmentsJson, metadataJson, "
        "templateJson, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?19) "
        "ON CONFLICT(id) DO UPDATE SET sourceType = excluded.sourceType, status = excluded.status, sourceUrl = excluded.sourceUrl, "
        "localVideoPath = excluded.localVideoPath, downloadedVideoPath = excluded.downloadedVideoPath, audioPath = excluded.audioPath, "
        "platform = excluded.platform, asrMode = excluded.asrMode, stage = excluded.stage, statusText = excluded.statusText, "
        "rawTranscript = excluded.rawTranscript, extractedText = excluded.extractedText, cleanedText = excluded.cleanedText, "
        "error = excluded.error, segmentsJson = excluded.segmentsJson, metadataJson = excluded.metadataJson, "
        "templateJson = excluded.templateJson, updatedAt = excluded.updatedAt",
        values);
    if (saved.is_error())
        return Error("Failed to save video copy extract record: " + saved.error().message);
    return Json { { "success", true }, { "id", id }, { "updatedAt", now } };
}

static Result<Json> list_video_copy_extract_records(AppHandle& app, const CommandArgs& args)
{
    auto limit = TRY(args.optional_integer("limit"));
    // No limit means 80 rows, and a given one is brought into 1 to 300: 0 becomes 1 and 1000
    // becomes 300. A negative value must not reach SQLite, which reads a negative LIMIT as no
    // limit.
    int64_t rows = limit ? std::clamp<int64_t>(*limit, 1, 300) : 80;
    auto database = TRY(open_local_database(app));
    // The column order differs from the INSERT, with status at index 9 after stage. Indexes 0 to
    // 14 pair with text_keys, 15 to 17 are the JSON texts and 18 and 19 the times.
    auto prepared = database.prepare(
        "SELECT id, sourceType, sourceUrl, localVideoPath, downloadedVideoPath, audioPath, platform, asrMode, stage, status, statusText, "
        "rawTranscript, extractedText, cleanedText, error, segmentsJson, metadataJson, templateJson, COALESCE(createdAt, 0), "
        "COALESCE(updatedAt, 0) FROM video_copy_extract_records ORDER BY updatedAt DESC LIMIT ?1");
    if (prepared.is_error())
        return Error("Failed to prepare video copy extract records query: " + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind(1, rows); bound.is_error())
        return Error("Failed to load video copy extract records: " + bound.error().message);
    static constexpr std::string_view text_keys[] = { "id", "sourceType", "sourceUrl", "localVideoPath", "downloadedVideoPath", "audioPath",
        "platform", "asrMode", "stage", "status", "statusText", "rawTranscript", "extractedText", "cleanedText", "error" };
    Json records = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to load video copy extract records: " + stepped.error().message);
        if (!stepped.value())
            break;
        Json record = Json::object();
        int index = 0;
        for (auto key : text_keys) {
            // A NULL in one of these text columns fails the whole listing rather than skipping the
            // record. The index has already moved on, hence the minus one: a NULL sourceUrl is
            // reported at index 2.
            auto text = column_text(statement, index++);
            if (!text)
                return Error(std::string("Failed to read video copy extract record: Invalid column type Null at index: ") + std::to_string(index - 1)
                    + ", name: " + std::string(key));
            record[std::string(key)] = *text;
        }
        // The JSON columns are read leniently, unlike the text columns above. NULL or unreadable
        // text becomes an empty array or object, so one damaged value does not hide the other
        // records.
        record["segments"] = parse_json(column_text(statement, 15).value_or("")).value_or(Json::array());
        record["metadata"] = parse_json(column_text(statement, 16).value_or("")).value_or(Json::object());
        record["template"] = parse_json(column_text(statement, 17).value_or("")).value_or(Json::object());
        record["createdAt"] = column_int(statement, 18).value_or(0);
        record["updatedAt"] = column_int(statement, 19).value_or(0);
        records.push_back(std::move(record));
    }
    return records;
}

// The handlers all have the same signature, and the table is static, so the span handed out below
// stays valid for the whole run of the program.
static const CommandEntry commands[] = {
    // {segmentsJson} -> {success}
    { "save_subtitle_segments", CommandKind::Sync, save_subtitle_segments },
    // {} -> the stored segments value ([] when none or broken)
    { "load_subtitle_segments", CommandKind::Sync, load_subtitle_segments },
    // {cacheJson} -> {success}
    { "save_video_copy_cache", CommandKind::Sync, save_video_copy_cache },
    // {input} -> {success, id, updatedAt}
    { "save_video_copy_extract_record", CommandKind::Sync, save_video_copy_extract_record },
    // {limit?} -> [record], most recently updated first
    { "list_video_copy_extract_records", CommandKind::Sync, list_video_copy_extract_records },
    // {} -> the stored cache value ({} when none or broken)
    { "load_video_copy_cache", CommandKind::Sync, load_video_copy_cache },
};

std::span<const CommandEntry> video_copy_commands() { return commands; }

}
