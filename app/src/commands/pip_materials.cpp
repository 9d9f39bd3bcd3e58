/*
 * Keeps picture-in-picture materials, their folders and their bindings to segments in the local
 * SQLite database, and answers the commands that read and change them. Command arguments are
 * checked first, then the handler opens its own database handle and replies with JSON; TRY returns
 * early with the error of any step that fails. The handlers keep no state in memory, so the
 * tables, plus the media files copied under the app data directory, are all that connects one call
 * to the next. Folders form a tree through parent_id, and the code that deletes or moves a folder
 * first gathers everything below it.
 */
#include "pip_materials.h"

#include <algorithm>
#include <base/strings.h>
#include <commands/user/database.h>
#include <commands/user/history.h>
#include <commands/user/library_support.h>
#include <set>

namespace vorlane {

using namespace library;
namespace fs = std::filesystem;

// Tests an id that is about to become part of a path. Empty ids, the two dot names, ids over 200
// bytes and ids with a slash, backslash or NUL are refused: "a/b" fails while "a..b" passes.
bool is_safe_path_component(std::string_view id)
{
    // The dot names hold no separator, so the character search below would let them through.
    if (id.empty() || id == "." || id == ".." || id.size() > 200)
        return false;
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it.
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Uses the error_code overload so that a missing file gives no value instead of an exception.
static std::optional<uint64_t> file_size_if_readable(const std::string& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

// ---- materials -----------------------------------------------------------------

static Result<Json> load_pip_materials(AppHandle& app, const CommandArgs&)
{
    // Rows are turned into JSON one at a time by the callback below. A TRY inside it returns from
    // the callback, not from this function, and the outer TRY passes the error on.
    auto database = TRY(open_local_database(app));
    Json materials = Json::array();
    TRY(for_each_row(database, "SELECT id, name, kind, path, thumbnail, folder_id, createdAt, updatedAt FROM pip_materials ORDER BY sort ASC, updatedAt DESC",
        {}, "Failed to prepare pip materials query", "Failed to load pip materials", [&](const sqlite::Statement& statement) -> Result<void> {
            Json material = Json::object();
            // Positions 0 to 3 here must match the first four columns of the SELECT, since the
            // loop uses one index for both the column and the key.
            static constexpr const char* texts[] = { "id", "name", "kind", "path" };
            for (int index = 0; index < 4; ++index)
                material[texts[index]] = TRY(required_text(statement, index, texts[index], "Failed to read pip material"));
            // The size is not stored in the table but read from disk on each load, so the key is
            // missing when the file is gone.
            if (auto size = file_size_if_readable(material["path"].get<std::string>()))
                material["fileSize"] = *size;
            // The remaining columns may be NULL; their keys are then left out instead of being
            // sent as null.
            if (auto thumbnail = column_text(statement, 4))
                material["thumbnail"] = *thumbnail;
            if (auto folder = column_text(statement, 5))
                material["folderId"] = *folder;
            if (auto created = column_int(statement, 6))
                material["createdAt"] = *created;
            if (auto updated = column_int(statement, 7))
                material["updatedAt"] = *updated;
            materials.push_back(std::move(material));
            return {};
        }));
    return materials;
}

// Creates a material, or overwrites the one with the same id. When the given path exists, the file
// is first copied into the app's own directory and the row points at the copy.
static Result<Json> save_pip_material_local(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.json("input"));
    auto id = json_get_string(input, "id");
    // A caller that gives no id gets a generated one, which it learns from the reply.
    if (id.empty())
        id = "pip-material-" + uuid_v4();
    auto name = json_get_string(input, "name");
    auto kind = json_get_string(input, "kind");
    auto path = json_get_string(input, "path");
    auto folder_id = json_get_string(input, "folderId");
    if (name.empty())
        return Error(std::string("素材名称不能为空"));
    if (kind.empty())
        return Error(std::string("素材类型不能为空"));
    if (path.empty())
        return Error(std::string("素材路径不能为空"));

    // Holds the path that goes into the row. It stays as given when no file is found there, and is
    // replaced by the copy's path otherwise.
    std::string stored_path = path;
    std::error_code error;
    if (fs::exists(path, error)) {
        // Both ids become parts of the copy's path.
        if (!is_safe_path_component(id))
            return Error(std::string("素材 id 无效"));
        if (!folder_id.empty() && !is_safe_path_component(folder_id))
            return Error(std::string("文件夹 id 无效"));
        // A video material is judged by its leading bytes, not its name.
        if (kind == "video") {
            auto head = read_file_head(path, 512);
            if (!head || !looks_like_video_file(*head))
                return Error(std::string("不是有效的视频文件"));
        }
        // Files land in pip-materials, with one subdirectory per folder id for materials saved
        // into a folder. Moving a material later changes only its folder_id column, so the path
        // column, not the folder, tells where the file is.
        auto data_dir = app.app_data_dir();
        if (data_dir.is_error())
            return Error("Failed to get app data dir: " + data_dir.error().message);
        auto folder = data_dir.value() / "pip-materials";
        fs::create_directories(folder, error);
        // The error code is what tells failure here: create_directories also returns false when
        // the directory already exists.
        if (error)
            return Error("Failed to create pip materials dir: " + error.message());
        if (!folder_id.empty()) {
            folder /= folder_id;
            fs::create_directories(folder, error);
            if (error)
                return Error("Failed to create pip material folder dir: " + error.message());
        }
        // Lower-cased and stripped of its dot, because the target name adds one: id "m1" with
        // "Clip.MP4" becomes "m1-<uuid>.mp4".
        auto extension = to_lower_ascii(fs::path(path).extension().string());
        if (extension.starts_with("."))
            extension.erase(0, 1);
        // The fresh uuid gives each save its own file name. Without it, saving the same id again
        // would meet the earlier copy, and copy_options::none makes that an error.
        auto target = folder / (id + "-" + uuid_v4() + "." + extension);
        // The call can fail by its return value as well as by the error code, hence the fallback
        // text when the code is clear.
        if (!fs::copy_file(path, target, fs::copy_options::none, error) || error)
            return Error("Failed to copy pip material: " + (error ? error.message() : std::string("the file was not copied")));
        stored_path = target.string();
    }

    // Anything but a string leaves this NULL. The upsert below writes it either way, so saving an
    // existing material without a thumbnail clears the stored one.
    sqlite::Value thumbnail = sqlite::Null {};
    if (input.is_object() && input.contains("thumbnail") && input["thumbnail"].is_string())
        thumbnail = trim_unicode(input["thumbnail"].get<std::string>());
    // Measured on the stored path, after any copy, and used only in the reply; an unreadable file
    // counts as 0.
    auto size = static_cast<int64_t>(file_size_if_readable(stored_path).value_or(0));

    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // No folder is stored as NULL, not as an empty string; the queries for folder contents and the
    // unbinding of deleted folders rely on that.
    sqlite::Value folder_value = sqlite::Null {};
    if (!folder_id.empty())
        folder_value = folder_id;
    // On a known id every listed column is overwritten, and sort goes back to 0. createdAt is
    // absent from the update list, so the row keeps its first value; ?7 fills both times on a new
    // row.
    auto saved = database.execute("INSERT INTO pip_materials (id, name, kind, path, thumbnail, folder_id, sort, createdAt, updatedAt) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?7) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                                  "kind = excluded.kind, path = excluded.path, thumbnail = excluded.thumbnail, folder_id = excluded.folder_id, "
                                  "sort = excluded.sort, updatedAt = excluded.updatedAt",
        { id, name, kind, stored_path, thumbnail, folder_value, now });
    if (saved.is_error())
        return Error("Failed to save pip material: " + saved.error().message);
    return Json {
        { "success", true },
        { "id", id },
        { "path", stored_path },
        { "fileSize", size },
        { "folderId", folder_id.empty() ? Json(nullptr) : Json(folder_id) },
        { "createdAt", now },
        { "updatedAt", now },
    };
}

// An id without a row still succeeds, since the number of deleted rows is not looked at.
static Result<Json> delete_pip_material_local(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    // The material and its bindings go together or not at all.
    TRY(database.transaction("Failed to delete pip material: ", [&]() -> Result<void> {
        if (auto bindings = database.execute("DELETE FROM pip_bindings WHERE material_id = ?1", { id }); bindings.is_error())
            return Error("Failed to delete pip bindings: " + bindings.error().message);
        if (auto material = database.execute("DELETE FROM pip_materials WHERE id = ?1", { id }); material.is_error())
            return Error("Failed to delete pip material: " + material.error().message);
        return {};
    }));
    return Json { { "success", true } };
}

static Result<Json> open_pip_material_folder(AppHandle&, const CommandArgs& args)
{
    auto path = trim_unicode(TRY(args.text("path")));
    if (starts_with_ignore_case(path, "file://"))
        path.erase(0, 7);
    path = trim_unicode(path);
    if (path.empty())
        return Error(std::string("素材路径不能为空"));
    std::error_code error;
    fs::path folder = path;
    // A path that does not exist is no directory either, so a deleted file still opens the folder
    // it was in. A bare name such as "clip.mp4" has no parent and is refused.
    if (!fs::is_directory(folder, error)) {
        folder = folder.parent_path();
        if (folder.empty())
            return Error(std::string("无法获取素材所在文件夹"));
    }
    TRY(open_folder_in_explorer(folder));
    // The folder name comes from the file system and need not be valid UTF-8, which JSON text has
    // to be.
    return Json { { "success", true }, { "folder", to_valid_utf8(folder.string()) } };
}

// ---- bindings ------------------------------------------------------------------

static Result<Json> list_pip_bindings(const AppHandle& app)
{
    auto database = TRY(open_local_database(app));
    // Within a segment a NULL zIndex sorts as 0, next to explicit zeros and ahead of 1; ties go to
    // the newest updatedAt.
    auto prepared = database.prepare("SELECT id, material_id, segment_index, x, y, width, height, opacity, zIndex, maskShape, createdAt, "
                                     "updatedAt FROM pip_bindings ORDER BY segment_index ASC, COALESCE(zIndex, 0) ASC, updatedAt DESC");
    if (prepared.is_error())
        return Error("Failed to prepare pip bindings query: " + prepared.error().message);
    auto statement = prepared.release_value();
    Json bindings = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to load pip bindings: " + stepped.error().message);
        if (!stepped.value())
            break;
        auto id = column_text(statement, 0);
        auto material = column_text(statement, 1);
        auto segment = column_int(statement, 2);
        // A binding without its id, material or segment cannot be used, so one such row fails the
        // whole list. NULL in the other columns is passed on as JSON null.
        if (!id || !material || !segment)
            return Error(std::string("Failed to read pip binding: Invalid column type Null"));
        // Both helpers read from the row the statement stands on, so they must run before the next
        // step().
        auto real = [&](int index) { auto value = column_real(statement, index); return value ? Json(*value) : Json(nullptr); };
        auto integer = [&](int index) { auto value = column_int(statement, index); return value ? Json(*value) : Json(nullptr); };
        auto mask = column_text(statement, 9);
        bindings.push_back(Json {
            { "id", *id },
            { "materialId", *material },
            { "segmentIndex", *segment },
            { "x", real(3) },
            { "y", real(4) },
            { "width", real(5) },
            { "height", real(6) },
            { "opacity", real(7) },
            { "zIndex", integer(8) },
            { "maskShape", mask ? Json(*mask) : Json(nullptr) },
            { "createdAt", integer(10) },
            { "updatedAt", integer(11) },
        });
    }
    return bindings;
}

static Result<Json> load_pip_bindings(AppHandle& app, const CommandArgs&) { return list_pip_bindings(app); }

// One element of a save's list as the row values, none when it lacks an id
// or a material id. An integer the column cannot hold refuses the call.
static Result<std::optional<std::vector<sqlite::Value>>> pip_binding_row_from_json(const CommandArgs& args, const Json& item, int64_t now)
{
    using Row = std::optional<std::vector<sqlite::Value>>;
    auto id = json_get_string(item, "id");
    auto material = json_get_string(item, "materialId");
    // An empty result means the element is skipped without an error, unlike a failed
    // integer_member below, which ends the whole call.
    if (id.empty() || material.empty())
        return Row();
    // A missing segment index means segment 0.
    auto segment = TRY(integer_member(args, "bindings", item, "segmentIndex")).value_or(0);
    // Both spellings of the key are accepted, and zIndex wins when both are present.
    auto z_index = TRY(integer_member(args, "bindings", item, item.contains("zIndex") ? "zIndex" : "z_index"));
    // "circle" is the one other shape kept; a missing or unknown mask is stored as "rect".
    auto mask = json_get_string(item, "maskShape") == "circle" ? "circle" : "rect";
    // The values are pushed in the order of the INSERT's placeholders in save_pip_bindings: three
    // here, five numbers, zIndex, mask and time make ?1 to ?11. A new column has to be added in
    // both places.
    std::vector<sqlite::Value> row { id, material, segment };
    for (auto key : { "x", "y", "width", "height", "opacity" }) {
        auto found = item.find(key);
        // A missing or non-numeric value becomes NULL and does not fail the call.
        if (found != item.end() && found->is_number())
            row.emplace_back(found->get<double>());
        else
            row.emplace_back(sqlite::Null {});
    }
    row.push_back(z_index ? sqlite::Value(*z_index) : sqlite::Value(sqlite::Null {}));
    row.emplace_back(std::string(mask));
    row.emplace_back(now);
    return Row(std::move(row));
}

// Replaces the entire table with the given list, so a binding left out of the list is deleted and
// an empty list clears them all.
static Result<Json> save_pip_bindings(AppHandle& app, const CommandArgs& args)
{
    auto given = TRY(args.json_list("bindings"));
    // A list element that is no binding object is a broken call, not one to skip.
    TRY(require_objects(args, "bindings", given));
    // One time is taken for the whole save. It fills createdAt and updatedAt of every row, since
    // the old rows are deleted, not updated.
    auto now = now_millis();
    std::vector<std::vector<sqlite::Value>> rows;
    // All rows are built before the database is opened, so a bad element ends the call with the
    // stored bindings untouched.
    for (auto& item : given) {
        if (auto row = TRY(pip_binding_row_from_json(args, item, now)))
            rows.push_back(std::move(*row));
    }
    auto database = TRY(open_local_database(app));
    // The DELETE has to share the transaction with the inserts; outside it, a failed insert would
    // leave the table emptied.
    TRY(in_transaction(database, "Failed to start pip bindings transaction: ", "Failed to commit pip bindings: ", [&]() -> Result<void> {
        if (auto cleared = database.execute("DELETE FROM pip_bindings"); cleared.is_error())
            return Error("Failed to clear pip bindings: " + cleared.error().message);
        auto prepared = database.prepare("INSERT INTO pip_bindings (id, material_id, segment_index, x, y, width, height, opacity, zIndex, "
                                         "maskShape, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)");
        if (prepared.is_error())
            return Error("Failed to prepare pip binding insert: " + prepared.error().message);
        auto statement = prepared.release_value();
        // One prepared statement serves all rows, with new values bound for each run.
        for (auto& row : rows) {
            auto outcome = run_bound(statement, row);
            if (outcome.is_error())
                return Error("Failed to save pip binding: " + outcome.error().message);
        }
        return {};
    }));
    // The reply is read back from the table, so it shows the filled-in defaults and the display
    // order, not the order given.
    return list_pip_bindings(app);
}

// ---- folders -------------------------------------------------------------------

Result<std::vector<std::string>> collect_descendant_folder_ids(sqlite::Database& database, const std::string& folder_id)
{
    // Receives the descendants only, not the starting folder; callers that need it add it
    // themselves. A folder always comes before its own children: with B and C under A, and D under
    // B, the result is B, C, D.
    std::vector<std::string> found;
    // A damaged table may hold a loop of parent links; every id is walked once.
    std::set<std::string> seen { folder_id };
    std::vector<std::string> stack { folder_id };
    // Any query error ends the walk with an error instead of a partial list, because callers
    // delete folders or rule out move targets by what is found.
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        auto prepared = database.prepare("SELECT id FROM pip_material_folders WHERE parent_id = ?1");
        if (prepared.is_error())
            return Error("Failed to query child folders: " + prepared.error().message);
        auto statement = prepared.release_value();
        if (auto bound = statement.bind(1, current); bound.is_error())
            return Error("Failed to read child folders: " + bound.error().message);
        while (true) {
            auto stepped = statement.step();
            if (stepped.is_error())
                return Error("Failed to read child folders: " + stepped.error().message);
            if (!stepped.value())
                break;
            auto child = column_text(statement, 0);
            // insert() reports false for an id already met, which keeps a loop of links from being
            // walked forever and the starting folder out of the result.
            if (!child || !seen.insert(*child).second)
                continue;
            found.push_back(*child);
            stack.push_back(*child);
        }
    }
    return found;
}

