#pragma once

#include "installer_commands.h"
#include <atomic>
#include <cstdint>
#include <platform/top_level_windows.h>
#include <string>

// The silent run of the application's setup package into the chosen folder,
// with a watcher that closes the package's final "Completed" window so that an
// installation never waits for a click.
namespace vorlane::installer {

// `install_to {dir}`: checks the folder, runs the setup package, makes sure the
// main executable arrived and records the folder. The trimmed folder is used
// from the checks on: a folder with a leading blank would otherwise become a
// relative one.
Result<Json> install_to(InstallerHandle& installer, const CommandArgs& args);

// The checks of `install_to` on `dir`; the trimmed folder when they pass.
Result<std::string> check_install_folder(const std::string& dir);

// Runs `setup_path /S /D=<folder>` to its end (no time limit) with the watcher
// beside it. Blocking; runs on the blocking pool.
Result<void> run_setup_package(const std::string& setup_path, const std::string& folder);

// The watcher thread: at most 300 rounds of one window walk and 200 ms of
// sleep, until the setup has ended (`setup_finished`) or its window was closed.
void watch_setup_windows(const std::atomic<bool>& setup_finished, uint32_t process_id);

struct WatcherState {
    uint32_t process_id = 0;
    bool found = false;
    platform::TopLevelWindows* windows = nullptr;
};

// One window of the walk: closes a visible window of the setup process whose
// title holds "Completed". Returns whether the walk goes on.
bool close_completed_window(const platform::TopLevelWindow& window, WatcherState& state);

// The first 255 UTF-16 units of `title`, as a 256-unit title buffer holds them.
std::string bounded_window_title(std::string_view title);

}
