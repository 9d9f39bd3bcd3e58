#pragma once

#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <filesystem>

namespace vorlane {

// The setup step: runs once when the event loop starts (or when the headless
// tool starts), before the first command call. `shell` is null when headless.
//
// Scratch folders of the temp folder and the one-sentence working folders are
// shared by every running instance of this user. Each instance holds a shared
// advisory lock on "<folder>.lock" for as long as it runs; clean-up at start
// takes the lock exclusively and skips the folder when another instance holds
// it, so a second start never removes the scratch of a running first one.
Result<void> setup_app_dirs(AppHandle& app, shell::Shell* shell);

enum class PrunedEntries {
    Folders, // folders go with everything in them; files stay
    Files,   // single files go; folders stay
};

// Deletes the direct entries of `folder` whose own last-write time lies more
// than seven days (604,800 whole seconds) before `now`; entries of the other
// kind, entries dated in the future and every failure are passed over.
void prune_old_entries(const std::filesystem::path& folder, PrunedEntries kind, std::chrono::system_clock::time_point now);

// Claims the shared scratch folder guarded by `lock_path` for this process.
// True when no other instance uses it (the caller may clear it); false when
// another instance holds it. Either way this process keeps a shared hold until
// it ends.
bool claim_shared_scratch(const std::filesystem::path& lock_path);
// Ends the exclusive hold of a successful claim, keeping the shared one.
void release_exclusive_scratch(const std::filesystem::path& lock_path);
// Ends this process's hold of either kind; a later claim takes it again.
void drop_scratch_claim(const std::filesystem::path& lock_path);

}
