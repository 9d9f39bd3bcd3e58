#include "industry_hot_insight.h"

#include "article.h"
#include "commands.h"
#include "search.h"

namespace vorlane {

using namespace hot_insight;

static const CommandEntry commands[] = {
    // {input: {searchUrl, limit?, offset?, keyword?}} -> HotVideoSearchResult
    { "industry_hot_search_videos", CommandKind::Async, industry_hot_search_videos },
    // {input: SaveIndustryHotSamplesInput} -> {success, savedCount}
    { "save_industry_hot_video_samples", CommandKind::Async, save_industry_hot_video_samples },
    // {input: {limit?, keyword?}} -> {records, total}
    { "list_industry_hot_video_samples", CommandKind::Async, list_industry_hot_video_samples },
    // {input: SaveIndustryHotSearchTaskInput} -> {success, id}
    { "save_industry_hot_search_task", CommandKind::Async, save_industry_hot_search_task },
    // {} -> {tasks, total}
    { "list_industry_hot_search_tasks", CommandKind::Async, list_industry_hot_search_tasks },
    // {taskId} -> the task's texts, success false when unknown
    { "get_industry_hot_search_task", CommandKind::Async, get_industry_hot_search_task },
    // {input: {url}} -> {success, articles, error}
    { "fetch_webpage_content", CommandKind::Async, fetch_webpage_content },
};

std::span<const CommandEntry> industry_hot_insight_commands() { return commands; }

}
