#pragma once

// The rules that form the stored keys and counts of the research tables
// (`industry_hot_video_samples`, `industry_hot_search_tasks` of the local
// library): shared by the sample and the search-task commands. Pure text
// functions, safe from any thread.

#include <base/result.h>
#include <base/sqlite.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::hot_insight {

struct InsightSource {
    std::string platform;
    std::string insight_mode;
    std::string source_key;
};

// Trimmed platform ("douyin" when blank), mode ("industry" when blank) and
// source key (the trimmed keyword when the key is blank).
InsightSource normalize_insight_source(std::string_view platform, std::string_view insight_mode, std::string_view source_key,
    std::string_view keyword);

// "sample-" and the first 120 characters of "{sourceKey}-{url}-{id}" with
// every character but ASCII letters and digits turned into "-" and the ends
// stripped of "-"; "sample-" and a random 32-digit hex id when nothing is left.
std::string sample_id_for(std::string_view source_key, std::string_view video_url, std::string_view video_id);

// The id a new (sourceKey, url) pair gets when sample_id_for's id is held by
// another pair: "sample-", the first 100 cleaned characters, "-", and 16 hex
// digits of the SHA-256 of the joined key.
std::string distinct_sample_id_for(std::string_view source_key, std::string_view video_url, std::string_view video_id);

// "task-" and the source key with every character that is neither a Unicode
// letter nor a digit turned into "-", the ends stripped of "-".
std::string task_id_for(std::string_view source_key);

// The text with every character that is neither alphabetic nor numeric
// (Unicode) turned into one "-" each, and the ends stripped of "-".
std::string dash_non_alphanumeric(std::string_view text);

// The number of top-level elements when the text is one JSON array (white
// space around it allowed); 0 for anything else.
int64_t json_array_count(std::string_view text);

// A column of the current row read strictly as its type, as the list
// commands need it: NULL or another storage class is an error
// ("Invalid column type Null at index: 3, name: title").
Result<std::string> text_column(const sqlite::Statement& statement, int index, std::string_view name);
Result<int64_t> integer_column(const sqlite::Statement& statement, int index, std::string_view name);

// The wording of the three stages of a read.
struct QueryTexts {
    std::string_view prepare; // "查询…失败"
    std::string_view start;   // "读取…失败"
    std::string_view row;     // "解析…失败"
};

// Runs a query and hands every row to `read`; failures read
// "{stage text}: {error}".
Result<void> for_each_query_row(sqlite::Database& database, const std::string& sql, const std::vector<sqlite::Value>& values,
    const QueryTexts& texts, const std::function<Result<void>(const sqlite::Statement&)>& read);

}
