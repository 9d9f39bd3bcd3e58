#pragma once

#include <base/result.h>
#include <filesystem>
#include <optional>
#include <packages/resource_formats.h>
#include <packages/resource_install.h>
#include <string>
#include <vector>

// Where the core-resource install keeps its files, the installed-state file it
// shares with the application and the intactness rule of an installed package.
// The swap that puts a package in place is the application's own
// (install_package_tree of packages/). Blocking; the installer's own texts.
namespace vorlane::installer {

namespace fs = std::filesystem;

// The application's update folder, <app data>/update (not created).
Result<fs::path> resource_cache_dir();
Result<fs::path> installed_state_path();

// The recorded packages; a missing file is an empty list.
Result<std::vector<InstalledResource>> read_installed_state();
// Drops the entries of `name`, appends {name, version} and writes the file
// anew (a new file renamed over the old one) under the application's lock.
Result<void> record_installed_resource(const std::string& name, const std::string& version);

// The state file with the installer's texts.
Result<InstalledStateFile> installed_state_file();

Result<std::string> file_sha256_hex(const fs::path& file);
Result<std::string> resource_files_digest(const fs::path& folder);
bool dir_has_any_file(const fs::path& path);

// Whether the installed package needs no new install: the recorded version is
// the manifest's, the folder holds files (and the package's marker files), and
// a cover engine's folder digest is its version. Problems go to standard error.
bool core_resource_is_intact(const ResourceItem& entry, const std::optional<std::string>& installed_version, const fs::path& target);

}
