#pragma once

#include <fmt/format.h>
#include <string>
#include <string_view>

// One logging facade for the whole process: records go to standard error, one
// line each, after the redaction of URLs, bearer tokens and secret fields.
namespace vorlane::log {

enum class Level {
    Off = 0,
    Error,
    Warn,
    Info,
    Debug,
    Trace,
};

// Reads LOG_FILTER (default "warn") and LOG_STYLE. Safe to call more than once;
// the last call wins.
void init_from_environment();
void set_filter(std::string_view spec);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Masks URLs, bearer tokens and the values of secret-bearing fields.
std::string redact(std::string_view text);

// Lets tests capture what would have been written.
using Sink = void (*)(std::string_view line);
void set_sink_for_testing(Sink sink);

template<typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (!enabled(level, target))
        return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) { log(Level::Error, target, format, std::forward<Args>(args)...); }
template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) { log(Level::Warn, target, format, std::forward<Args>(args)...); }
template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) { log(Level::Info, target, format, std::forward<Args>(args)...); }
template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) { log(Level::Debug, target, format, std::forward<Args>(args)...); }
template<typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) { log(Level::Trace, target, format, std::forward<Args>(args)...); }

}
