// Kill trials of the task registry and the custom-voice store (not a test):
// a child runs a loop of task updates or voice saves and is killed with
// SIGKILL at a random point; the invariants are checked after every kill.
//
//   ninja -C build store-crash-bench
//   build/bin/store-crash-bench [trials per kind, default 500] [seed]
//
// Prints, per kind, the trials run, how many killed the child mid-run, and
// the torn states found (none when the writes are whole).
#include <cstdio>
#include <cstdlib>
#include <support/store_crash_trials.h>

using namespace vorlane::testing;

int main(int argc, char** argv)
{
    int trials = argc > 1 ? std::atoi(argv[1]) : 500;
    uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20240;
    int torn = 0;
    for (auto& trial : { task_crash_trial(), voice_crash_trial() }) {
        auto report = run_crash_trials(trial, trials, seed);
        std::printf("%-7s %5d trials, %5d killed mid-run, %4d torn (%.1f s)\n", trial.name.c_str(), report.trials, report.killed, report.torn,
            report.elapsed.count() / 1000.0);
        for (auto& finding : report.findings)
            std::printf("    %s\n", finding.c_str());
        torn += report.torn;
    }
    return torn == 0 ? 0 : 1;
}
