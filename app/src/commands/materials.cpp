/*
 * Stores and lists subtitle settings, user subtitle templates and cover materials in the local
 * database. Each command opens the database for itself; the list saves first turn the page's JSON
 * into rows, then write them in one transaction, and afterwards read the table again for their
 * reply. A list's order is kept in the sort column, taken from each item's position in the call.
 * Templates can be merged into the stored ones, while covers are replaced as a whole.
 */
#include "materials.h"

#include <commands/user/database.h>
#include <commands/user/library_support.h>

namespace vorlane {

using namespace library;
using sqlite::as_int;
using sqlite::as_text;

Result<std::vector<SubtitleTemplateRow>> subtitle_template_rows(const std::vector<Json>& templates, int64_t time)
{
    std::vector<SubtitleTemplateRow> rows;
    for (size_t position = 0; position < templates.size(); ++position) {
        auto& item = templates[position];
        // The type is tested before get, which throws on a value that is not a string. Either
        // mark, isSystem or this source text, is enough to refuse the template.
        auto source = item.is_object() && item.contains("source") && item["source"].is_string() ? item["source"].get<std::string>() : std::string();
        if (json_get_bool(item, "isSystem") || source == "system")
            return Error("系统字幕模板不能写入本地模板表");
        auto id = json_get_string(item, "id");
        auto name = json_get_string(item, "name");
        // Only the presence of style is required; its type and content are not looked at.
        if (id.empty() || name.empty() || !item.contains("style"))
            return Error("字幕模板缺少 id、name 或 style");
        std::string text;
        // dump throws when a string in the object is not valid UTF-8. It is caught here so that
        // the call ends with an error text and before anything is written.
        try {
            text = item.dump();
        } catch (const std::exception& error) {
            return Error(std::string("Failed to serialize subtitle template: ") + error.what());
        }
        // The position becomes the sort value, so the third template gets 2 and the list query
        // gives the templates back in the order they were sent.
        rows.push_back({ id, name, std::move(text), static_cast<int64_t>(position), time });
    }
    return rows;
}

Result<Json> list_user_subtitle_templates(const AppHandle& app)
{
    auto database = TRY(open_local_database(app));
    auto prepared = database.prepare("SELECT id, name, isSystem, template, createdAt, updatedAt FROM subtitle_templates "
                                     "WHERE isSystem = 0 ORDER BY sort ASC, updatedAt DESC");
    if (prepared.is_error())
        return Error("Failed to prepare subtitle templates query: " + prepared.error().message);
    auto statement = prepared.release_value();
    Json templates = Json::array();
    // One step gives one row; false means the rows are used up. A failing step drops what was
    // collected and fails the whole list.
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to load subtitle templates: " + stepped.error().message);
        if (!stepped.value())
            break;
        auto id = column_text(statement, 0);
        auto name = column_text(statement, 1);
        auto stored = column_text(statement, 3);
        auto is_system = column_int(statement, 2);
        // A missing value in these four columns fails the whole list, whereas an unreadable
        // template text below does not.
        if (!id || !name || !stored || !is_system)
            return Error("Failed to read subtitle template: Invalid column type Null");
        // Text that does not parse becomes an empty object, so the template is still listed with
        // its id and name and the user can delete it.
        auto parsed = parse_json(*stored).value_or(Json::object());
        // A stored template that is not an object cannot carry the row's keys.
        if (!parsed.is_object())
            continue;
        // The columns win over keys of the same name inside the stored object. The two times are
        // set only when their column has a value; otherwise whatever the object itself holds
        // stays.
        parsed["id"] = *id;
        parsed["name"] = *name;
        parsed["isSystem"] = *is_system != 0;
        if (auto created = column_int(statement, 4))
            parsed["createdAt"] = *created;
        if (auto updated = column_int(statement, 5))
            parsed["updatedAt"] = *updated;
        templates.push_back(std::move(parsed));
    }
    return templates;
}

static Result<Json> load_subtitle_settings(AppHandle& app, const CommandArgs&)
{
    auto database = TRY(open_local_database(app));
    auto rows = database.query("SELECT config FROM subtitle_settings WHERE id = 1");
    if (rows.is_error())
        return Error("Failed to load subtitle settings: " + rows.error().message);
    // No row means that nothing was saved yet, which is answered with null and is not a failure.
    if (rows.value().empty())
        return Json(nullptr);
    // A value that is not text becomes "", which is not JSON, so it ends in the parse error below
    // and is not mistaken for missing settings.
    auto text = as_text(rows.value()[0][0]).value_or("");
    try {
        return Json::parse(text);
    } catch (const std::exception& error) {
        return Error(std::string("Failed to parse subtitle settings: ") + error.what());
    }
}

