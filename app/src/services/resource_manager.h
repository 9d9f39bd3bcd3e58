#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <packages/resource_formats.h>
#include <packages/resource_install.h>
#include <packages/update_channel.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Resource packages: the signed manifest on the update server, the installed
// state in <app data>/update/installed-resources.json, the resource folder,
// and the download-verify-extract-swap run of one package. Everything here
// blocks; callers run it on the async runtime. The installer program reads and
// writes the same files with the same rules (packages/).
namespace vorlane {

struct AppHandle;

namespace fs = std::filesystem;

std::string resolve_manifest_url(const std::optional<std::string>& manifest_url);

// Page-supplied manifest URLs are honoured by development builds only; other
// builds accept just the default URL (which the page may echo back).
Result<std::string> resolve_page_manifest_url(const std::optional<std::string>& manifest_url);

// GETs the manifest and its signature (the URL + ".minisig") and verifies the
// signature with the update public key before parsing.
Result<ResourceManifest> fetch_resource_manifest(const std::string& url);

Result<fs::path> installed_state_path(const AppHandle& app);
Result<std::vector<InstalledResource>> read_installed_state(const AppHandle& app);
Result<void> record_installed_resource(const AppHandle& app, const std::string& name, const std::string& version);
// Marks the package's entry "installing" (last in the list).
Result<void> mark_resource_installing(const AppHandle& app, const std::string& name, const PendingInstall& pending);
// Drops the package's entry.
Result<void> forget_installed_resource(const AppHandle& app, const std::string& name);

Result<fs::path> resource_install_root();

// Where installed packages are looked for, in this order: the resource folder
// `root`, then, when that is the user's own folder over a read-only program
// (no VORLANE_RESOURCE_INSTALL_DIR), the resources the program shipped.
std::vector<fs::path> resource_lookup_roots(const fs::path& root);

// The package's folder under the first root whose copy passes
// resource_files_present, else its folder in the first root (where it installs).
fs::path present_resource_dir(const std::vector<fs::path>& roots, const std::string& name);

// The body of `download_resource`: {success, name, version}. The new tree is
// extracted into ".<name>.staging" beside the install folder, on its file
// system, so the swap is two renames; the entry is marked "installing" before
// the old folder moves to "<name>.bak", and the backup goes only after the new
// version is recorded. Installs of one package are serialised by a lock file
// that the installer program takes too (install_package_tree).
Result<Json> install_resource_package(const AppHandle& app, const std::string& name, const std::optional<std::string>& manifest_url);

// Finishes or rolls back installs that a killed process left half done: a swap
// whose new tree is complete is recorded, any other is undone and the old
// folder and state entry come back. Run by the setup step at start-up; skips
// packages whose install is running in another process. Never fails: what
// cannot be repaired now is logged and tried again at the next install.
void recover_interrupted_resource_installs(const AppHandle& app);

// "{description} (os error {code})".
std::string io_error_text(const std::error_code& error);

}
