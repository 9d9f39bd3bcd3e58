#pragma once

// The command bodies of the research storage (samples and search tasks).
// Asynchronous: each runs on the async runtime's pool and opens its own
// connection to the local library.

#include <commands/command.h>

namespace vorlane::hot_insight {

// {input: SaveIndustryHotSamplesInput} -> {success, savedCount}
Result<Json> save_industry_hot_video_samples(AppHandle& app, const CommandArgs& args);
// {input: {limit?, keyword?}} -> {records: [IndustryHotHistoryItem], total}
Result<Json> list_industry_hot_video_samples(AppHandle& app, const CommandArgs& args);
// {input: SaveIndustryHotSearchTaskInput} -> {success, id}
Result<Json> save_industry_hot_search_task(AppHandle& app, const CommandArgs& args);
// {} -> {tasks: [IndustryHotSearchTask], total}, the 50 newest
Result<Json> list_industry_hot_search_tasks(AppHandle& app, const CommandArgs& args);
// {taskId} -> GetIndustryHotSearchTaskResult (success false for an unknown id)
Result<Json> get_industry_hot_search_task(AppHandle& app, const CommandArgs& args);

}