static Result<Json> save_subtitle_settings(AppHandle& app, const CommandArgs& args)
{
    auto config = TRY(args.json("config"));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // The settings are one row with id 1. The first save inserts it with both times equal; later
    // saves change config and updatedAt only, so createdAt keeps the time of the first save.
    auto saved = database.execute("INSERT INTO subtitle_settings (id, config, createdAt, updatedAt) VALUES (1, ?1, ?2, ?3) "
                                  "ON CONFLICT(id) DO UPDATE SET config = excluded.config, updatedAt = excluded.updatedAt",
        { to_json_text(config), now, now });
    if (saved.is_error())
        return Error("Failed to save subtitle settings: " + saved.error().message);
    return config;
}

static Result<Json> load_subtitle_templates(AppHandle& app, const CommandArgs&) { return list_user_subtitle_templates(app); }

static Result<Json> save_subtitle_templates(AppHandle& app, const CommandArgs& args)
{
    auto templates = TRY(args.json_list("templates"));
    auto merge_existing = TRY(args.optional_flag("mergeExisting")).value_or(false);
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // Every template is checked before anything is written.
    auto rows = TRY(subtitle_template_rows(templates, now));

    // The delete and the inserts belong to one transaction: a delete committed without its inserts
    // would leave the user with no templates.
    TRY(in_transaction(database, "Failed to start subtitle template transaction: ", "Failed to commit subtitle templates: ", [&]() -> Result<void> {
        if (!merge_existing) {
            if (auto cleared = database.execute("DELETE FROM subtitle_templates WHERE isSystem = 0"); cleared.is_error())
                return Error("Failed to clear subtitle templates: " + cleared.error().message);
        }
        // On a known id the row is overwritten but keeps its createdAt, and of two templates with
        // one id in the same call the later wins. A merge numbers from 0 again, so new rows share
        // sort values with kept ones and the newer goes first: A (0) and B (1) merged with C (0)
        // list as C, A, B.
        auto prepared = database.prepare("INSERT INTO subtitle_templates (id, name, isSystem, template, sort, createdAt, updatedAt) "
                                         "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?5) "
                                         "ON CONFLICT(id) DO UPDATE SET name = excluded.name, isSystem = 0, template = excluded.template, "
                                         "sort = excluded.sort, updatedAt = excluded.updatedAt");
        if (prepared.is_error())
            return Error("Failed to prepare subtitle template insert: " + prepared.error().message);
        // Prepared once and run again for every row with that row's values. The parameter ?5 fills
        // both times of a new row.
        auto statement = prepared.release_value();
        for (auto& row : rows) {
            auto outcome = run_bound(statement, { row.id, row.name, row.template_json, row.sort, row.time });
            if (outcome.is_error())
                return Error("Failed to save subtitle template: " + outcome.error().message);
        }
        return {};
    }));
    // Read back from the table, so after a merge the reply also holds the templates that were not
    // part of the call.
    return list_user_subtitle_templates(app);
}

static Result<Json> delete_subtitle_template(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    auto id = trim_unicode(given);
    // Tested after trimming, so an id of blanks is refused too.
    if (id.empty())
        return Error("Subtitle template id is required");
    // An id that is unknown or belongs to a system row matches nothing; the call still succeeds
    // and returns the unchanged list.
    if (auto removed = database.execute("DELETE FROM subtitle_templates WHERE id = ?1 AND isSystem = 0", { id }); removed.is_error())
        return Error("Failed to delete subtitle template: " + removed.error().message);
    return list_user_subtitle_templates(app);
}

// ---- cover materials ----------------------------------------------------------

Result<Json> list_cover_materials(const AppHandle& app)
{
    auto database = TRY(open_local_database(app));
    Json materials = Json::array();
    TRY(for_each_row(database, "SELECT id, name, type, data, thumbnail, createdAt, updatedAt FROM cover_materials ORDER BY sort ASC, updatedAt DESC",
        {}, "Failed to prepare cover materials query", "Failed to load cover materials", [&](const sqlite::Statement& statement) -> Result<void> {
            Json material = Json::object();
            // The index is both the column number and the place in this array, so the names must
            // stay in the order of the first four selected columns.
            static constexpr const char* texts[] = { "id", "name", "type", "data" };
            for (int index = 0; index < 4; ++index)
                material[texts[index]] = TRY(required_text(statement, index, texts[index], "Failed to read cover material"));
            // A missing thumbnail or time leaves its key out of the object, whereas a failure in
            // one of the four texts above ends the whole listing.
            if (auto thumbnail = column_text(statement, 4))
                material["thumbnail"] = *thumbnail;
            if (auto created = column_int(statement, 5))
                material["createdAt"] = *created;
            if (auto updated = column_int(statement, 6))
                material["updatedAt"] = *updated;
            materials.push_back(std::move(material));
            return {};
        }));
    return materials;
}

