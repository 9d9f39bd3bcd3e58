#include "crash_trials.h"

#include "test_env.h"
#include <algorithm>
#include <atomic>
#include <limits>
#include <base/json.h>
#include <mutex>
#include <platform/process.h>
#include <thread>
#include <unistd.h>

namespace vorlane::testing {

std::map<std::string, std::string> TrialHome::environment() const
{
    return {
        { "HOME", root.string() },
        { "XDG_DATA_HOME", (root / "data").string() },
        { "XDG_CACHE_HOME", (root / "cache").string() },
        { "XDG_CONFIG_HOME", (root / "config").string() },
        { "TMPDIR", (root / "tmp").string() },
        { "LOG_FILTER", "error" },
    };
}

ChildCommand invoke_calls(const std::vector<std::pair<std::string, std::string>>& calls)
{
    ChildCommand command;
    command.arguments = { VORLANE_INVOKE_PATH, "-" };
    for (auto& [name, args] : calls)
        command.input += R"({"cmd":)" + Json(name).dump() + R"(,"args":)" + args + "}\n";
    return command;
}

namespace {

struct Outcome {
    bool killed = false;
    std::vector<std::string> torn;
    std::chrono::microseconds elapsed { 0 };
};

// One trial; with `kill` false the child runs to its end.
Outcome run_one(const CrashTrial& trial, uint32_t seed, bool kill = true)
{
    std::mt19937 random(seed);
    TrialHome home { make_temp_dir("vorlane-crash") };
    for (auto sub : { "data", "cache", "config", "tmp" })
        fs::create_directories(home.root / sub);
    auto child = trial.start(home, random);
    auto input = home.root / "stdin";
    write_file(input, child.input);

    platform::ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = { "-c", "exec \"$0\" \"$@\" < '" + input.string() + "'" };
    options.arguments.insert(options.arguments.end(), child.arguments.begin(), child.arguments.end());
    options.environment = home.environment();
    for (auto& [name, value] : child.environment)
        options.environment[name] = value;
    options.standard_error = platform::OutputMode::Discard;

    Outcome outcome;
    auto started = std::chrono::steady_clock::now();
    auto process = platform::Subprocess::spawn(options);
    if (process.is_error()) {
        outcome.torn.push_back("could not start the child: " + process.error().message);
        return outcome;
    }
    int lines_before_kill = kill ? std::uniform_int_distribution<int>(0, std::max(0, trial.steps - 1))(random) : std::numeric_limits<int>::max();
    auto pause = trial.choose_pause ? trial.choose_pause(random)
                                    : std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, trial.max_pause.count())(random));
    int fd = process.value().take_stdout_fd();
    int lines = 0;
    bool ended = false;
    char buffer[65536];
    while (lines < lines_before_kill) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
            break;
        }
        for (ssize_t i = 0; i < got; ++i)
            lines += buffer[i] == '\n';
    }
    if (!ended)
        std::this_thread::sleep_for(pause);
    auto still_running = !process.value().try_wait();
    if (!kill)
        process.value().wait();
    outcome.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    process.value().kill_tree();
    ::close(fd);
    outcome.killed = still_running;
    outcome.torn = trial.check(home);
    std::error_code ignored;
    fs::remove_all(home.root, ignored);
    return outcome;
}

}

CrashReport run_crash_trials(const CrashTrial& trial, int trials, uint32_t seed, int parallel)
{
    CrashReport report;
    std::mutex mutex;
    std::atomic<int> next = 0;
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, parallel); ++w) {
        workers.emplace_back([&] {
            for (int index = next++; index < trials; index = next++) {
                auto outcome = run_one(trial, seed + static_cast<uint32_t>(index));
                std::lock_guard lock(mutex);
                ++report.trials;
                report.killed += outcome.killed;
                if (!outcome.torn.empty()) {
                    ++report.torn;
                    for (auto& finding : outcome.torn) {
                        if (report.findings.size() < 20)
                            report.findings.push_back(trial.name + " trial " + std::to_string(index) + ": " + finding);
                    }
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return report;
}

std::chrono::microseconds measure_uncut_run(const CrashTrial& trial, int runs, uint32_t seed)
{
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < std::max(1, runs); ++i)
        times.push_back(run_one(trial, seed + static_cast<uint32_t>(i), false).elapsed);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}
