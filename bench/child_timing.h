#pragma once

// Timing of benchmarks whose work runs in child processes (ffmpeg and the
// commands that start it): wall time, and the CPU time of the children, which
// is steadier than wall time on a machine others share.
#include <algorithm>
#include <chrono>
#include <commands/dispatcher.h>
#include <commands/user/command_utils.h>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <state/app_state.h>
#include <string_view>
#include <vector>

namespace vorlane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds of every child waited for so far.
inline double children_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline bool run_ffmpeg(const std::vector<std::string>& arguments)
{
    auto command = hidden_command("ffmpeg");
    command.arguments = arguments;
    auto run = run_child_to_end(std::move(command));
    if (run.is_error() || run.value().status != 0) {
        fmt::print(stderr, "ffmpeg failed: {}\n", run.is_error() ? run.error().message : lenient_trimmed_text(run.value().stderr_bytes));
        return false;
    }
    return true;
}

// The best wall and CPU time of the runs measured into it.
struct BestTime {
    double wall = 1e300;
    double cpu = 1e300;

    bool measure(const std::function<bool()>& run)
    {
        auto cpu_before = children_cpu_seconds();
        auto started = Clock::now();
        if (!run())
            return false;
        wall = std::min(wall, seconds_since(started));
        cpu = std::min(cpu, children_cpu_seconds() - cpu_before);
        return true;
    }
};

// Runs both sides once a round, in alternating order (the first side first in
// odd rounds), so that a neighbour's load skews neither; `after_round` reports.
inline bool alternate_rounds(int rounds, BestTime& first, const std::function<bool()>& run_first, BestTime& second,
    const std::function<bool()>& run_second, const std::function<void(int)>& after_round)
{
    for (int round = 0; round < rounds; ++round) {
        bool ok = round % 2 == 0 ? first.measure(run_first) && second.measure(run_second) : second.measure(run_second) && first.measure(run_first);
        if (!ok)
            return false;
        after_round(round + 1);
        std::fflush(stdout);
    }
    return true;
}

// A windowless application with ffmpeg and ffprobe from PATH, for calling
// command bodies directly.
struct HeadlessApp {
    AppState state;
    AppHandle app;

    explicit HeadlessApp(const std::filesystem::path& scratch)
    {
        state.temp_dir = scratch;
        state.ffmpeg_path = "ffmpeg";
        state.ffprobe_path = "ffprobe";
        app.state = &state;
    }
    static CommandBody body(std::string_view name)
    {
        for (auto module : command_modules())
            for (auto& entry : module)
                if (entry.name == name)
                    return entry.body;
        return nullptr;
    }
};

}
