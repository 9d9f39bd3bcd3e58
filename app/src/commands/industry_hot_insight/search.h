#pragma once

// The hot-video search: which page addresses are accepted, the extractor
// tools' command line, how their result line is read and how the two
// extractors' results are chosen between.

#include "records.h"

#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <commands/user/command_utils.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::hot_insight {

// The platform's bare web domain: the setting VORLANE_DOUYIN_WEB_DOMAIN,
// default "douyin.com".
std::string platform_web_domain();

// True when `url` begins (byte for byte) with https://www.{domain}/,
// http://www.{domain}/, https://{domain}/ or http://{domain}/.
bool is_platform_address(std::string_view url, std::string_view domain);

// The keyword a search address carries after "/search/", percent-decoded
// when that gives UTF-8; else `keyword` as given.
std::string extract_search_keyword(std::string_view search_url, std::string_view keyword);

std::vector<std::string> build_search_extractor_args(const std::string& search_url, uint64_t limit, uint64_t offset,
    const std::filesystem::path& profile, const std::optional<std::filesystem::path>& browser);

// The first stdout line that starts (after blanks) with "{", read as one
// ScriptSearchResult.
Result<ScriptSearchResult> parse_script_search_result(std::string_view stdout_bytes, std::string_view stderr_bytes);

// How long each extractor may run: 95 s and 75 s, or the setting
// VORLANE_HOT_SEARCH_TIMEOUT_SECONDS for both.
std::chrono::duration<double> node_extractor_timeout();
std::chrono::duration<double> python_extractor_timeout();

Result<ScriptSearchResult> run_python_search_extractor(const AppHandle& app, const std::vector<std::string>& arguments);

// industry_hot_search_videos {input: HotVideoSearchInput} -> HotVideoSearchResult
Result<Json> industry_hot_search_videos(AppHandle& app, const CommandArgs& args);

}
