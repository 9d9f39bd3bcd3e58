#pragma once

// Crash-consistency trials: a victim process is started, killed with SIGKILL
// after a random delay (or left to finish), and what it left is checked. Each
// kind of write brings its own trial (what to start, what must hold after);
// the loop, the timing and the report are shared.

#include <chrono>
#include <functional>
#include <optional>
#include <platform/process.h>
#include <random>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

namespace vorlane::bench {

struct KillTrial {
    // Sets up trial `index` and returns the victim's command line.
    std::function<platform::ProcessOptions(int index)> prepare;
    // Checks what the victim left (after whatever recovery the trial runs);
    // an error text names a torn state.
    std::function<std::optional<std::string>(int index, bool killed, std::mt19937_64& random)> check;
};

struct KillTrialReport {
    int trials = 0;
    int killed = 0;   // the victim was still running when the kill came
    int finished = 0; // the victim ended before it
    std::vector<std::string> torn;
};

// How long the victim takes without a kill: the median of `runs` runs.
inline std::chrono::microseconds measure_victim(const KillTrial& trial, int first_index, int runs)
{
    std::vector<std::chrono::microseconds> times;
    std::mt19937_64 unused(0);
    for (int i = 0; i < runs; ++i) {
        auto options = trial.prepare(first_index + i);
        options.standard_output = platform::OutputMode::Discard;
        options.standard_error = platform::OutputMode::Discard;
        auto start = std::chrono::steady_clock::now();
        auto child = platform::Subprocess::spawn(options);
        if (child.is_error())
            return std::chrono::seconds(1);
        child.value().wait();
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
        trial.check(first_index + i, false, unused);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs `count` trials from `first_index` on. A third of the kills land
// uniformly in [0, 1.2 * window], a third in its last 40% and a third in its
// last 15%, where the victim commits.
inline KillTrialReport run_kill_trials(const KillTrial& trial, int first_index, int count, std::chrono::microseconds window, std::mt19937_64& random)
{
    KillTrialReport report;
    for (int i = 0; i < count; ++i) {
        int index = first_index + i;
        auto options = trial.prepare(index);
        options.standard_output = platform::OutputMode::Discard;
        options.standard_error = platform::OutputMode::Discard;
        static constexpr double lows[] = { 0.0, 0.6, 0.85 };
        static constexpr double highs[] = { 1.2, 1.0, 1.02 };
        double low = lows[i % 3];
        double high = highs[i % 3];
        std::uniform_real_distribution<double> share(low, high);
        auto delay = std::chrono::microseconds(int64_t(share(random) * double(window.count())));
        auto child = platform::Subprocess::spawn(options);
        ++report.trials;
        if (child.is_error()) {
            report.torn.push_back("trial " + std::to_string(index) + ": victim did not start: " + child.error().message);
            continue;
        }
        // One sleep to the kill moment, so kills land at any microsecond.
        std::this_thread::sleep_for(delay);
        bool killed = false;
        if (!child.value().try_wait()) {
            child.value().kill_tree();
            killed = true;
        }
        killed ? ++report.killed : ++report.finished;
        if (auto torn = trial.check(index, killed, random))
            report.torn.push_back("trial " + std::to_string(index) + (killed ? " (killed)" : " (finished)") + ": " + *torn);
    }
    return report;
}

}
