/*
 * Lists, reads, saves and deletes cover templates kept as rows of the cover_templates table in the
 * local database. Each command first takes the owner from the signed-in account, then opens the
 * database for that one call and binds the owner into its SQL, so that one account neither sees
 * nor changes another's rows. The reads share one column list and one row-to-JSON step, whose
 * orders must stay in agreement. The writes learn from the count of changed rows whether they
 * touched anything.
 */
#include "cover_templates.h"

#include <base/log.h>
#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <state/app_state.h>

namespace vorlane {

using namespace library;

static constexpr std::string_view log_target = "vorlaneai::commands::cover_templates";

// The account whose templates a call reads and writes: the signed-in account
// the back end holds (its e-mail, else its user name), never a name the page
// passes; the empty text while nobody is signed in.
static std::string template_owner(const AppHandle& app)
{
    // A handle without state counts as signed out rather than as a failure.
    auto account = app.state ? app.state->current_account() : std::nullopt;
    if (!account)
        return {};
    return account->email.empty() ? account->username : account->email;
}

// The argument is still read although its value is dropped: if it cannot be read as text, TRY ends
// the call before the database is opened.
static Result<std::string> owner_of(const AppHandle& app, const CommandArgs& args)
{
    // The page still names its user; the name is not trusted.
    (void)TRY(args.text("userEmail"));
    return template_owner(app);
}

static Result<sqlite::Database> open_templates(const AppHandle& app)
{
    auto database = open_local_database(app);
    if (database.is_error())
        return Error("打开数据库失败: " + database.error().message);
    return database;
}

// Columns: id, name, tag, description, snapshot_preview, cloud_id,
// is_contributed, created_at, updated_at, typeof(created_at),
// typeof(updated_at)[, snapshot_json].
static constexpr std::string_view summary_columns = "id, name, tag, description, snapshot_preview, cloud_id, is_contributed, created_at, "
                                                    "updated_at, typeof(created_at), typeof(updated_at)";

// The fixed indexes follow summary_columns: 0 to 5 are texts, 6 is the contributed flag, 7 and 8
// are the times, 9 and 10 their storage classes. Index 11 exists only when the query added
// snapshot_json, so `summary` must match the query that produced the row.
static Result<Json> template_object(const sqlite::Statement& row, bool summary)
{
    std::optional<std::string> texts[6];
    for (int index = 0; index < 6; ++index) {
        texts[index] = column_text(row, index);
        if (!texts[index])
            return Error("Invalid column type Null at index: " + std::to_string(index));
    }
    // SQLite can store a value of another type than the column declares, so the typeof columns are
    // checked before 7 and 8 are read as integers. A missing text also differs from "integer" and
    // is refused here.
    auto contributed = column_int(row, 6);
    if (!contributed || column_text(row, 9) != "integer" || column_text(row, 10) != "integer")
        return Error(std::string("Invalid column type"));
    Json object { { "id", *texts[0] }, { "name", *texts[1] }, { "tag", *texts[2] }, { "description", *texts[3] } };
    // A summary carries the preview text under two keys, thumbnail and snapshotPreview, and leaves
    // the full snapshot out.
    if (summary) {
        object["thumbnail"] = *texts[4];
    } else {
        auto snapshot = column_text(row, 11);
        if (!snapshot)
            return Error(std::string("Invalid column type Null at index: 11"));
        object["snapshotJson"] = *snapshot;
    }
    object["snapshotPreview"] = *texts[4];
    object["cloudId"] = *texts[5];
    // Only a stored 1 means contributed; 0 and 2 both read as false.
    object["isContributed"] = *contributed == 1;
    object["createdAt"] = row.column_int(7);
    object["updatedAt"] = row.column_int(8);
    return object;
}

// Serves both list commands: `summary` picks the columns, the shape of each object and the wording
// of the errors. An owner without rows gets an empty array, not an error.
static Result<Json> list_templates(AppHandle& app, const CommandArgs& args, bool summary)
{
    auto owner = TRY(owner_of(app, args));
    auto database = TRY(open_templates(app));
    // Only constant text is joined into the SQL; the owner goes in as a bound value.
    auto sql = "SELECT " + std::string(summary_columns) + (summary ? "" : ", snapshot_json")
        + " FROM cover_templates WHERE user_email = ?1 ORDER BY updated_at DESC";
    auto prepared = database.prepare(sql);
    if (prepared.is_error())
        return Error((summary ? "查询模板列表失败: " : "查询模板失败: ") + prepared.error().message);
    auto statement = prepared.release_value();
    Json templates = Json::array();
    if (auto bound = statement.bind(1, owner); bound.is_error())
        return Error((summary ? "读取模板列表失败: " : "读取模板数据失败: ") + bound.error().message);
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error((summary ? "读取模板列表失败: " : "读取模板数据失败: ") + stepped.error().message);
        if (!stepped.value())
            break;
        auto object = template_object(statement, summary);
        // A row that cannot be converted is logged and left out, so one damaged template does not
        // cost the user the whole list. A failing step, by contrast, ends the call.
        if (object.is_error()) {
            if (summary)
                log::info(log_target, "[cover_templates] summary row error: {}", object.error().message);
            else
                log::info(log_target, "[cover_templates] row error: {}", object.error().message);
            continue;
        }
        templates.push_back(object.release_value());
    }
    return templates;
}

