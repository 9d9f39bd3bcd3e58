#pragma once

// The web browser that login windows, the publishing runtime and the page
// extractors drive, and stopping it on one of the program's browser profiles.
//
// The browser is Chromium (or a browser of the same family: Chrome, Edge):
//
//   - VORLANE_BROWSER, when set and not blank: a path, or a bare name looked up
//     on PATH;
//   - else the first of `chromium`, `chromium-browser`, `google-chrome`,
//     `microsoft-edge` found on PATH.
//
// Scripts that start the browser themselves (Node.js with playwright-core) get
// the browser found here in their environment as VORLANE_BROWSER (see
// add_browser_environment) and read VORLANE_BROWSER_ARGS, a JSON array of
// extra browser arguments (tests map the platforms' hosts to loopback pages
// with it). Every browser keeps Chromium's sandbox (the scripts ask the
// automation library for it, which otherwise turns it off): these browsers
// load third-party sites with the user's logins. Chromium cannot start its
// sandbox as root, so there, and only there, it runs without, and the log
// says so.
//
// Everything here is safe to call from any thread; nothing is cached.

#include <commands/user/command_utils.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

namespace fs = std::filesystem;

// The browser program, or none when none is installed.
std::optional<fs::path> find_browser();

// True when the browser must be started with `--no-sandbox` (running as root).
bool browser_needs_no_sandbox();

// Creates a browser profile folder, and the missing folders above it, for the
// owner alone (0700); an existing profile is made private too. A profile
// holds the user's session cookies. The error is the system's text.
Result<void> create_profile_folder(const fs::path& profile);

// Sets VORLANE_BROWSER in the child's environment to the browser found (and
// leaves it unset when there is none, so the script reports that itself).
void add_browser_environment(ChildCommand& command);

// The program names (last path component of /proc/<pid>/exe) that count as a
// browser when one is stopped: chromium, chrome, msedge, and the name of the
// configured browser.
std::vector<std::string> browser_process_names();

// Stops every browser process that runs on `profile`: those whose program is a
// browser (browser_process_names) and whose arguments hold exactly
// `--user-data-dir=<profile>`. A browser on a neighbouring profile
// ("<profile>-old") keeps running. The main browser process gets SIGTERM
// first, so that it shuts down in order and writes its cookies; whatever still
// runs after a short wait gets SIGKILL. Never fails; starts no other program.
void stop_browsers_on_profile(const fs::path& profile);

}
