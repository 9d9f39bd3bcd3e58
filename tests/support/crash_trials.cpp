#include "crash_trials.h"

#include "process_watch.h"
#include "test_env.h"
#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <limits>
#include <base/json.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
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
    std::vector<std::string> survivors;
    std::vector<std::string> leftovers;
    std::chrono::microseconds elapsed { 0 };
};

std::string command_line_of(pid_t pid)
{
    auto text = read_proc(pid, "cmdline").substr(0, 512);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// What a survivor is doing: its state, where it waits and, when its input
// is a pipe, who else holds that pipe (a guardian waits for its writer).
std::string describe(pid_t pid)
{
    auto base = "/proc/" + std::to_string(pid);
    auto stat = read_proc(pid, "stat");
    auto close = stat.rfind(')');
    std::string state = close != std::string::npos && close + 2 < stat.size() ? std::string(1, stat[close + 2]) : "?";
    std::string text = fmt::format("state {}, waits in {}", state, read_proc(pid, "wchan"));
    std::error_code error;
    auto input = fs::read_symlink(base + "/fd/0", error);
    if (error || !input.string().starts_with("pipe:"))
        return text;
    text += ", input " + input.string() + " held by";
    for (auto& process : fs::directory_iterator("/proc", error)) {
        auto name = process.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit) || name == std::to_string(pid))
            continue;
        std::error_code ignored;
        for (auto& fd : fs::directory_iterator(process.path() / "fd", ignored))
            if (fs::read_symlink(fd.path(), ignored) == input) {
                text += fmt::format(" [{} {}]", name, command_line_of(std::stoi(name)));
                break;
            }
    }
    return text;
}

bool work_folder_name(const std::string& name)
{
    return name.size() > 33 && (name[name.size() - 33] == '-' || name[name.size() - 33] == '_')
        && name.find_first_not_of("0123456789abcdef", name.size() - 32) == std::string::npos;
}

// What the next start left in the temp folder: its lock files and what the
// trial's finished runs keep are the program's; every other file and every
// work folder is a leftover of the killed run.
std::vector<std::string> scratch_leftovers(const CrashTrial& trial, const TrialHome& home)
{
    std::vector<std::string> found;
    auto temp = home.temp_dir();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(temp, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto relative = it->path().lexically_relative(temp);
        auto name = it->path().filename().string();
        std::error_code ignored;
        bool folder = fs::is_directory(fs::symlink_status(it->path(), ignored));
        if (folder) {
            if (work_folder_name(name)) {
                found.push_back("scratch: " + it->path().string());
                it.disable_recursion_pending();
            }
            continue;
        }
        if (relative.parent_path().empty() && name.ends_with(".lock"))
            continue;
        auto in_scratch = it->path().lexically_relative(temp / "vorlane-temp").string();
        if (std::find(trial.kept_in_scratch.begin(), trial.kept_in_scratch.end(), in_scratch) != trial.kept_in_scratch.end())
            continue;
        found.push_back("scratch: " + it->path().string());
    }
    return found;
}

// What the program's next start left of the killed run anywhere in the home.
std::vector<std::string> leftovers_after_restart(const CrashTrial& trial, const TrialHome& home)
{
    auto run = run_program(VORLANE_INVOKE_PATH, { "list_custom_avatars_local", "{}" }, home.environment());
    std::vector<std::string> found;
    if (run.exit_code != 0)
        found.push_back("the next start failed: " + run.err.substr(0, 300));
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(home.root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        auto parent = it->path().parent_path().filename().string();
        bool partial = name.starts_with(".") && name.find(".partial") != std::string::npos;
        bool ledger = parent == "unfinished" && name.ends_with(".list");
        bool state_writer = name.starts_with(".") && name.ends_with(".tmp");
        if (partial || ledger || state_writer)
            found.push_back(it->path().string());
        if (partial && it->is_directory())
            it.disable_recursion_pending();
    }
    for (auto& leftover : scratch_leftovers(trial, home))
        if (std::find(found.begin(), found.end(), leftover.substr(9)) == found.end())
            found.push_back(leftover);
    return found;
}

// One trial; with `kill` false the child runs to its end.
Outcome run_one(const CrashTrial& trial, uint32_t seed, KillScope scope, bool kill = true)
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
    options.working_directory = child.working_directory;
    // The program is the user's, not a part of this driver's tree: only its
    // own guardian may clean up after it.
    options.lifetime = platform::Lifetime::Independent;

    Outcome outcome;
    auto started = std::chrono::steady_clock::now();
    auto process = platform::Subprocess::spawn(options);
    if (process.is_error()) {
        outcome.torn.push_back("could not start the child: " + process.error().message);
        return outcome;
    }
    auto pid = process.value().pid();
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
    if (kill && still_running)
        ::kill(scope == KillScope::Group ? -pid : pid, SIGKILL);
    // The guardian outlives the kill; it is looked for before the program is
    // reaped, while its pid names no other process.
    auto guardians = guardians_of(pid);
    // Drained to the end, so a program that ran on is waited for whole.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    process.value().wait();
    outcome.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ::close(fd);
    outcome.killed = still_running;
    if (!wait_until_gone(guardians))
        outcome.survivors.push_back("the guardian never finished");
    // A guardian that was still starting when the kill fell was not found
    // above; whatever carries the home is given the guardian's whole grace
    // (and more) to go before it counts as a survivor.
    // One empty look is not enough: a process in the middle of an exec shows
    // no environment for a moment, and a guardian started just before the
    // kill is such a process. The home counts as left once it stays empty.
    auto marked = "HOME=" + home.root.string();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::chrono::steady_clock::time_point> empty_since;
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = std::chrono::steady_clock::now();
        if (!processes_with_environment(marked).empty())
            empty_since.reset();
        else if (!empty_since)
            empty_since = now;
        else if (now - *empty_since > std::chrono::milliseconds(500))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto survivor : processes_with_environment(marked)) {
        outcome.survivors.push_back(fmt::format("pid {} still runs: {} ({})", survivor, command_line_of(survivor), describe(survivor)));
        ::kill(survivor, SIGKILL);
    }
    outcome.torn = trial.check(home);
    if (trial.check_after_restart)
        outcome.leftovers = leftovers_after_restart(trial, home);
    std::error_code ignored;
    fs::remove_all(home.root, ignored);
    return outcome;
}

}

CrashReport run_crash_trials(const CrashTrial& trial, int trials, uint32_t seed, int parallel, KillScope scope)
{
    CrashReport report;
    std::mutex mutex;
    std::atomic<int> next = 0;
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, parallel); ++w) {
        workers.emplace_back([&] {
            for (int index = next++; index < trials; index = next++) {
                auto outcome = run_one(trial, seed + static_cast<uint32_t>(index), scope);
                std::lock_guard lock(mutex);
                ++report.trials;
                report.killed += outcome.killed;
                report.torn += !outcome.torn.empty();
                report.survivors += !outcome.survivors.empty();
                report.leftovers += !outcome.leftovers.empty();
                for (auto [kind, findings] : { std::pair { "", &outcome.torn }, { "survivor: ", &outcome.survivors }, { "leftover: ", &outcome.leftovers } })
                    for (auto& finding : *findings)
                        if (report.findings.size() < 20)
                            report.findings.push_back(trial.name + " trial " + std::to_string(index) + ": " + kind + finding);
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
        times.push_back(run_one(trial, seed + static_cast<uint32_t>(i), KillScope::Group, false).elapsed);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}
