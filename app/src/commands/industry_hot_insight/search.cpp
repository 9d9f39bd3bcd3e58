/*
 * Answers a hot-video search by running an external extractor and turning the JSON line it prints
 * into the reply for the page. The request's address is checked against the platform domain, then
 * one argument list is built for both extractors. The Node.js one runs first; the Python one
 * follows when that attempt fails or finds no videos. Both need the browser profile folder, so it
 * is created before either starts. Each run has its own timeout, and both outputs go through the
 * same parser before a result is chosen.
 */
#include "search.h"

#include <base/json_repeats.h>
#include <base/log.h>
#include <base/strings.h>
#include <charconv>
#include <commands/user/browser.h>
#include <commands/user/library_support.h>
#include <cstdlib>
#include <fmt/format.h>

namespace vorlane::hot_insight {

namespace fs = std::filesystem;

static constexpr std::string_view log_target = "vorlaneai::industry_hot_insight";
static constexpr std::string_view node_script_name = "douyin_playwright_extractor.cjs";
// Used when the request names no limit; a larger request is cut to largest_limit.
static constexpr uint64_t default_limit = 15;
static constexpr uint64_t largest_limit = 30;

std::string platform_web_domain()
{
    // An unset or blank variable falls through to the default domain. The value is read again on
    // each call.
    if (const char* configured = std::getenv("VORLANE_DOUYIN_WEB_DOMAIN")) {
        auto domain = trim(configured);
        if (!domain.empty())
            return domain;
    }
    return "douyin.com";
}

bool is_platform_address(std::string_view url, std::string_view domain)
{
    for (auto prefix : { "https://www.", "http://www.", "https://", "http://" }) {
        auto accepted = std::string(prefix) + std::string(domain) + "/";
        if (url.starts_with(accepted))
            return true;
    }
    return false;
}

// -1 marks a character that is no hexadecimal digit, so callers have to check the sign before
// using the value.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XY" becomes its byte; every other byte (a "%" without two hexadecimal
// digits after it included) stays. "+" stays too.
static std::string percent_decode_bytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        // Both digits have to lie inside the text, so a "%4" at its end is copied as it stands.
        // For "%E4" the digits give 14 * 16 + 4 = 228, one byte of a UTF-8 sequence.
        if (text[at] == '%' && at + 2 < text.size()) {
            int high = hex_value(text[at + 1]);
            int low = hex_value(text[at + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop's own step passes the "%".
                at += 2;
                continue;
            }
        }
        bytes += text[at];
    }
    return bytes;
}

std::string extract_search_keyword(std::string_view search_url, std::string_view keyword)
{
    static constexpr std::string_view marker = "/search/";
    auto start = search_url.find(marker);
    if (start != std::string_view::npos) {
        auto part = search_url.substr(start + marker.size());
        part = part.substr(0, part.find(marker));
        part = part.substr(0, part.find('?'));
        auto trimmed = library::trim_unicode(part);
        if (!trimmed.empty()) {
            auto decoded = percent_decode_bytes(trimmed);
            // Decoded bytes can be broken UTF-8, for example from a lone "%E4"; then the still
            // encoded text is returned, so the result stays valid text.
            return is_valid_utf8(decoded) ? decoded : trimmed;
        }
    }
    return std::string(keyword);
}

// Flags and values are separate list entries, so the address needs no quoting here. Without a
// known browser the "--edge" pair is left out altogether.
std::vector<std::string> build_search_extractor_args(const std::string& search_url, uint64_t limit, uint64_t offset,
    const fs::path& profile, const std::optional<fs::path>& browser)
{
    std::vector<std::string> arguments {
        "--search-url", search_url, "--limit", std::to_string(limit), "--offset", std::to_string(offset),
        "--browser-profile", profile.string(), "--headless", "1",
    };
    if (browser) {
        arguments.emplace_back("--edge");
        arguments.push_back(browser->string());
    }
    return arguments;
}

static std::string reader_error_text(std::string message)
{
    // The JSON library puts its own exception id before the description.
    if (message.starts_with("[json.exception.")) {
        auto close = message.find("] ");
        if (close != std::string::npos)
            message = message.substr(close + 2);
    }
    return message;
}

