// The stored search tasks: one row per research source, rewritten whole by
// every save, listed newest first and read back whole.

#include "commands.h"
#include "records.h"
#include "storage.h"

#include <commands/user/database.h>
#include <commands/user/library_support.h>

namespace vorlane::hot_insight {

Result<Json> save_industry_hot_search_task(AppHandle& app, const CommandArgs& args)
{
    auto argument = TRY(args.json("input"));
    auto read = SaveIndustryHotSearchTaskInput::read(argument);
    if (read.is_error())
        return args.invalid("input", read.error().message);
    auto input = read.release_value();

    auto database = TRY(open_local_database(app));
    auto now = library::now_millis();
    auto source = normalize_insight_source(input.platform, input.insight_mode, input.source_key, input.keyword);
    auto id = task_id_for(source.source_key);
    auto written = database.execute(
        "INSERT OR REPLACE INTO industry_hot_search_tasks (id, platform, insightMode, sourceKey, sourceUrl, keyword, videosJson, "
        "analysesJson, plansJson, rewriteScriptsJson, generatedScriptJson, selectedIdsJson, createdAt, updatedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        { id, source.platform, source.insight_mode, source.source_key, input.source_url, input.keyword, input.videos_json,
            input.analyses_json, input.plans_json, input.rewrite_scripts_json, input.generated_script_json, input.selected_ids_json, now,
            now });
    if (written.is_error())
        return Error("保存搜索任务失败: " + written.error().message);
    return Json { { "success", true }, { "id", id } };
}

Result<Json> list_industry_hot_search_tasks(AppHandle& app, const CommandArgs&)
{
    auto database = TRY(open_local_database(app));
    Json tasks = Json::array();
    TRY(for_each_query_row(database,
        "SELECT id, platform, insightMode, sourceKey, sourceUrl, keyword, videosJson, COALESCE(analysesJson, '[]'), "
        "COALESCE(plansJson, '[]'), COALESCE(createdAt, 0), COALESCE(updatedAt, 0) FROM industry_hot_search_tasks "
        "ORDER BY updatedAt DESC LIMIT 50",
        {}, { "查询搜索任务失败", "读取搜索任务失败", "解析搜索任务失败" }, [&](const sqlite::Statement& row) -> Result<void> {
            library::JsonObject task(11);
            static constexpr std::string_view text_fields[] = { "id", "platform", "insightMode", "sourceKey", "sourceUrl", "keyword" };
            for (int index = 0; index < 6; ++index)
                task.add(text_fields[index], TRY(text_column(row, index, text_fields[index])));
            task.add("videosCount", json_array_count(TRY(text_column(row, 6, "videosJson"))));
            task.add("analysesCount", json_array_count(TRY(text_column(row, 7, "analysesJson"))));
            task.add("plansCount", json_array_count(TRY(text_column(row, 8, "plansJson"))));
            task.add("createdAt", TRY(integer_column(row, 9, "createdAt")));
            task.add("updatedAt", TRY(integer_column(row, 10, "updatedAt")));
            tasks.push_back(task.take());
            return {};
        }));
    auto total = tasks.size();
    return Json { { "tasks", std::move(tasks) }, { "total", total } };
}

static constexpr std::string_view task_detail_fields[] = { "id", "platform", "insightMode", "sourceKey", "sourceUrl", "keyword",
    "videosJson", "analysesJson", "plansJson", "rewriteScriptsJson", "generatedScriptJson", "selectedIdsJson" };

Result<Json> get_industry_hot_search_task(AppHandle& app, const CommandArgs& args)
{
    auto task_id = TRY(args.text("taskId"));
    auto database = TRY(open_local_database(app));
    std::optional<Json> found;
    TRY(for_each_query_row(database,
        "SELECT id, platform, insightMode, sourceKey, sourceUrl, keyword, videosJson, COALESCE(analysesJson, '[]'), "
        "COALESCE(plansJson, '[]'), COALESCE(rewriteScriptsJson, '[]'), COALESCE(generatedScriptJson, '{}'), "
        "COALESCE(selectedIdsJson, '[]') FROM industry_hot_search_tasks WHERE id = ?1",
        { task_id }, { "查询搜索任务详情失败", "读取搜索任务详情失败", "解析搜索任务详情失败" },
        [&](const sqlite::Statement& row) -> Result<void> {
            if (found)
                return {};
            library::JsonObject detail(13);
            detail.add("success", true);
            for (int index = 0; index < static_cast<int>(std::size(task_detail_fields)); ++index)
                detail.add(task_detail_fields[index], TRY(text_column(row, index, task_detail_fields[index])));
            found = detail.take();
            return {};
        }));
    if (found)
        return std::move(*found);
    return Json {
        { "success", false },
        { "id", task_id },
        { "platform", "" },
        { "insightMode", "" },
        { "sourceKey", "" },
        { "sourceUrl", "" },
        { "keyword", "" },
        { "videosJson", "[]" },
        { "analysesJson", "[]" },
        { "plansJson", "[]" },
        { "rewriteScriptsJson", "[]" },
        { "generatedScriptJson", "{}" },
        { "selectedIdsJson", "[]" },
    };
}

}
