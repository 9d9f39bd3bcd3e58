#pragma once

#include <base/result.h>
#include <filesystem>
#include <string>

// Opening URLs and paths with the user's default handler, and showing a file in
// its folder. The program that opens can be replaced with VORLANE_OPENER (a
// program called as `<opener> <verb> <target>`, verb "open" or "reveal"), which
// is how tests record what would have been opened.
namespace vorlane::platform {

Result<void> open_url(const std::string& url);
Result<void> open_path(const std::filesystem::path& path);
Result<void> reveal_in_folder(const std::filesystem::path& path);

}