// Takes the first line whose first non-blank character is "{", so log lines printed before the
// result do no harm. Later lines are ignored, even when that one fails to parse. Both failure
// texts carry the raw output to show what the script really printed.
Result<ScriptSearchResult> parse_script_search_result(std::string_view stdout_bytes, std::string_view stderr_bytes)
{
    auto out = to_valid_utf8(stdout_bytes);
    std::optional<std::string> line;
    // start may equal the size, after a final newline or with empty output: the piece is then
    // empty, no newline is found and the loop ends.
    for (size_t start = 0; start <= out.size();) {
        auto end = out.find('\n', start);
        auto piece = std::string_view(out).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        auto first = piece.find_first_not_of(" \t\r\f\v");
        if (first != std::string_view::npos && piece[first] == '{') {
            line = std::string(piece);
            break;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!line)
        return Error(fmt::format("抖音搜索解析没有返回 JSON。stdout: {} stderr: {}", trim(out), trim(to_valid_utf8(stderr_bytes))));
    auto failed = [&](const std::string& reason) {
        return Error(fmt::format("抖音搜索解析 JSON 解析失败: {}。原始输出: {}", reason, *line));
    };
    // Repeated keys are kept by the parse so that the record reader can still see a field named
    // twice and refuse it.
    auto parsed = parse_bounded_json_keeping_repeats(trim(*line));
    if (parsed.is_error())
        return failed(reader_error_text(parsed.error().message));
    auto result = ScriptSearchResult::read(parsed.value());
    if (result.is_error())
        return failed(result.error().message);
    return result.release_value();
}

static std::optional<double> configured_timeout_seconds()
{
    const char* configured = std::getenv("VORLANE_HOT_SEARCH_TIMEOUT_SECONDS");
    if (!configured)
        return std::nullopt;
    std::string_view text(configured);
    double seconds = 0;
    auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text has to be a number above zero: "90s", " 90", "0" and "-5" all give none, and
    // so the caller's default. Written as !(seconds > 0), the test also refuses NaN.
    if (code != std::errc() || end != text.data() + text.size() || !(seconds > 0))
        return std::nullopt;
    return seconds;
}

// The one variable replaces both defaults. The extractors run one after the other, so a search
// that needs both can wait about 95 + 75 = 170 seconds.
std::chrono::duration<double> node_extractor_timeout() { return std::chrono::duration<double>(configured_timeout_seconds().value_or(95)); }

std::chrono::duration<double> python_extractor_timeout() { return std::chrono::duration<double>(configured_timeout_seconds().value_or(75)); }

Result<ScriptSearchResult> run_python_search_extractor(const AppHandle& app, const std::vector<std::string>& arguments)
{
    auto command = TRY(python_runtime_command(app, "douyin_search_extractor", "douyin_search_extractor.py", std::nullopt));
    add_browser_environment(command);
    auto run = TRY(run_child_with_timeout(std::move(command), arguments, python_extractor_timeout()));
    auto result = TRY(parse_script_search_result(run.stdout_bytes, run.stderr_bytes));
    // Checked after parsing, so the script's own error text is preferred to the general one.
    // Unlike the Node.js attempt, a failed exit is an error here even when the result has a page
    // status.
    if (run.status != 0)
        return Error(result.error.value_or("抖音搜索解析脚本执行失败"));
    return result;
}

// The Node.js attempt: a result that counts (exit 0, or any exit with a
// pageStatus), or the attempt's failure text.
static Result<ScriptSearchResult> run_node_search_extractor(const AppHandle& app, const std::vector<std::string>& arguments)
{
    auto script = resolve_script_path(app, std::string(node_script_name));
    // A missing script is reported as a failed attempt, which lets the caller go on to Python.
    if (!script)
        return Error(std::string(node_script_name) + " was not found");
    auto command = hidden_command("node");
    command.arguments.push_back(script->string());
    add_browser_environment(command);
    auto run = TRY(run_child_with_timeout(std::move(command), arguments, node_extractor_timeout()));
    auto result = TRY(parse_script_search_result(run.stdout_bytes, run.stderr_bytes));
    if (run.status != 0 && !result.page_status)
        return Error(result.error.value_or("抖音 Playwright 解析脚本执行失败"));
    return result;
}

// The Python result replaces an empty Node.js result only when it found
// videos, calls its page "ok", or saw more entries.
static ScriptSearchResult choose_after_empty_node_result(ScriptSearchResult node, Result<ScriptSearchResult> python)
{
    if (python.is_error()) {
        log::info(log_target, "[industry_hot_search] Python extractor failed after an empty Node.js result: {}", python.error().message);
        return node;
    }
    auto& second = python.value();
    // An absent page status does not equal "ok". If Node.js found 0 entries and Python 3, the
    // Python result wins even with an empty video list.
    if (!second.videos.empty() || second.page_status == "ok" || second.found_count > node.found_count)
        return python.release_value();
    return node;
}

Result<Json> industry_hot_search_videos(AppHandle& app, const CommandArgs& args)
{
    auto argument = TRY(args.json("input"));
    auto read = HotVideoSearchInput::read(argument);
    if (read.is_error())
        return args.invalid("input", read.error().message);
    auto input = read.release_value();

    auto domain = platform_web_domain();
    if (!is_platform_address(input.search_url, domain))
        return Error("请粘贴 " + domain + " 的地址");
    // No limit gives 15, 0 becomes 1 and 100 becomes 30.
    auto limit = std::min(std::max<uint64_t>(input.limit.value_or(default_limit), 1), largest_limit);
    auto offset = input.offset.value_or(0);
    // Used for the reply alone; the extractors get the full address instead.
    auto keyword = extract_search_keyword(input.search_url, input.keyword);

    auto profile = TRY(douyin_browser_profile_dir(app));
    if (auto created = create_profile_folder(profile); created.is_error())
        return Error("无法创建抖音浏览器资料目录: " + created.error().message);

    auto arguments = build_search_extractor_args(input.search_url, limit, offset, profile, find_browser());

    auto node = run_node_search_extractor(app, arguments);
    ScriptSearchResult final_result;
    if (node.has_value()) {
        // A result with videos ends the search without starting Python. An empty one is still a
        // valid result, whose page status can reach the page if Python does no better.
        if (!node.value().videos.empty())
            final_result = node.release_value();
        else
            final_result = choose_after_empty_node_result(node.release_value(), run_python_search_extractor(app, arguments));
    } else {
        log::info(log_target, "[industry_hot_search] Node.js extractor failed: {}", node.error().message);
        // With no Node.js result to fall back on, a Python failure ends the search, and the error
        // names both reasons.
        auto python = run_python_search_extractor(app, arguments);
        if (python.is_error())
            return Error(fmt::format("无弹窗后台抓取失败：Playwright：{}；Python：{}。请确认已重启客户端、已安装 node/playwright 依赖，并已完成抖音登录态。",
                node.error().message, python.error().message));
        final_result = python.release_value();
    }
    return hot_video_search_reply(final_result, keyword);
}

}
