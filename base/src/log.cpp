/*
 * Decides which log lines pass, masks links and credentials in them, and writes them to stderr or
 * to a test sink. A spec text is parsed into a filter that replaces the old one whole under a
 * shared mutex. The level and target test is separate from writing: write() applies just the
 * message pattern, so a caller has to ask enabled() first. Masking comes before the pattern test,
 * so both the pattern and the output see masked text. A second mutex keeps lines from mixing. The
 * colour style has no lock, so the environment should be read before other threads log.
 */
#include <base/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <re2/re2.h>
#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <unistd.h>
#include <vector>

namespace vorlane::log {

namespace {

struct Directive {
    std::string target; // empty matches every target
    Level level;
};

// The two parts are tested in different places: directives in enabled(), the pattern in write(). A
// null pattern lets every message through.
struct Filter {
    std::vector<Directive> directives;
    // RE2 runs in time linear in the message, whatever the pattern.
    std::shared_ptr<const re2::RE2> message_pattern;
};

enum class Style {
    Auto,
    Always,
    Never,
};

std::shared_mutex g_filter_mutex;
// In force until set_filter() runs: warnings and errors pass for every target.
Filter g_filter { { { "", Level::Warn } }, nullptr };
Style g_style = Style::Auto;
// Guards g_sink and keeps concurrent lines whole.
std::mutex g_write_mutex;
Sink g_sink = nullptr;

// Ignores case but does not trim, so "WARN" is a level and " debug" is not. In parse_filter, "net=
// debug" is therefore reported and ignored.
std::optional<Level> parse_level(std::string_view text)
{
    static constexpr std::pair<std::string_view, Level> names[] = {
        { "off", Level::Off }, { "error", Level::Error }, { "warn", Level::Warn },
        { "info", Level::Info }, { "debug", Level::Debug }, { "trace", Level::Trace },
    };
    std::string lowered;
    for (char c : text)
        lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& [name, level] : names) {
        if (lowered == name)
            return level;
    }
    return std::nullopt;
}

// Reads directives separated by commas, then an optional pattern after a slash.
// "net=debug,warn/timeout" gives Debug for targets starting with "net", Warn for all others, and
// the pattern "timeout".
Filter parse_filter(std::string_view spec)
{
    Filter filter;
    std::string directives_text(spec);
    // The first slash ends the directives, so later slashes and commas belong to the pattern.
    auto slash = directives_text.find('/');
    if (slash != std::string::npos) {
        re2::RE2::Options options;
        options.set_log_errors(false);
        auto pattern = std::make_shared<re2::RE2>(directives_text.substr(slash + 1), options);
        // A pattern that does not compile is dropped with a warning; the directives before the
        // slash still apply.
        if (pattern->ok())
            filter.message_pattern = std::move(pattern);
        else
            std::fprintf(stderr, "warning: invalid regex filter - %s\n", pattern->error().c_str());
        directives_text.resize(slash);
    }
    size_t start = 0;
    while (start <= directives_text.size()) {
        auto comma = directives_text.find(',', start);
        auto part = directives_text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // One past the size marks the end, because the loop also runs when start equals the size,
        // as it does after a trailing comma. For "a,b" start goes 0, 2, 4 and the loop stops.
        start = comma == std::string::npos ? directives_text.size() + 1 : comma + 1;
        while (!part.empty() && part.front() == ' ')
            part.erase(part.begin());
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part.empty())
            continue;
        auto equals = part.find('=');
        // A bare word is a level for every target if it names one, otherwise a target let through
        // at every level: "debug" gives { "", Debug }, "net" gives { "net", Trace }.
        if (equals == std::string::npos) {
            if (auto level = parse_level(part))
                filter.directives.push_back({ "", *level });
            else
                filter.directives.push_back({ part, Level::Trace });
            continue;
        }
        auto level = parse_level(part.substr(equals + 1));
        if (!level || equals == 0) {
            std::fprintf(stderr, "warning: invalid logging spec '%s', ignoring it\n", part.c_str());
            continue;
        }
        filter.directives.push_back({ part.substr(0, equals), *level });
    }
    // Reached with an empty spec, a pattern alone, or when each directive was rejected. Without a
    // directive enabled() would refuse every line.
    if (filter.directives.empty())
        filter.directives.push_back({ "", Level::Error });
    return filter;
}

// A plain prefix test with no regard for separators: "net" matches "net::http" and "network"
// alike.
bool target_matches(std::string_view directive, std::string_view target)
{
    return directive.empty() || target.starts_with(directive);
}

// Four-letter names carry a trailing blank so that the columns after them line up.
std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN ";
    case Level::Info:
        return "INFO ";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    case Level::Off:
        break;
    }
    return "";
}

