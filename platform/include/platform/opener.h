#pragma once

#include <base/result.h>
#include <filesystem>
#include <string>

// Opening URLs and paths with the user's default handler, and showing a file in
// its folder. What is opened belongs to the user: the opener and what it
// starts outlive the program (they are not among the children it stops).
// The program that opens can be replaced with VORLANE_OPENER (a program
// called as `<opener> <verb> <target>`, verb "open" or "reveal"), which is
// how tests record what would have been opened; it is read from the
// environment only, never from a .env file.
namespace vorlane::platform {

Result<void> open_url(const std::string& url);
Result<void> open_path(const std::filesystem::path& path);
Result<void> reveal_in_folder(const std::filesystem::path& path);

}
