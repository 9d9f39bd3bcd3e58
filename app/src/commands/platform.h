#pragma once

// Logins on the short-video platforms and local publishing to them. Each
// platform has a browser profile of its own under the app data folder; a
// login made there once (a login window of the publishing runtime) is reused
// by every publish. Whether a profile holds a login is read from the
// browser's cookie store without starting a browser.
//
// Settings (environment):
//   VORLANE_COOKIE_DOMAINS_DOUYIN, _XIAOHONGSHU, _KUAISHOU, _CHANNELS
//       the platform's two cookie domains, "main,second" (defaults below);
//   VORLANE_DOUYIN_HOME_URL   the page the douyin login window opens;
//   VORLANE_PUBLISH_LOGIN_TIMEOUT_SECONDS   how long a login window may take
//       to report (360);
//   VORLANE_BROWSER, VORLANE_BROWSER_ARGS   see user/browser.h.
//
// Threads: every command here is asynchronous and blocks its pool thread
// while it waits for the cookie store, the runtime or a browser to stop.

#include <array>
#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

namespace fs = std::filesystem;

// The label of a platform text ("douyin" -> "抖音"; "xhs" and "XHS" ->
// "小红书"); "Unsupported platform: {text}" for any other text.
Result<std::string> platform_label(std::string_view text);

// <app data>/douyin-browser-profile for "douyin", else
// <app data>/platform-auth/<text, lowercased>-local. Not created.
Result<fs::path> platform_profile_dir(const AppHandle& app, std::string_view text);

// The two LIKE patterns ("%domain%") of a platform's cookie domains.
Result<std::array<std::string, 2>> platform_cookie_patterns(std::string_view text);

// The cookie store of a profile: <profile>/Default/Network/Cookies, where
// Edge and Chromium on Windows keep it, else <profile>/Default/Cookies, where
// Chromium keeps it on this platform; the first of the two when neither exists.
fs::path profile_cookie_database(const fs::path& profile);

// Cookies whose host contains one of the patterns (LIKE), counted in the
// browser's cookie store opened read-only (and immutable: the browser's lock
// does not stop the read).
Result<int64_t> count_matching_cookies(const fs::path& database, const std::vector<std::string>& patterns);
// The platform's cookies; 0 when the store does not exist. When the count in
// the store fails, the store is copied to
// <temp folder>/vorlane-<platform>-cookies-<Unix ms>.sqlite (a new file for
// the owner alone), counted there and the copy removed; when the copy cannot
// be made either: "{failure}; copying cookie db to temp also failed: {error}".
Result<int64_t> count_platform_cookies(const fs::path& database, std::string_view platform);

// For the tests of locked cookie stores, which the platform's own browser
// makes only on other systems: the hook may fail one count's open of the
// store with its text, and the copy too (a store held exclusively cannot be
// copied either). The program never sets one; the test tool does (see
// tools/vorlane_invoke.cpp).
struct CookieOpenFailure {
    std::string text;
    bool copy_fails = true;
};
using CookieOpenFailureHook = std::optional<CookieOpenFailure> (*)();
void set_cookie_open_failure_hook_for_testing(CookieOpenFailureHook hook);
Result<int64_t> count_douyin_cookies(const fs::path& database);

// True for the texts of a file held by another process (the sharing
// violation of Windows), which a login window causes there.
bool is_file_locked_error(std::string_view text);

// Stops every browser working on the profile, so that the profile is free.
// Never fails.
void kill_edge_for_profile(const fs::path& profile);

std::span<const CommandEntry> platform_commands();

}
