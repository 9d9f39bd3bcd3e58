#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Kill trials: a child process runs a loop of writes and is killed with
// SIGKILL (its whole process group) at a random moment; then what it left on
// disk is checked against the invariants of the trial. One trial kind is a
// CrashTrial; run_crash_trials runs it many times, each in a fresh home, and
// counts the torn states found.
//
// The child reports progress by printing one line per finished step (as
// vorlane-invoke does with one reply per call); the kill falls after a random
// number of those lines plus a random pause, so it lands anywhere inside a step.
namespace vorlane::testing {

namespace fs = std::filesystem;

// The home of one trial: its own HOME, XDG_* and TMPDIR, handed to the child
// through its environment (trials may run side by side).
struct TrialHome {
    fs::path root;
    fs::path data_dir() const { return root / "data" / "com.vorlaneai.app"; }
    // The program's temp folder (the user's own, under the cache home).
    fs::path temp_dir() const { return root / "cache" / "com.vorlaneai.app" / "tmp"; }
    std::map<std::string, std::string> environment() const;
};

struct ChildCommand {
    std::vector<std::string> arguments;              // program first
    std::string input;                               // its stdin
    std::map<std::string, std::string> environment;  // added to the home's
    std::optional<fs::path> working_directory;
};

// vorlane-invoke reading one {"cmd", "args"} call per line.
ChildCommand invoke_calls(const std::vector<std::pair<std::string, std::string>>& calls);

struct CrashTrial {
    std::string name;
    // Prepares the fresh home (files, first rows) and says what the child runs.
    std::function<ChildCommand(const TrialHome& home, std::mt19937& random)> start;
    // The kill falls after 0 to `steps - 1` progress lines, then a pause of up
    // to `max_pause`. A child that prints nothing takes steps = 1 and a pause
    // as long as its run: the kill then falls at a random time.
    int steps = 100;
    std::chrono::microseconds max_pause { 3000 };
    // When set, replaces the uniform pause of up to `max_pause`: for trials
    // that aim their kills, say at the moments a child commits.
    std::function<std::chrono::microseconds(std::mt19937& random)> choose_pause;
    // Checks what the child left; every text returned is one torn state.
    std::function<std::vector<std::string>(const TrialHome& home)> check;
    // After the check, the program is started once more in the home: what
    // its start-up leaves of the killed run (partial files, ledgers,
    // temporary files) counts as a leftover.
    bool check_after_restart = false;
    // What a finished run keeps in the scratch folder (paths below
    // <temp>/vorlane-temp); after the restart anything else there that is
    // not a folder, and every work folder "…-{32 hex}", counts as a leftover.
    std::vector<std::string> kept_in_scratch;
};

// What the kill hits: the program alone (its children lose their parent),
// or the program's whole process group.
enum class KillScope {
    Program,
    Group,
};

struct CrashReport {
    int trials = 0;
    int killed = 0;                    // trials whose child was still running at the kill
    int torn = 0;                      // trials that left at least one torn state
    int survivors = 0;                 // trials after which a process of the program's tree still ran
    int leftovers = 0;                 // trials whose next start left something of the killed run
    std::vector<std::string> findings; // the first torn states, with their trial number
    std::chrono::milliseconds elapsed { 0 };
};

// Runs `trials` trials of the kind, `parallel` at a time, seeded from `seed`.
// After every kill the driver waits for the program's guardian to finish and
// counts every process still carrying the trial's home in its environment as
// a survivor (and then ends it).
CrashReport run_crash_trials(const CrashTrial& trial, int trials, uint32_t seed, int parallel = 4, KillScope scope = KillScope::Group);

// How long the trial's child takes when nothing kills it: the median of
// `runs` runs, one after another (each checked like a trial).
std::chrono::microseconds measure_uncut_run(const CrashTrial& trial, int runs, uint32_t seed);

}
