#pragma once

#include <base/result.h>
#include <filesystem>
#include <optional>

// Where things live on this platform. Every folder honours HOME and the XDG
// variables at the time of the call, so tests can point them at a fresh folder.
namespace vorlane::platform {

namespace fs = std::filesystem;

inline constexpr const char* app_identifier = "com.vorlaneai.app";

fs::path home_dir();
fs::path data_home();   // $XDG_DATA_HOME, else ~/.local/share
fs::path cache_home();  // $XDG_CACHE_HOME, else ~/.cache
fs::path config_home(); // $XDG_CONFIG_HOME, else ~/.config

// The application data folder: <data home>/com.vorlaneai.app (nothing is created).
Result<fs::path> app_data_dir();

// The system temp folder, the user's own: <cache home>/com.vorlaneai.app/tmp.
// On Windows that folder belongs to one user; /tmp (and a TMPDIR that names it)
// is shared by every user of the machine, and the fixed-name folders the
// program keeps in its temp folder (the scratch folder, the one-sentence
// folders) and clears at start-up must never meet another user's. It is made
// when missing (see ensure_temp_dir), so every caller may put files in it.
fs::path temp_dir();

// Makes the temp folder (and the missing folders above it) with mode 0700
// and checks it: a folder (a link to one is followed: the user may keep the
// cache elsewhere) that belongs to this user, narrowed to mode 0700.
Result<fs::path> ensure_temp_dir();

// The running executable and its folder; none when they cannot be read.
std::optional<fs::path> executable_path();
std::optional<fs::path> executable_dir();

// The folder that holds what the program ships beside it (its `resources`
// folder): the executable's folder in a build tree and in a
// folder the installer unpacked, or <prefix>/share/vorlaneai when the program
// is installed as <prefix>/lib/vorlaneai/vorlaneai. None when the executable
// cannot be read. The working folder never counts.
std::optional<fs::path> program_data_dir();

// VORLANE_RESOURCE_INSTALL_DIR (trimmed) when it is not blank, else
// <program data>/resources.
fs::path resource_dir();

// The resources folder the program shipped, <program data>/resources, also
// when VORLANE_RESOURCE_INSTALL_DIR points the resource folder elsewhere.
std::optional<fs::path> shipped_resource_dir();

// Creates (or accepts) a fixed-name scratch folder: mode 0700, refused when it
// is a symlink, not a folder, or owned by another user. A folder directly in
// the temp folder first makes sure of the temp folder itself.
Result<fs::path> ensure_private_scratch_dir(const fs::path& path);

}