// Starts an ANSI colour that stays on until the reset write() puts after the level name.
std::string_view level_colour(Level level)
{
    switch (level) {
    case Level::Error:
        return "\x1b[31m";
    case Level::Warn:
        return "\x1b[33m";
    case Level::Info:
        return "\x1b[32m";
    case Level::Debug:
        return "\x1b[34m";
    default:
        return "\x1b[36m";
    }
}

// Redaction is hand-written linear code: it runs on every log line, which can
// carry tens of megabytes of outside text (server replies, tool output, file
// names), and a backtracking engine would overflow the stack on such input.
// The three passes run in this order: links, bearer tokens, secret fields.

bool is_word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space_byte(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A value runs up to the next white space or quote.
bool is_value_byte(unsigned char c)
{
    return !is_space_byte(c) && c != '"' && c != '\'';
}

// Returns the text's size when nothing ends the value. Callers check the first byte beforehand, so
// a claimed value is not empty.
size_t value_end(std::string_view text, size_t at)
{
    while (at < text.size() && is_value_byte(text[at]))
        ++at;
    return at;
}

// `word` must be lower case, and `at` must not exceed the text's size or the subtraction wraps.
// What follows the word is left for the caller to check.
bool has_word_ignoring_case(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    }
    return true;
}

// One pass over `text`: at every word start (a word boundary before a word
// byte), `match` may claim [start, end) and append its replacement. Words that
// do not match are skipped whole, since no boundary lies inside them, so each
// byte is looked at a bounded number of times.
template<typename Match>
std::string replace_at_word_starts(std::string_view text, Match match)
{
    std::string out;
    // Everything before this offset is already in `out`, as it was or replaced.
    size_t copied = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (!is_word_byte(text[at])) {
            ++at;
            continue;
        }
        // On a claim, `match` must itself append the text from `copied` up to its start before the
        // replacement; on a refusal it must leave `out` alone.
        if (auto end = match(text, at, out, copied)) {
            at = copied = *end;
            continue;
        }
        while (at < text.size() && is_word_byte(text[at]))
            ++at;
    }
    // A claim ends past its start, so zero means there was none and `out` is still empty.
    if (copied == 0)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string redact_links(std::string_view text)
{
    static constexpr std::string_view schemes[] = { "https", "http", "file", "wss", "ws", "ftp" };
    return replace_at_word_starts(text, [](std::string_view text, size_t at, std::string& out, size_t copied) -> std::optional<size_t> {
        for (auto scheme : schemes) {
            if (!has_word_ignoring_case(text, at, scheme))
                continue;
            size_t rest = at + scheme.size();
            // At least one value byte must follow "://". The test also keeps a short scheme from
            // claiming a longer one: after "http" in an https link comes "s:/", so that scheme is
            // passed over.
            if (text.substr(rest, 3) != "://" || rest + 3 >= text.size() || !is_value_byte(text[rest + 3]))
                continue;
            out.append(text.substr(copied, at - copied));
            out += "[REDACTED_URL]";
            return value_end(text, rest + 3);
        }
        return std::nullopt;
    });
}

std::string redact_bearer_tokens(std::string_view text)
{
    return replace_at_word_starts(text, [](std::string_view text, size_t at, std::string& out, size_t copied) -> std::optional<size_t> {
        if (!has_word_ignoring_case(text, at, "bearer"))
            return std::nullopt;
        size_t value = at + 6;
        while (value < text.size() && is_space_byte(text[value]))
            ++value;
        // Needs white space and then a value, so "bearer: x" and a closing "bearer" stay as they
        // are.
        if (value == at + 6 || value >= text.size() || !is_value_byte(text[value]))
            return std::nullopt;
        out.append(text.substr(copied, at - copied));
        out += "Bearer [REDACTED]";
        return value_end(text, value);
    });
}

// The position of the quote that closes the quoted value opened at `at`, or
// none when the value is never closed.
std::optional<size_t> closing_quote(std::string_view text, size_t at)
{
    char quote = text[at];
    for (size_t i = at + 1; i < text.size(); ++i) {
        // Steps over the escaped byte, so in "a\"b" the inner quote does not close the value.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == quote)
            return i;
    }
    return std::nullopt;
}

