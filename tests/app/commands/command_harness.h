/*
 * Finds a command by name among the registered modules and runs its body on the caller's thread
 * with this object's AppState, while a log sink gathers lines in process-wide storage for the
 * tests to read back.
 */
#pragma once

#include <base/log.h>
#include <commands/dispatcher.h>
#include <mutex>
#include <platform/process.h>
#include <state/app_state.h>
#include <support/test_env.h>
#include <vector>

namespace vorlane::testing {

// Runs command bodies in-process against a fresh home, with an AppState of
// the test's making (tools, API base) and the log lines captured.
class CommandHarness {
public:
    CommandHarness()
    {
        state.temp_dir = home.temp_dir() / "vorlane-temp";
        state.ffmpeg_path = platform::find_program("ffmpeg").value_or("ffmpeg");
        state.ffprobe_path = platform::find_program("ffprobe").value_or("ffprobe");
        app.state = &state;
        log::set_filter("info");
        log::set_sink_for_testing([](std::string_view line) {
            std::lock_guard lock(log_mutex());
            log_lines().emplace_back(line);
        });
    }
    ~CommandHarness() { log::set_sink_for_testing(nullptr); }

    Result<Json> call(std::string_view name, Json arguments)
    {
        for (auto module : command_modules())
            for (auto& entry : module)
                if (entry.name == name) {
                    CommandArgs args(std::string(name), shell::Payload(std::move(arguments)));
                    return entry.body(app, args);
                }
        return Error("no such command");
    }

    // Hands out a copy made under the lock, so a caller can walk it while other threads still log.
    static std::vector<std::string> logs()
    {
        std::lock_guard lock(log_mutex());
        return log_lines();
    }
    static std::string all_logs()
    {
        std::string out;
        for (auto& line : logs())
            out += line + "\n";
        return out;
    }

    // Declared first, so the home is in place before the state is built. The handle points at the
    // state inside this object, so a copied harness would still use the old one.
    ScopedHome home;
    AppState state;
    AppHandle app;

private:
    static std::mutex& log_mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    // Static, so lines from an earlier harness in the same process are still here.
    static std::vector<std::string>& log_lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
};

}