// A failed query counts as "does not exist", so callers refuse the request instead of linking to
// an unconfirmed folder.
static bool folder_exists(sqlite::Database& database, const std::string& id)
{
    auto rows = database.query("SELECT COUNT(*) > 0 FROM pip_material_folders WHERE id = ?1", { id });
    return rows.has_value() && !rows.value().empty() && sqlite::as_int(rows.value().front().front()).value_or(0) != 0;
}

// Counts the folders with this name directly under one parent, or at the top level without one;
// the same name may exist elsewhere in the tree. A folder being renamed is passed as except, so it
// does not collide with itself.
static int64_t name_taken(sqlite::Database& database, const std::string& name, const std::optional<std::string>& parent, const std::string* except)
{
    std::string sql = "SELECT COUNT(*) FROM pip_material_folders WHERE name = ?1 AND ";
    std::vector<sqlite::Value> values { name };
    if (parent) {
        sql += "parent_id = ?2";
        values.emplace_back(*parent);
    } else {
        // SQL's = never matches NULL, so top-level folders need their own condition.
        sql += "parent_id IS NULL";
    }
    if (except) {
        // The placeholder number depends on what is already bound: ?3 when a parent took ?2, and
        // ?2 at the top level. The number has to be taken before the value is added.
        sql += " AND id != ?" + std::to_string(values.size() + 1);
        values.emplace_back(*except);
    }
    auto rows = database.query(sql, values);
    if (rows.is_error() || rows.value().empty())
        return 0;
    return sqlite::as_int(rows.value().front().front()).value_or(0);
}