static Result<Json> load_cover_templates(AppHandle& app, const CommandArgs& args) { return list_templates(app, args, false); }

static Result<Json> load_cover_template_summaries(AppHandle& app, const CommandArgs& args) { return list_templates(app, args, true); }

// Unlike the lists, this has no other rows to fall back on, so a damaged row is an error, and so
// is no row at all. Another account's template gives the same answer as an unknown id.
static Result<Json> load_cover_template_detail(AppHandle& app, const CommandArgs& args)
{
    auto owner = TRY(owner_of(app, args));
    auto template_id = TRY(args.text("templateId"));
    auto database = TRY(open_templates(app));
    auto prepared = database.prepare("SELECT " + std::string(summary_columns) + ", snapshot_json FROM cover_templates WHERE user_email = ?1 AND id = ?2");
    if (prepared.is_error())
        return Error("读取模板详情失败: " + prepared.error().message);
    auto statement = prepared.release_value();
    // The lambda gives TRY a function of its own to return from, so a failed bind and a failed
    // step both reach the one check below and get the same prefix.
    auto stepped = [&]() -> Result<bool> {
        TRY(statement.bind_all({ owner, template_id }));
        return statement.step();
    }();
    if (stepped.is_error())
        return Error("读取模板详情失败: " + stepped.error().message);
    if (!stepped.value())
        return Error(std::string("读取模板详情失败: Query returned no rows"));
    auto object = template_object(statement, false);
    if (object.is_error())
        return Error("读取模板详情失败: " + object.error().message);
    return object;
}

// An absent key, a value that is not a string and a non-object all give the fallback; an empty
// string that is present is returned as it is.
static std::string string_or(const Json& object, std::string_view key, std::string_view fallback)
{
    auto found = object.is_object() ? object.find(key) : object.end();
    if (object.is_object() && found != object.end() && found->is_string())
        return found->get<std::string>();
    return std::string(fallback);
}

