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
        auto source = item.is_object() && item.contains("source") && item["source"].is_string() ? item["source"].get<std::string>() : std::string();
        if (json_get_bool(item, "isSystem") || source == "system")
            return Error("系统字幕模板不能写入本地模板表");
        auto id = json_get_string(item, "id");
        auto name = json_get_string(item, "name");
        if (id.empty() || name.empty() || !item.contains("style"))
            return Error("字幕模板缺少 id、name 或 style");
        std::string text;
        try {
            text = item.dump();
        } catch (const std::exception& error) {
            return Error(std::string("Failed to serialize subtitle template: ") + error.what());
        }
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
        if (!id || !name || !stored || !is_system)
            return Error("Failed to read subtitle template: Invalid column type Null");
        auto parsed = parse_json(*stored).value_or(Json::object());
        // A stored template that is not an object cannot carry the row's keys.
        if (!parsed.is_object())
            continue;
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
    if (rows.value().empty())
        return Json(nullptr);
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

    if (auto begun = database.execute("BEGIN IMMEDIATE"); begun.is_error())
        return Error("Failed to start subtitle template transaction: " + begun.error().message);
    auto write = [&]() -> Result<void> {
        if (!merge_existing) {
            if (auto cleared = database.execute("DELETE FROM subtitle_templates WHERE isSystem = 0"); cleared.is_error())
                return Error("Failed to clear subtitle templates: " + cleared.error().message);
        }
        auto prepared = database.prepare("INSERT INTO subtitle_templates (id, name, isSystem, template, sort, createdAt, updatedAt) "
                                         "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?5) "
                                         "ON CONFLICT(id) DO UPDATE SET name = excluded.name, isSystem = 0, template = excluded.template, "
                                         "sort = excluded.sort, updatedAt = excluded.updatedAt");
        if (prepared.is_error())
            return Error("Failed to prepare subtitle template insert: " + prepared.error().message);
        auto statement = prepared.release_value();
        for (auto& row : rows) {
            (void)statement.reset();
            auto outcome = [&]() -> Result<void> {
                TRY(statement.bind_all({ row.id, row.name, row.template_json, row.sort, row.time }));
                while (TRY(statement.step())) { }
                return {};
            }();
            if (outcome.is_error())
                return Error("Failed to save subtitle template: " + outcome.error().message);
        }
        return {};
    }();
    if (write.is_error()) {
        (void)database.execute("ROLLBACK");
        return write.release_error();
    }
    if (auto committed = database.execute("COMMIT"); committed.is_error()) {
        (void)database.execute("ROLLBACK");
        return Error("Failed to commit subtitle templates: " + committed.error().message);
    }
    return list_user_subtitle_templates(app);
}

static Result<Json> delete_subtitle_template(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    auto id = trim_unicode(given);
    if (id.empty())
        return Error("Subtitle template id is required");
    if (auto removed = database.execute("DELETE FROM subtitle_templates WHERE id = ?1 AND isSystem = 0", { id }); removed.is_error())
        return Error("Failed to delete subtitle template: " + removed.error().message);
    return list_user_subtitle_templates(app);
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
};

std::span<const CommandEntry> material_commands() { return commands; }

}