static std::string name_taken_message(const std::string& name) { return "文件夹\"" + name + "\"已存在"; }

// Returns the folders as one flat list; parentId alone carries the nesting and is null at the top
// level.
static Result<Json> list_pip_material_folders(AppHandle& app, const CommandArgs&)
{
    auto database = TRY(open_local_database(app));
    auto prepared = database.prepare("SELECT id, name, parent_id, sort, createdAt, updatedAt FROM pip_material_folders "
                                     "ORDER BY sort ASC, updatedAt DESC");
    if (prepared.is_error())
        return Error("Failed to prepare folder query: " + prepared.error().message);
    auto statement = prepared.release_value();
    Json folders = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to load folders: " + stepped.error().message);
        if (!stepped.value())
            break;
        auto id = column_text(statement, 0);
        auto name = column_text(statement, 1);
        auto sort = column_int(statement, 3);
        // NULL in one of these fails the whole list, whereas missing times only leave their keys
        // out.
        if (!id || !name || !sort)
            return Error(std::string("Failed to read folder: Invalid column type Null"));
        auto parent = column_text(statement, 2);
        Json folder { { "id", *id }, { "name", *name }, { "sort", *sort }, { "parentId", parent ? Json(*parent) : Json(nullptr) } };
        if (auto created = column_int(statement, 4))
            folder["createdAt"] = *created;
        if (auto updated = column_int(statement, 5))
            folder["updatedAt"] = *updated;
        folders.push_back(std::move(folder));
    }
    return folders;
}

