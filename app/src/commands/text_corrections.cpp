#include "text_corrections.h"

#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <fmt/format.h>
#include <limits>

namespace vorlane {

using namespace library;
using sqlite::as_int;
using sqlite::as_text;

struct BuiltinCorrection {
    const char* wrong_text;
    const char* correct_text;
};

// Seeding order fixes the ids: builtin-000 is the first entry.
static constexpr BuiltinCorrection builtin_corrections[] = {
    { "拖管", "托管" },
    { "吹啊", "Trae" },
    { "死性完", "死循环" },
    { "便宜环境", "编译环境" },
    { "便宜不足", "编译不足" },
    { "便宜不过去", "编译不过去" },
    { "便宜", "编译" },
    { "烧头给", "烧 token" },
    { "圆型", "原型" },
    { "三维电烧", "三维建模" },
    { "士兵处理软件", "视频处理软件" },
    { "AR链", "AI" },
    { "采摩", "踩" },
    { "叠带", "迭代" },
    { "团废", "推翻" },
    { "叫板", "较真" },
    { "贪污", "探索" },
    { "普停", "不停" },
    { "发板", "发布" },
    { "防血", "配音" },
    { "竞标", "对标" },
    { "超普", "超出" },
    { "优把", "优化" },
    { "现成形成", "由此形成" },
    { "打不到", "达不到" },
    { "硬然", "居然" },
    { "派我", "把我" },
    { "圆形", "原型" },
};

Result<void> seed_builtin_text_corrections(sqlite::Database& database)
{
    auto now = static_cast<int64_t>(std::min<uint64_t>(now_millis_or_zero(), std::numeric_limits<int64_t>::max()));
    auto prepared = database.prepare("INSERT OR IGNORE INTO text_corrections (id, wrongText, correctText, source, enabled, hitCount, createdAt, updatedAt) "
                                     "VALUES (?1, ?2, ?3, 'builtin', 1, 0, ?4, ?4)");
    if (prepared.is_error())
        return Error("初始化内置错词失败: " + prepared.error().message);
    auto statement = prepared.release_value();
    int index = 0;
    for (auto& builtin : builtin_corrections) {
        (void)statement.reset();
        auto inserted = [&]() -> Result<void> {
            TRY(statement.bind_all({ fmt::format("builtin-{:03}", index), std::string(builtin.wrong_text), std::string(builtin.correct_text), now }));
            while (TRY(statement.step())) { }
            return {};
        }();
        if (inserted.is_error())
            return Error("初始化内置错词失败: " + inserted.error().message);
        ++index;
    }
    return {};
}

Result<Json> text_correction_row_to_json(const sqlite::Statement& row)
{
    for (int index = 0; index < 8; ++index) {
        if (row.column_is_null(index))
            return Error(fmt::format("Invalid column type Null at index: {}, name: {}", index, row.column_name(index)));
    }
    auto enabled = row.column_int(4);
    if (enabled < std::numeric_limits<int32_t>::min() || enabled > std::numeric_limits<int32_t>::max())
        return Error(fmt::format("Integer {} out of range at index 4", enabled));
    return Json {
        { "id", *row.column_text(0) },
        { "wrongText", *row.column_text(1) },
        { "correctText", *row.column_text(2) },
        { "source", *row.column_text(3) },
        { "enabled", enabled != 0 },
        { "hitCount", row.column_int(5) },
        { "createdAt", row.column_int(6) },
        { "updatedAt", row.column_int(7) },
    };
}

static int64_t correction_time()
{
    return static_cast<int64_t>(std::min<uint64_t>(now_millis_or_zero(), std::numeric_limits<int64_t>::max()));
}

static Result<Json> list_text_corrections_local(AppHandle& app, const CommandArgs&)
{
    auto database = TRY(open_local_database(app));
    TRY(seed_builtin_text_corrections(database));
    auto prepared = database.prepare("SELECT id, wrongText, correctText, source, enabled, hitCount, createdAt, updatedAt FROM text_corrections "
                                     "ORDER BY enabled DESC, length(wrongText) DESC, updatedAt DESC");
    if (prepared.is_error())
        return Error("读取个人错词库失败: " + prepared.error().message);
    auto statement = prepared.release_value();
    Json corrections = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("查询个人错词库失败: " + stepped.error().message);
        if (!stepped.value())
            break;
        auto record = text_correction_row_to_json(statement);
        if (record.is_error())
            return Error("解析个人错词库失败: " + record.error().message);
        corrections.push_back(record.release_value());
    }
    return corrections;
}

struct CorrectionInput {
    std::optional<std::string> id;
    std::string wrong_text;
    std::string correct_text;
    std::optional<bool> enabled;
};