static Result<Json> save_cover_template(AppHandle& app, const CommandArgs& args)
{
    auto owner = TRY(owner_of(app, args));
    auto given = TRY(args.json("template"));
    auto database = TRY(open_templates(app));
    // This check also stops a template that is not a JSON object, since string_or then gives the
    // empty fallback. The key lookups further down rely on that.
    auto id = string_or(given, "id", "");
    if (id.empty())
        return Error(std::string("模板 id 不能为空"));
    // A string under snapshotJson wins, even an empty one; without it the snapshot key is tried,
    // and then "{}". The contains test comes first because operator[] on a mutable JSON object
    // would insert the missing key.
    auto snapshot = string_or(given, "snapshotJson", "");
    if (!(given.contains("snapshotJson") && given["snapshotJson"].is_string()))
        snapshot = string_or(given, "snapshot", "{}");
    auto contributed = given.contains("isContributed") && given["isContributed"].is_boolean() && given["isContributed"].get<bool>();
    // Only JSON integers are taken: 1700000000000 is kept, while 1.5, "17" or a missing key gives
    // the fallback.
    auto integer_or = [&](std::string_view key, int64_t fallback) -> int64_t {
        auto found = given.find(key);
        if (found == given.end() || !found->is_number_integer())
            return fallback;
        return json_get_u64_or(given, key, fallback);
    };
    // updatedAt is settled first because it is the fallback for createdAt: a template with neither
    // gets one shared time. An overwrite stores created_at as well, so a caller that wants to keep
    // the first time has to send it.
    auto updated_at = integer_or("updatedAt", now_millis());
    auto created_at = integer_or("createdAt", updated_at);

    // The template of another account keeps its owner: the write only
    // replaces a row of the same owner.
    auto saved = database.execute(
        "INSERT INTO cover_templates (id, user_email, name, tag, description, snapshot_json, snapshot_preview, cloud_id, is_contributed, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE SET "
        "user_email = excluded.user_email, name = excluded.name, tag = excluded.tag, description = excluded.description, "
        "snapshot_json = excluded.snapshot_json, snapshot_preview = excluded.snapshot_preview, cloud_id = excluded.cloud_id, "
        "is_contributed = excluded.is_contributed, created_at = excluded.created_at, updated_at = excluded.updated_at "
        "WHERE cover_templates.user_email = excluded.user_email",
        { id, owner, string_or(given, "name", "未命名模板"), string_or(given, "tag", ""), string_or(given, "description", ""), snapshot,
            string_or(given, "snapshotPreview", ""), string_or(given, "cloudId", ""), int64_t(contributed ? 1 : 0), created_at, updated_at });
    if (saved.is_error())
        return Error("保存模板失败: " + saved.error().message);
    // When the id belongs to another account, the WHERE clause turns the upsert into a no-op that
    // SQLite reports as success, so only the change count shows the refusal.
    if (database.changes() == 0)
        return Error(std::string("模板不存在或无权操作"));
    return Json(nullptr);
}

static Result<Json> delete_cover_template(AppHandle& app, const CommandArgs& args)
{
    auto owner = TRY(owner_of(app, args));
    auto template_id = TRY(args.text("templateId"));
    auto database = TRY(open_templates(app));
    auto deleted = database.execute("DELETE FROM cover_templates WHERE id = ?1 AND user_email = ?2", { template_id, owner });
    if (deleted.is_error())
        return Error("删除模板失败: " + deleted.error().message);
    // An unknown id and another account's id both delete nothing and share one message, which does
    // not tell the caller which it was.
    if (database.changes() == 0)
        return Error(std::string("模板不存在或无权操作"));
    return Json(nullptr);
}

// Being Sync, these commands run to their end on the dispatching thread, so each body should stay
// as short as a local query.
static const CommandEntry commands[] = {
    // {userEmail} -> [template object], newest first
    { "load_cover_templates", CommandKind::Sync, load_cover_templates },
    // {userEmail} -> [template summary], newest first
    { "load_cover_template_summaries", CommandKind::Sync, load_cover_template_summaries },
    // {userEmail, templateId} -> template object
    { "load_cover_template_detail", CommandKind::Sync, load_cover_template_detail },
    // {userEmail, template} -> null
    { "save_cover_template", CommandKind::Sync, save_cover_template },
    // {userEmail, templateId} -> null
    { "delete_cover_template", CommandKind::Sync, delete_cover_template },
};

std::span<const CommandEntry> cover_template_commands() { return commands; }

}
