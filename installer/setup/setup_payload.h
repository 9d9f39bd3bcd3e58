#pragma once

#include <archive/extract.h>
#include <base/result.h>
#include <filesystem>
#include <string>
#include <string_view>

// The application's setup package for this platform: a small program with the
// install tree appended as a zip archive, run by the installer as
// `app-setup /S /D=<folder>`. It unpacks the tree into the folder, replacing
// each file whole (a new copy is written beside the folder's files first, then
// renamed over the old one), so that files the user's resource packages put
// there stay, and adds the program to the user's menu.
namespace vorlane::setup {

namespace fs = std::filesystem;

// The end of a setup package: the archive's length (8 bytes, little-endian)
// and this mark.
inline constexpr std::string_view payload_mark = "VORLANE-PAYLOAD1";

// Writes `stub` followed by `archive` and the end record to `output`
// (executable, replaced whole).
Result<void> attach_payload(const fs::path& stub, const fs::path& archive, const fs::path& output);

// Where the archive lies in a setup package.
Result<archive::ArchiveRange> find_payload(const fs::path& package);

// Unpacks the package's archive into `folder` (created when missing).
Result<void> install_payload(const fs::path& package, const fs::path& folder);

// The menu entry of the program installed in `folder`, and where it goes:
// <data home>/applications/vorlaneai.desktop.
Result<std::string> menu_entry(const fs::path& folder);
fs::path menu_entry_path();

// The whole silent setup run of the command line; the exit code (0 on success;
// failures are explained on standard error).
int run_setup(int argc, char** argv);

}