// Turns one object of a save call into a row, or gives none when id, name, type or data is empty.
// A thumbnail that is not a string counts as absent and does not reject the material.
std::optional<CoverMaterialRow> cover_material_row_from_json(const Json& item, int64_t position, int64_t time)
{
    CoverMaterialRow row;
    row.id = json_get_string(item, "id");
    row.name = json_get_string(item, "name");
    row.type = json_get_string(item, "type");
    row.data = json_get_string(item, "data");
    if (row.id.empty() || row.name.empty() || row.type.empty() || row.data.empty())
        return std::nullopt;
    if (item.contains("thumbnail") && item["thumbnail"].is_string())
        row.thumbnail = trim_unicode(item["thumbnail"].get<std::string>());
    row.sort = position;
    row.time = time;
    return row;
}

static Result<Json> load_cover_materials(AppHandle& app, const CommandArgs&) { return list_cover_materials(app); }

static Result<Json> save_cover_materials(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(args.json_list("materials"));
    // A list element that is no material object is a broken call, not one to skip.
    TRY(require_objects(args, "materials", given));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    std::vector<CoverMaterialRow> rows;
    // Incomplete materials are left out without an error. The others keep their original position,
    // so if the second of three is dropped the rows have sort 0 and 2, which still lists them in
    // the right order.
    for (size_t position = 0; position < given.size(); ++position) {
        if (auto row = cover_material_row_from_json(given[position], static_cast<int64_t>(position), now))
            rows.push_back(std::move(*row));
    }
    // The given list replaces the table, so an empty list, or one with no complete material,
    // empties it. Clearing and inserting share one transaction so that the old covers are not lost
    // without the new ones being written.
    TRY(in_transaction(database, "Failed to start cover material transaction: ", "Failed to commit cover materials: ", [&]() -> Result<void> {
        if (auto cleared = database.execute("DELETE FROM cover_materials"); cleared.is_error())
            return Error("Failed to clear cover materials: " + cleared.error().message);
        // The rows are new after the clearing, so createdAt and updatedAt both take the time of
        // this save, even for a cover that was stored before.
        auto prepared = database.prepare("INSERT INTO cover_materials (id, name, type, data, thumbnail, sort, createdAt, updatedAt) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
        if (prepared.is_error())
            return Error("Failed to prepare cover material insert: " + prepared.error().message);
        auto statement = prepared.release_value();
        for (auto& row : rows) {
            // Null keeps "no thumbnail" apart from an empty text: the listing leaves the key out
            // for the first and returns "" for the second.
            sqlite::Value thumbnail = sqlite::Null {};
            if (row.thumbnail)
                thumbnail = *row.thumbnail;
            auto outcome = run_bound(statement, { row.id, row.name, row.type, row.data, thumbnail, row.sort, row.time });
            if (outcome.is_error())
                return Error("Failed to save cover material: " + outcome.error().message);
        }
        return {};
    }));
    return list_cover_materials(app);
}

// Further materials (covers, picture-in-picture) add their rows here.
static constexpr CommandEntry commands[] = {
    // load_subtitle_settings {} -> the stored settings, or null
    { "load_subtitle_settings", CommandKind::Sync, load_subtitle_settings },
    // save_subtitle_settings {config} -> config unchanged
    { "save_subtitle_settings", CommandKind::Sync, save_subtitle_settings },
    // load_subtitle_templates {} -> [SubtitleTemplate] of the user
    { "load_subtitle_templates", CommandKind::Sync, load_subtitle_templates },
    // save_subtitle_templates {templates, mergeExisting?} -> [SubtitleTemplate] after the save
    { "save_subtitle_templates", CommandKind::Sync, save_subtitle_templates },
    // delete_subtitle_template {id} -> [SubtitleTemplate] after the deletion
    { "delete_subtitle_template", CommandKind::Sync, delete_subtitle_template },
    // load_cover_materials {} -> [CoverMaterial]
    { "load_cover_materials", CommandKind::Sync, load_cover_materials },
    // save_cover_materials {materials} -> [CoverMaterial] after the save
    { "save_cover_materials", CommandKind::Sync, save_cover_materials },
};

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandEntry> material_commands() { return commands; }

}
