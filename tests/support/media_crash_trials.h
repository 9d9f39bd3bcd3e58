#pragma once

#include <support/crash_trials.h>

// Kill trials of the commands whose outputs a user sees: a child runs one or
// a few of them and is killed at a random moment. Whole means: every result
// under a final name is complete (a playable video, a whole picture, a
// project with its index.html, rows whose JSON reads back), and the driver
// adds its own checks after every kill (nothing of the program's tree
// survives; the next start leaves no partial file, ledger or temporary file).
namespace vorlane::testing {

// The trial kinds by name: "oral-cut", "subtitle-burn", "audio-extract",
// "cover-save", "project-save", "one-sentence-export", "native-export",
// "publish-history", "hot-samples", "studio-library".
std::vector<CrashTrial> media_crash_trials();
CrashTrial media_crash_trial(const std::string& name);

}
