// Kill trials of the commands whose outputs a user sees (not a test): oral
// cuts, subtitle burns, cover saves, project saves, one-sentence exports,
// native exports, publish-history saves and hot-insight sample saves. Each
// trial kills the program at a random moment, alone or with its process
// group, waits for its guardian, and counts the partial results under final
// names, what the next start leaves of the killed run, and the processes of
// the program's tree still running.
//
//   ninja -C build media-kill-trials
//   build/bin/media-kill-trials [trials per kind and scope, default 40] [seed] [kind...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <support/media_crash_trials.h>

using namespace vorlane::testing;

int main(int argc, char** argv)
{
    int trials = argc > 1 ? std::atoi(argv[1]) : 40;
    uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 5200;
    std::vector<CrashTrial> kinds;
    for (int i = 3; i < argc; ++i)
        kinds.push_back(media_crash_trial(argv[i]));
    if (kinds.empty())
        kinds = media_crash_trials();
    int bad = 0;
    std::printf("%-20s %-8s %6s %7s %8s %9s %9s %8s\n", "kind", "kill", "trials", "killed", "partial", "leftover", "survivor", "seconds");
    for (auto& trial : kinds) {
        if (!trial.start) {
            std::printf("unknown kind\n");
            return 2;
        }
        // A kind of one call is killed at a random moment of a run as long as
        // its uncut run takes here (the machine's load decides that).
        if (trial.steps == 1) {
            auto uncut = measure_uncut_run(trial, 2, seed);
            trial.choose_pause = [uncut](std::mt19937& random) {
                return std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, uncut.count())(random));
            };
        }
        for (auto scope : { KillScope::Program, KillScope::Group }) {
            auto report = run_crash_trials(trial, trials, seed, 4, scope);
            std::printf("%-20s %-8s %6d %7d %8d %9d %9d %8.1f\n", trial.name.c_str(), scope == KillScope::Program ? "program" : "group", report.trials,
                report.killed, report.torn, report.leftovers, report.survivors, report.elapsed.count() / 1000.0);
            for (auto& finding : report.findings)
                std::printf("    %s\n", finding.c_str());
            std::fflush(stdout);
            bad += report.torn + report.leftovers + report.survivors;
        }
    }
    return bad == 0 ? 0 : 1;
}