bool is_letter_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string redact_secret_fields(std::string_view text)
{
    // Lower case, as has_word_ignoring_case() requires. Hyphens are compared as plain text from
    // the word start at "api" or "access".
    static constexpr std::string_view keys[] = {
        "api_key", "api-key", "apikey", "access_token", "access-token", "accesstoken", "token", "secret", "password", "authorization",
    };
    return replace_at_word_starts(text, [](std::string_view text, size_t at, std::string& out, size_t copied) -> std::optional<size_t> {
        for (auto key : keys) {
            if (!has_word_ignoring_case(text, at, key))
                continue;
            size_t i = at + key.size();
            // The closing quote of a JSON or quoted key.
            if (i < text.size() && (text[i] == '"' || text[i] == '\''))
                ++i;
            while (i < text.size() && is_space_byte(text[i]))
                ++i;
            // A key without a separator is ordinary prose: "token expired" is left alone.
            if (i >= text.size() || (text[i] != '=' && text[i] != ':'))
                continue;
            ++i;
            while (i < text.size() && is_space_byte(text[i]))
                ++i;
            if (i >= text.size())
                continue;
            std::string_view replacement = "[REDACTED]";
            if (text[i] == '"' || text[i] == '\'') {
                // A quoted value is masked whole, blanks included; one that is
                // never closed runs to the end.
                auto close = closing_quote(text, i);
                // Copies up to and including the opening quote; the closing one is put back below,
                // so "token": "abc" becomes "token": "[REDACTED]".
                out.append(text.substr(copied, i + 1 - copied));
                out += replacement;
                if (!close)
                    return text.size();
                out += text[*close];
                return *close + 1;
            }
            if (!is_value_byte(text[i]))
                continue;
            size_t end = value_end(text, i);
            // "Authorization: Basic <credentials>": the scheme word and the
            // credentials after it are one value.
            if (key == "authorization" && std::all_of(text.begin() + i, text.begin() + end, [](char c) { return is_letter_byte(c); })) {
                // Skips blanks and tabs but no line break, so the value does not reach into the
                // next line.
                size_t next = end;
                while (next < text.size() && (text[next] == ' ' || text[next] == '\t'))
                    ++next;
                if (next > end && next < text.size() && is_value_byte(text[next]))
                    end = value_end(text, next);
            }
            out.append(text.substr(copied, i - copied));
            out += replacement;
            return end;
        }
        return std::nullopt;
    });
}

}

// Each pass reads the previous one's output. "Authorization: Bearer abc" first becomes
// "Authorization: Bearer [REDACTED]"; the last pass then takes scheme and mask as one value and
// leaves "Authorization: [REDACTED]".
std::string redact(std::string_view text)
{
    return redact_secret_fields(redact_bearer_tokens(redact_links(text)));
}

void set_filter(std::string_view spec)
{
    // Parsed before locking, so that loggers wait just for the move.
    auto filter = parse_filter(spec);
    std::unique_lock lock(g_filter_mutex);
    g_filter = std::move(filter);
}

void init_from_environment()
{
    const char* filter = std::getenv("LOG_FILTER");
    // Unset means "warn", but a variable that is set and empty gives the parser's own default,
    // errors only.
    set_filter(filter ? filter : "warn");
    const char* style = std::getenv("LOG_STYLE");
    std::string_view style_text = style ? style : "auto";
    g_style = style_text == "always" ? Style::Always : style_text == "never" ? Style::Never : Style::Auto;
}

bool enabled(Level level, std::string_view target)
{
    std::shared_lock lock(g_filter_mutex);
    // The most specific (longest) matching directive decides.
    const Directive* best = nullptr;
    for (auto& directive : g_filter.directives) {
        // With >= the later of two equally long matches wins: "net=warn,net=debug" gives Debug.
        if (target_matches(directive.target, target) && (!best || directive.target.size() >= best->target.size()))
            best = &directive;
    }
    // Relies on the numbers of Level growing with verbosity.
    return best && level != Level::Off && static_cast<int>(level) <= static_cast<int>(best->level);
}

void set_sink_for_testing(Sink sink)
{
    std::lock_guard lock(g_write_mutex);
    g_sink = sink;
}

void write(Level level, std::string_view target, std::string_view message)
{
    auto redacted = redact(message);
    std::shared_ptr<const re2::RE2> pattern;
    {
        std::shared_lock lock(g_filter_mutex);
        // The copied pointer keeps the pattern alive if set_filter() replaces the filter while the
        // match runs unlocked.
        pattern = g_filter.message_pattern;
    }
    if (pattern && !re2::RE2::PartialMatch(redacted, *pattern))
        return;
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    // The part below a second: 1500000 microseconds leave 500000, printed as .500000.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    bool colour = g_style == Style::Always || (g_style == Style::Auto && isatty(STDERR_FILENO));
    std::string line = colour
        ? fmt::format("[{} {}{}\x1b[0m {}] {}", stamp, level_colour(level), level_name(level), target, redacted)
        : fmt::format("[{} {} {}] {}", stamp, level_name(level), target, redacted);
    std::lock_guard lock(g_write_mutex);
    if (g_sink) {
        // Called with g_write_mutex held, so a sink must not log or set a sink itself. It gets the
        // line without a newline.
        g_sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}