// The entries of `corrections`, with the argument errors of a typed list.
static Result<std::vector<CorrectionInput>> correction_inputs(const CommandArgs& args)
{
    auto items = TRY(args.json_list("corrections"));
    std::vector<CorrectionInput> inputs;
    for (auto& item : items) {
        if (!item.is_object())
            return args.invalid("corrections", "invalid type: " + describe_json_value(item) + ", expected struct TextCorrectionInput");
        CorrectionInput input;
        auto text_field = [&](const char* key, std::string& out) -> Result<void> {
            auto found = item.find(key);
            if (found == item.end())
                return args.invalid("corrections", fmt::format("missing field `{}`", key));
            if (!found->is_string())
                return args.invalid("corrections", "invalid type: " + describe_json_value(*found) + ", expected a string");
            out = found->get<std::string>();
            return {};
        };
        TRY(text_field("wrongText", input.wrong_text));
        TRY(text_field("correctText", input.correct_text));
        if (auto found = item.find("id"); found != item.end() && !found->is_null()) {
            if (!found->is_string())
                return args.invalid("corrections", "invalid type: " + describe_json_value(*found) + ", expected a string");
            input.id = found->get<std::string>();
        }
        if (auto found = item.find("enabled"); found != item.end() && !found->is_null()) {
            if (!found->is_boolean())
                return args.invalid("corrections", "invalid type: " + describe_json_value(*found) + ", expected a boolean");
            input.enabled = found->get<bool>();
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

static Result<void> write_correction(sqlite::Database& database, const CorrectionInput& entry, const std::string& source, int64_t now)
{
    auto wrong_text = trim_unicode(entry.wrong_text);
    auto correct_text = trim_unicode(entry.correct_text);
    if (wrong_text.empty() || correct_text.empty())
        return Error("原词和正确词不能为空");
    if (wrong_text == correct_text)
        return Error("“" + wrong_text + "”修正前后不能相同");
    if (utf8_length(wrong_text) > 100 || utf8_length(correct_text) > 100)
        return Error("单个词条不能超过 100 个字符");
    int64_t enabled = entry.enabled.value_or(true) ? 1 : 0;

    std::string id;
    if (entry.id && !trim_unicode(*entry.id).empty()) {
        id = *entry.id;
        auto updated = database.execute("UPDATE text_corrections SET wrongText = ?1, correctText = ?2, "
                                        "source = CASE WHEN source = 'builtin' THEN source ELSE ?3 END, enabled = ?4, updatedAt = ?5 WHERE id = ?6",
            { wrong_text, correct_text, source, enabled, now, id });
        if (updated.is_error())
            return Error("更新错词“" + wrong_text + "”失败: " + updated.error().message);
        if (database.changes() > 0)
            return {};
    } else {
        id = uuid_v4();
    }
    // A wrong text that is already stored updates that row, which keeps its id, count and creation time.
    auto inserted = database.execute("INSERT INTO text_corrections (id, wrongText, correctText, source, enabled, hitCount, createdAt, updatedAt) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?6) "
                                     "ON CONFLICT(wrongText) DO UPDATE SET correctText = excluded.correctText, "
                                     "source = CASE WHEN text_corrections.source = 'builtin' THEN 'builtin' ELSE excluded.source END, "
                                     "enabled = excluded.enabled, updatedAt = excluded.updatedAt",
        { id, wrong_text, correct_text, source, enabled, now });
    if (inserted.is_error())
        return Error("保存错词“" + wrong_text + "”失败: " + inserted.error().message);
    return {};
}

static Result<Json> upsert_text_corrections_local(AppHandle& app, const CommandArgs& args)
{
    auto entries = TRY(correction_inputs(args));
    auto given_source = TRY(args.optional_text("source")).value_or("");
    std::string source = "manual";
    for (auto known : { "asr", "llm", "asr_llm", "import" }) {
        if (given_source == known)
            source = known;
    }
    if (entries.empty())
        return Json(0);
    if (entries.size() > 500)
        return Error("单次最多写入 500 条错词");

    auto database = TRY(open_local_database(app));
    TRY(seed_builtin_text_corrections(database));
    auto now = correction_time();
    TRY(in_transaction(database, "保存个人错词库失败: ", "提交个人错词库失败: ", [&]() -> Result<void> {
        for (auto& entry : entries)
            TRY(write_correction(database, entry, source, now));
        return {};
    }));
    return Json(static_cast<int64_t>(entries.size()));
}

static Result<Json> set_text_correction_enabled_local(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto enabled = TRY(args.flag("enabled"));
    auto database = TRY(open_local_database(app));
    auto updated = database.execute("UPDATE text_corrections SET enabled = ?1, updatedAt = ?2 WHERE id = ?3", { int64_t(enabled ? 1 : 0), correction_time(), id });
    if (updated.is_error())
        return Error("更新错词状态失败: " + updated.error().message);
    if (database.changes() == 0)
        return Error("错词条目不存在");
    return Json(nullptr);
}

static Result<Json> delete_text_correction_local(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("id"));
    auto database = TRY(open_local_database(app));
    auto found = database.query("SELECT source FROM text_corrections WHERE id = ?1", { id });
    if (found.is_error() || found.value().empty())
        return Error("错词条目不存在");
    // Built-in pairs are switched off rather than removed, so seeding cannot bring them back.
    if (as_text(found.value()[0][0]) == std::optional<std::string>("builtin")) {
        if (auto disabled = database.execute("UPDATE text_corrections SET enabled = 0, updatedAt = ?1 WHERE id = ?2", { correction_time(), id }); disabled.is_error())
            return Error("停用内置错词失败: " + disabled.error().message);
    } else if (auto removed = database.execute("DELETE FROM text_corrections WHERE id = ?1", { id }); removed.is_error()) {
        return Error("删除错词失败: " + removed.error().message);
    }
    return Json(nullptr);
}

static constexpr CommandEntry commands[] = {
    // list_text_corrections_local {} -> [TextCorrection]: enabled first, then longer wrong texts, then newest
    { "list_text_corrections_local", CommandKind::Sync, list_text_corrections_local },
    // upsert_text_corrections_local {corrections, source?} -> number of entries written (all or none)
    { "upsert_text_corrections_local", CommandKind::Sync, upsert_text_corrections_local },
    // set_text_correction_enabled_local {id, enabled} -> null
    { "set_text_correction_enabled_local", CommandKind::Sync, set_text_correction_enabled_local },
    // delete_text_correction_local {id} -> null; built-in rows are switched off instead
    { "delete_text_correction_local", CommandKind::Sync, delete_text_correction_local },
};

std::span<const CommandEntry> text_correction_commands() { return commands; }

}
