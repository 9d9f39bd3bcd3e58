#include <gtest/gtest.h>
#include <support/media_crash_trials.h>
#include <support/store_crash_trials.h>

using namespace vorlane::testing;

// Kill -9 at random points of a loop of writes: no torn state survives. The
// trials are few here to keep the suite quick; bench/store-crash-bench runs
// thousands of them.
static void expect_whole(const CrashTrial& trial, int trials, uint32_t seed)
{
    auto report = run_crash_trials(trial, trials, seed);
    std::string findings;
    for (auto& finding : report.findings)
        findings += finding + "\n";
    EXPECT_EQ(report.torn, 0) << findings;
    EXPECT_EQ(report.trials, trials);
    // Most kills land while the child is writing, not after it finished.
    EXPECT_GE(report.killed, trials / 2);
}

TEST(CrashConsistency, TaskWritesSurviveAKillWhole) { expect_whole(task_crash_trial(), 24, 1400); }

TEST(CrashConsistency, VoiceSavesSurviveAKillWhole) { expect_whole(voice_crash_trial(), 24, 1600); }

// The outputs a user sees, killed with and without the program's group: a
// few trials of the quick kinds here; bench/media-kill-trials runs them all.
TEST(CrashConsistency, OutputsSurviveAKillWholeAndLeaveNothingAfterTheNextStart)
{
    for (auto name : { "oral-cut", "audio-extract", "project-save", "cover-save" }) {
        auto trial = media_crash_trial(name);
        for (auto scope : { KillScope::Program, KillScope::Group }) {
            SCOPED_TRACE(std::string(name) + (scope == KillScope::Program ? " (program)" : " (group)"));
            auto report = run_crash_trials(trial, 4, 5200, 2, scope);
            std::string findings;
            for (auto& finding : report.findings)
                findings += finding + "\n";
            EXPECT_EQ(report.torn + report.leftovers + report.survivors, 0) << findings;
            EXPECT_EQ(report.trials, 4);
        }
    }
}