// Turns an absent id into SQL NULL, the form in which the tables hold "top level" and "in no
// folder".
static sqlite::Value optional_value(const std::optional<std::string>& text)
{
    if (!text)
        return sqlite::Null {};
    return *text;
}

// Adds a folder under an existing parent, or at the top level without parentId, provided no
// sibling has the same trimmed name.
static Result<Json> create_pip_material_folder(AppHandle& app, const CommandArgs& args)
{
    auto name = trim_unicode(TRY(args.text("name")));
    auto parent = TRY(args.optional_text("parentId"));
    if (name.empty())
        return Error(std::string("文件夹名称不能为空"));
    auto database = TRY(open_local_database(app));
    if (parent && !folder_exists(database, *parent))
        return Error(std::string("父文件夹不存在"));
    auto now = now_millis();
    auto id = "pip-folder-" + uuid_v4();
    if (name_taken(database, name, parent, nullptr) > 0)
        return Error(name_taken_message(name));
    int64_t sort = 0;
    // Places the folder behind its siblings: with sort values 0, 1 and 4 it gets 5. MAX over no
    // rows is NULL, which COALESCE turns into -1, so a first child gets 0.
    auto sql = std::string("SELECT COALESCE(MAX(sort), -1) + 1 FROM pip_material_folders WHERE ") + (parent ? "parent_id = ?1" : "parent_id IS NULL");
    auto rows = parent ? database.query(sql, { *parent }) : database.query(sql);
    if (rows.has_value() && !rows.value().empty())
        sort = sqlite::as_int(rows.value().front().front()).value_or(0);
    auto created = database.execute("INSERT INTO pip_material_folders (id, name, parent_id, sort, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        { id, name, optional_value(parent), sort, now });
    if (created.is_error())
        return Error("Failed to create folder: " + created.error().message);
    return Json {
        { "success", true },
        { "id", id },
        { "name", name },
        { "parentId", parent ? Json(*parent) : Json(nullptr) },
        { "sort", sort },
        { "createdAt", now },
        { "updatedAt", now },
    };
}

static Result<Json> rename_pip_material_folder(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto name = trim_unicode(TRY(args.text("name")));
    if (name.empty())
        return Error(std::string("文件夹名称不能为空"));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // The parent is needed because names are compared among siblings only; the same query shows
    // whether the folder exists.
    auto rows = database.query("SELECT parent_id FROM pip_material_folders WHERE id = ?1", { id });
    if (rows.is_error() || rows.value().empty())
        return Error(std::string("文件夹不存在"));
    auto parent = sqlite::as_text(rows.value().front().front());
    if (name_taken(database, name, parent, &id) > 0)
        return Error(name_taken_message(name));
    auto renamed = database.execute("UPDATE pip_material_folders SET name = ?1, updatedAt = ?2 WHERE id = ?3", { name, now, id });
    if (renamed.is_error())
        return Error("Failed to rename folder: " + renamed.error().message);
    // Catches a folder that vanished between the SELECT and the UPDATE. changes() speaks of the
    // latest statement, so nothing may run in between.
    if (database.changes() == 0)
        return Error(std::string("文件夹不存在"));
    return Json { { "success", true } };
}

// Removes a folder with all folders below it. Their materials stay and end up in no folder.
static Result<Json> delete_pip_material_folder(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    std::vector<std::string> ids { id };
    // The tree is read and removed in one transaction: no folder is left
    // half-deleted, and none added meanwhile is missed.
    TRY(database.transaction("Failed to delete folder: ", [&]() -> Result<void> {
        auto below = TRY(collect_descendant_folder_ids(database, id));
        // The list is now the folder first, then its descendants with each parent ahead of its
        // children.
        ids.insert(ids.end(), below.begin(), below.end());
        for (auto& folder : ids) {
            if (auto unbound = database.execute("UPDATE pip_materials SET folder_id = NULL WHERE folder_id = ?1", { folder }); unbound.is_error())
                return Error("Failed to unbind materials: " + unbound.error().message);
        }
        // Walking backwards removes children before their parents, so no remaining folder points
        // at a deleted one along the way.
        for (auto folder = ids.rbegin(); folder != ids.rend(); ++folder) {
            if (auto deleted = database.execute("DELETE FROM pip_material_folders WHERE id = ?1", { *folder }); deleted.is_error())
                return Error("Failed to delete folder: " + deleted.error().message);
        }
        return {};
    }));
    // The folder itself is counted too: one with three folders below it reports 4.
    return Json { { "success", true }, { "deletedCount", static_cast<int64_t>(ids.size()) } };
}

// Hangs a folder, with everything below it, under another parent; without targetParentId it goes
// to the top level. Only the link and updatedAt change, so it keeps its sort value.
static Result<Json> move_pip_material_folder(AppHandle& app, const CommandArgs& args)
{
    auto folder_id = TRY(args.text("folderId"));
    auto target = TRY(args.optional_text("targetParentId"));
    auto database = TRY(open_local_database(app));
    if (!folder_exists(database, folder_id))
        return Error(std::string("文件夹不存在"));
    if (target) {
        // The target must not lie inside the moved folder, or the branch would become a loop cut
        // off from the top level: with C under B under A, moving A below C is refused. The folder
        // itself is compared separately because the collected list leaves it out.
        auto below = TRY(collect_descendant_folder_ids(database, folder_id));
        if (*target == folder_id || std::find(below.begin(), below.end(), *target) != below.end())
            return Error(std::string("不能将文件夹移动到自身或其子文件夹下"));
        if (!folder_exists(database, *target))
            return Error(std::string("目标父文件夹不存在"));
    }
    auto moved = database.execute("UPDATE pip_material_folders SET parent_id = ?1, updatedAt = ?2 WHERE id = ?3",
        { optional_value(target), now_millis(), folder_id });
    if (moved.is_error())
        return Error("Failed to move folder: " + moved.error().message);
    return Json { { "success", true } };
}

// Puts the listed materials into one folder, or into none without folderId. Their files stay where
// they are.
static Result<Json> move_pip_materials_to_folder(AppHandle& app, const CommandArgs& args)
{
    auto material_ids = TRY(args.text_list("materialIds"));
    auto folder_id = TRY(args.optional_text("folderId"));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    if (folder_id && !folder_exists(database, *folder_id))
        return Error(std::string("目标文件夹不存在"));
    TRY(database.transaction("Failed to move material: ", [&]() -> Result<void> {
        // An id without a row changes nothing and raises no error, so the count in the reply is
        // the number of ids given, not of rows changed.
        for (auto& material : material_ids) {
            auto moved = database.execute("UPDATE pip_materials SET folder_id = ?1, updatedAt = ?2 WHERE id = ?3", { optional_value(folder_id), now, material });
            if (moved.is_error())
                return Error("Failed to move material: " + moved.error().message);
        }
        return {};
    }));
    return Json { { "success", true }, { "count", static_cast<int64_t>(material_ids.size()) } };
}

// The handlers are static, so this table is how they are reached from outside; a new command needs
// an entry here.
static const CommandEntry commands[] = {
    // {} -> [material object] by sort, then newest updatedAt
    { "load_pip_materials", CommandKind::Sync, load_pip_materials },
    // {input} -> {success, id, path, fileSize, folderId, createdAt, updatedAt}
    { "save_pip_material_local", CommandKind::Async, save_pip_material_local },
    // {id} -> {success}
    { "delete_pip_material_local", CommandKind::Sync, delete_pip_material_local },
    // {path} -> {success, folder}
    { "open_pip_material_folder", CommandKind::Sync, open_pip_material_folder },
    // {} -> [folder object]
    { "list_pip_material_folders", CommandKind::Sync, list_pip_material_folders },
    // {name, parentId?} -> {success, id, name, parentId, sort, createdAt, updatedAt}
    { "create_pip_material_folder", CommandKind::Sync, create_pip_material_folder },
    // {id, name} -> {success}
    { "rename_pip_material_folder", CommandKind::Sync, rename_pip_material_folder },
    // {id} -> {success, deletedCount}
    { "delete_pip_material_folder", CommandKind::Sync, delete_pip_material_folder },
    // {folderId, targetParentId?} -> {success}
    { "move_pip_material_folder", CommandKind::Sync, move_pip_material_folder },
    // {materialIds, folderId?} -> {success, count}
    { "move_pip_materials_to_folder", CommandKind::Sync, move_pip_materials_to_folder },
    // {} -> [PipBinding]
    { "load_pip_bindings", CommandKind::Sync, load_pip_bindings },
    // {bindings} -> [PipBinding] after the save
    { "save_pip_bindings", CommandKind::Sync, save_pip_bindings },
};

// The span refers to the static table above, so it stays valid for as long as the program runs.
std::span<const CommandEntry> pip_material_commands() { return commands; }

}
