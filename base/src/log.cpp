#include <base/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <unistd.h>
#include <vector>

namespace vorlane::log {

namespace {

struct Directive {
    std::string target; // empty matches every target
    Level level;
};

struct Filter {
    std::vector<Directive> directives;
    std::optional<std::regex> message_pattern;
};

enum class Style {
    Auto,
    Always,
    Never,
};

std::shared_mutex g_filter_mutex;
Filter g_filter { { { "", Level::Warn } }, std::nullopt };
Style g_style = Style::Auto;
std::mutex g_write_mutex;
Sink g_sink = nullptr;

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

Filter parse_filter(std::string_view spec)
{
    Filter filter;
    std::string directives_text(spec);
    auto slash = directives_text.find('/');
    if (slash != std::string::npos) {
        try {
            filter.message_pattern.emplace(directives_text.substr(slash + 1));
        } catch (const std::regex_error& error) {
            std::fprintf(stderr, "warning: invalid regex filter - %s\n", error.what());
        }
        directives_text.resize(slash);
    }
    size_t start = 0;
    while (start <= directives_text.size()) {
        auto comma = directives_text.find(',', start);
        auto part = directives_text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? directives_text.size() + 1 : comma + 1;
        while (!part.empty() && part.front() == ' ')
            part.erase(part.begin());
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part.empty())
            continue;
        auto equals = part.find('=');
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
    if (filter.directives.empty())
        filter.directives.push_back({ "", Level::Error });
    return filter;
}

bool target_matches(std::string_view directive, std::string_view target)
{
    return directive.empty() || target.starts_with(directive);
}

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

struct RedactionPatterns {
    std::regex bearer { R"((?:[Bb]earer)\s+[A-Za-z0-9._~+/=\-]+)" };
    std::regex url { R"((?:https?|wss?|ftp)://[^\s"'<>]+)", std::regex::icase };
    // Secret-bearing fields in JSON, query and key=value forms, snake_case and camelCase.
    std::regex field {
        R"re(("?\b(?:api[_-]?key|access[_-]?token|token|secret|password|authorization)"?\s*[:=]\s*)("(?:[^"\\]|\\.)*"|[^\s,&;}\]]+))re",
        std::regex::icase
    };
};

const RedactionPatterns& redaction_patterns()
{
    // Compiled once, on first use; function-local statics are initialised under a lock.
    static const RedactionPatterns patterns;
    return patterns;
}

}

std::string redact(std::string_view text)
{
    auto& patterns = redaction_patterns();
    std::string result(text);
    result = std::regex_replace(result, patterns.bearer, "Bearer [REDACTED]");
    result = std::regex_replace(result, patterns.url, "[REDACTED_URL]");
    std::string out;
    auto begin = std::sregex_iterator(result.begin(), result.end(), patterns.field);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        auto& match = *it;
        out.append(result, last, match.position(0) - last);
        out += match.str(1);
        auto value = match.str(2);
        if (value == "Bearer")
            out += value;
        else if (!value.empty() && value.front() == '"')
            out += "\"[REDACTED]\"";
        else
            out += "[REDACTED]";
        last = match.position(0) + match.length(0);
    }
    out.append(result, last, std::string::npos);
    return out;
}

void set_filter(std::string_view spec)
{
    auto filter = parse_filter(spec);
    std::unique_lock lock(g_filter_mutex);
    g_filter = std::move(filter);
}

void init_from_environment()
{
    const char* filter = std::getenv("LOG_FILTER");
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
        if (target_matches(directive.target, target) && (!best || directive.target.size() >= best->target.size()))
            best = &directive;
    }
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
    {
        std::shared_lock lock(g_filter_mutex);
        if (g_filter.message_pattern && !std::regex_search(redacted, *g_filter.message_pattern))
            return;
    }
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    bool colour = g_style == Style::Always || (g_style == Style::Auto && isatty(STDERR_FILENO));
    std::string line = colour
        ? fmt::format("[{} {}{}\x1b[0m {}] {}", stamp, level_colour(level), level_name(level), target, redacted)
        : fmt::format("[{} {} {}] {}", stamp, level_name(level), target, redacted);
    std::lock_guard lock(g_write_mutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}
