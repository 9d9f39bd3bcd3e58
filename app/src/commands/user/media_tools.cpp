/*
 * Helpers that carry a media command from the page's arguments to a finished ffprobe or ffmpeg
 * run. References become existing absolute files, the output folder is settled and created,
 * ffprobe runs as a child process, and its JSON is then read for duration and size. Other
 * functions work on text that a run has already produced, picking silences or telling error lines
 * out of it. No state is kept between calls, so the order comes from the data alone: a report has
 * to be fetched before its fields can be read.
 */
#include "media_tools.h"

#include <algorithm>
#include <base/strings.h>
#include <charconv>
#include <cmath>
#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <commands/user/media_resolve.h>
#include <fmt/format.h>
#include <limits>
#include <tasks/task_database.h>

namespace vorlane {

fs::path plain_media_path(const fs::path& path)
{
    // The cleanup is purely textual: "a/../b.mp4" under /work becomes "/work/b.mp4" without
    // following symbolic links, and the file need not exist. When the absolute form can't be had,
    // the path goes back as it came.
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal();
}

// May block on a download, since the resolver fetches remote links, so it belongs on the runtime's
// pool.
Result<fs::path> resolve_existing_media_input(const AppHandle& app, std::string_view reference, std::string_view cache_folder)
{
    auto resolved = TRY(resolve_media_to_local_file(app, reference, cache_folder, "mp4"));
    std::error_code error;
    // An error while checking counts as absence too, because exists() then returns false.
    if (!fs::exists(resolved, error))
        return Error("文件不存在：" + file_name_or_path(resolved));
    return plain_media_path(resolved);
}

Result<ProbedInput> resolve_probed_input(const AppHandle& app, const CommandArgs& args, std::string_view cache_folder)
{
    auto reference = TRY(args.text("inputPath"));
    ProbedInput probed;
    probed.path = TRY(resolve_existing_media_input(app, reference, cache_folder));
    probed.extension = probed.path.extension().string();
    // extension() keeps its dot, so ".MP4" becomes "MP4" with its case unchanged; a name without
    // an extension stays empty.
    if (!probed.extension.empty())
        probed.extension.erase(0, 1);
    return probed;
}

Json probe_reply(std::string file_path, std::string format)
{
    Json reply = Json::object();
    reply["success"] = true;
    reply["filePath"] = std::move(file_path);
    reply["format"] = std::move(format);
    return reply;
}

Result<MediaExportArguments> media_export_arguments(const CommandArgs& args)
{
    MediaExportArguments given;
    given.input = TRY(args.text("inputPath"));
    given.format = TRY(args.text("outputFormat"));
    given.output_dir = TRY(args.optional_text("outputDir"));
    return given;
}

Result<fs::path> media_output_folder(const std::optional<std::string>& chosen, const fs::path& input, BlankFolderText blank)
{
    fs::path folder;
    // A text of two blanks is a real folder name under NamesFolder, but counts as no choice under
    // MeansNone. Trimming serves this test only.
    bool given = chosen && (blank == BlankFolderText::NamesFolder ? !chosen->empty() : !trim_unicode_whitespace(*chosen).empty());
    if (given)
        folder = *chosen;
    else if (input.has_parent_path())
        folder = input.parent_path();
    else
        folder = ".";
    std::error_code error;
    // A folder that already exists is no error here, so repeated exports into one folder pass.
    fs::create_directories(folder, error);
    if (error)
        return Error("创建输出目录失败：" + error.message());
    return plain_media_path(folder);
}

static bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_report_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Works as a small state machine: a start sets `open_start`, an end emits a range and closes it.
// With duration 10, the times start -0.01, end 2.5, start 9 give {0, 2.5} and {9, 10}.
std::vector<TimeRange> parse_silence_report(std::string_view report, double duration)
{
    // One left-to-right scan for "silence_(start|end):\s*(-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?)".
    // The detector prints its times with six significant digits, so a time
    // just after the start reads like "2.26757e-05".
    std::vector<TimeRange> silences;
    bool open = false;
    double open_start = 0;
    constexpr std::string_view prefix = "silence_";
    size_t position = 0;
    while ((position = report.find(prefix, position)) != std::string_view::npos) {
        size_t cursor = position + prefix.size();
        bool is_start = report.substr(cursor).starts_with("start:");
        bool is_end = !is_start && report.substr(cursor).starts_with("end:");
        // Skips other words with the same prefix, such as the "silence_duration:" that follows an
        // end on its line. Moving past the prefix keeps the search advancing.
        if (!is_start && !is_end) {
            position = cursor;
            continue;
        }
        // The lengths of "start:" and "end:".
        cursor += is_start ? 6 : 4;
        while (cursor < report.size() && is_report_space(report[cursor]))
            ++cursor;
        size_t number_start = cursor;
        if (cursor < report.size() && report[cursor] == '-')
            ++cursor;
        size_t digits = cursor;
        while (cursor < report.size() && is_ascii_digit(report[cursor]))
            ++cursor;
        if (cursor == digits) {
            position = digits;
            continue;
        }
        // The point belongs to the number only when a digit follows, so "3." reads as 3 and the
        // scan resumes at the point.
        if (cursor + 1 < report.size() && report[cursor] == '.' && is_ascii_digit(report[cursor + 1])) {
            ++cursor;
            while (cursor < report.size() && is_ascii_digit(report[cursor]))
                ++cursor;
        }
        if (cursor < report.size() && (report[cursor] == 'e' || report[cursor] == 'E')) {
            size_t exponent = cursor + 1;
            if (exponent < report.size() && (report[exponent] == '-' || report[exponent] == '+'))
                ++exponent;
            // An "e" without digits after it is left out of the number: "2e" reads as 2. Accepting
            // it would make the full-length check on from_chars below fail and turn the value into
            // 0.
            if (exponent < report.size() && is_ascii_digit(report[exponent])) {
                cursor = exponent;
                while (cursor < report.size() && is_ascii_digit(report[cursor]))
                    ++cursor;
            }
        }
        double value = 0;
        auto [end, failure] = std::from_chars(report.data() + number_start, report.data() + cursor, value);
        // A value too small for a double, such as 1e-400, is reported as out of range and becomes
        // 0 here.
        if (failure != std::errc() || end != report.data() + cursor)
            value = 0;
        value = std::max(value, 0.0);
        if (is_start) {
            open_start = value;
            open = true;
        } else {
            // An end without an open start is dropped, and so is a range of no length. A second
            // start before an end replaces the first one.
            if (open && value > open_start)
                silences.push_back({ open_start, std::min(value, duration) });
            open = false;
        }
        position = cursor;
    }
    if (open && duration > open_start)
        silences.push_back({ open_start, duration });
    return silences;
}

std::string shortest_decimal_text(double value)
{
    // Fixed notation of a double can run to over 300 characters, for the largest values before the
    // point and for the smallest after it; 400 holds either.
    char buffer[400];
    auto [end, failure] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (failure != std::errc())
        return fmt::format("{}", value);
    return std::string(buffer, end);
}

// Walks backwards and counts a character at its lead byte, stepping over UTF-8 continuation bytes
// (10xxxxxx). The cut therefore never splits a character: the last 2 of "añb" are "ñb", three
// bytes.
std::string last_characters(std::string_view text, size_t count)
{
    size_t position = text.size();
    size_t taken = 0;
    while (position > 0 && taken < count) {
        --position;
        if ((static_cast<unsigned char>(text[position]) & 0xC0) != 0x80)
            ++taken;
    }
    return std::string(text.substr(position));
}

// The exit status is looked at before the output, so a failed run is worded from its stderr even
// when it also printed some JSON.
Result<Json> probe_media_report(const fs::path& ffprobe, const fs::path& file, const MediaProbeWording& wording)
{
    auto command = hidden_command(ffprobe);
    command.arguments = { "-v", "error", "-print_format", "json", "-show_format", "-show_streams", plain_media_path(file).string() };
    auto run = run_child_to_end(std::move(command), probe_timeout);
    if (run.is_error())
        return Error(std::string(wording.cannot_start) + run.error().message);
    if (run.value().status != 0) {
        auto text = lenient_trimmed_text(run.value().stderr_bytes);
        if (text.empty())
            text = wording.failed_without_text;
        return Error(std::string(wording.failed) + last_characters(text, 300));
    }
    // ffprobe's report is shallow; the bound only keeps a broken one from
    // recursing past the stack.
    auto parsed = parse_peer_json(run.value().stdout_bytes, 32);
    if (!parsed.value)
        return Error(std::string(wording.unreadable) + parsed.error);
    return std::move(*parsed.value);
}

// A decimal number as text (a leading "+" allowed, no blanks); none otherwise.
template<typename Number>
static std::optional<Number> parse_decimal(std::string_view text)
{
    // std::from_chars refuses a leading "+", so it is taken off first.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    Number value {};
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed: "12.5s" gives none rather than 12.5, and so does
    // ffprobe's "N/A".
    if (failure != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// 1.2345 seconds give 1234. The limits are tested before the cast because converting a double
// outside the integer's range is undefined behaviour.
int64_t saturating_milliseconds(double seconds)
{
    double ms = seconds * 1000.0;
    if (std::isnan(ms))
        return 0;
    // This literal rounds to 2^63 as a double, one above the largest int64_t, so the comparison
    // has to include equality.
    if (ms >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (ms <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ms);
}

int64_t report_duration_ms(const Json& report)
{
    auto* duration = json_member(json_member(report, "format"), "duration");
    if (!duration || !duration->is_string())
        return 0;
    auto seconds = parse_decimal<double>(duration->get_ref<const std::string&>());
    return seconds ? saturating_milliseconds(*seconds) : 0;
}

uint64_t report_size_bytes(const Json& report)
{
    auto* size = json_member(json_member(report, "format"), "size");
    if (!size || !size->is_string())
        return 0;
    // Parsed as an unsigned integer, so a negative or fractional size also gives 0.
    return parse_decimal<uint64_t>(size->get_ref<const std::string&>()).value_or(0);
}

static bool names_ffmpeg_error(std::string_view line)
{
    // Only the line is lower-cased, so new entries in the keyword table have to be lower case to
    // match.
    auto lower = to_lower_ascii(line);
    return std::any_of(std::begin(ffmpeg_error_keywords), std::end(ffmpeg_error_keywords),
        [&](std::string_view keyword) { return lower.find(keyword) != std::string::npos; });
}

std::string summarize_ffmpeg_error(std::string_view text, RepeatedLines repeated)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // `<=` lets an empty text through as one empty line; the break at the last line ends the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (names_ffmpeg_error(line)) {
            auto trimmed = trim_unicode_whitespace(line);
            // The comparison is with the last line kept, not the last line read. Under Collapse,
            // two equal error lines with only a progress line between them therefore still become
            // one.
            if (repeated == RepeatedLines::Keep || lines.empty() || lines.back() != trimmed)
                lines.push_back(std::move(trimmed));
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (lines.empty())
        return last_characters(text, 1500);
    std::string joined;
    for (auto& line : lines) {
        if (!joined.empty())
            joined += '\n';
        joined += line;
    }
    return last_characters(joined, 2000);
}

}
