#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Resource packages: the signed manifest on the update server, the installed
// state in <app data>/update/installed-resources.json, the resource folder,
// and the download-verify-extract-swap run of one package. Everything here
// blocks; callers run it on the async runtime. The installer program reads and
// writes the same files with the same rules.
namespace vorlane {

struct AppHandle;

namespace fs = std::filesystem;

struct ResourceItem {
    std::string name;
    std::string version;
    uint64_t size = 0;
    std::string sha256;
    std::string url;
};

struct ResourceManifest {
    uint32_t format_version = 1;
    std::vector<ResourceItem> resources;

    // The first item with exactly this name.
    const ResourceItem* find(std::string_view name) const;
};

// An install under way, recorded in the package's state entry before the old
// folder is moved aside, so that a start-up after a kill can tell a finished
// swap from a torn one. Written as the entry's "installing" object, with the
// entry's "version" set to "installing"; readers of the plain format see an
// unknown version and offer the package again.
struct PendingInstall {
    std::string version;                  // the manifest version going in
    std::optional<std::string> previous;  // the entry's version before, none for a first install
    bool replaces_folder = false;         // an install folder existed and goes to <name>.bak
    std::optional<std::string> tree_hash; // the new tree's hash, when it is copied rather than renamed
};

inline constexpr std::string_view installing_version = "installing";

struct InstalledResource {
    std::string name;
    std::string version;
    std::optional<PendingInstall> installing;
};

std::string default_resource_manifest_url();
std::string resolve_manifest_url(const std::optional<std::string>& manifest_url);

// Page-supplied manifest URLs are honoured by development builds only; other
// builds accept just the default URL (which the page may echo back).
Result<std::string> resolve_page_manifest_url(const std::optional<std::string>& manifest_url);

// Strict: a missing required key, a repeated key or a value of the wrong type
// makes the whole manifest invalid.
Result<ResourceManifest> parse_resource_manifest(std::string_view text);
// GETs the manifest and its signature (the URL + ".minisig") and verifies the
// signature with the update public key before parsing.
Result<ResourceManifest> fetch_resource_manifest(const std::string& url);

// Names and versions end up in paths: [A-Za-z0-9._+-]+ and not "." or "..".
bool is_safe_resource_component(std::string_view text);

// True when `candidate` is an older version than `installed`, both read as
// package versions ("1.2.0", "2024.05.01", "1.0.0-beta+b1"); versions that do
// not read so (tree hashes, "local-files") are never older. Always false when
// VORLANE_RESOURCE_ALLOW_DOWNGRADE is "1" or "true".
bool is_resource_downgrade(std::string_view candidate, std::string_view installed);

Result<fs::path> installed_state_path(const AppHandle& app);
Result<std::vector<InstalledResource>> read_installed_state(const AppHandle& app);
std::string serialize_installed_state(const std::vector<InstalledResource>& resources);
Result<void> record_installed_resource(const AppHandle& app, const std::string& name, const std::string& version);
// Marks the package's entry "installing" (last in the list).
Result<void> mark_resource_installing(const AppHandle& app, const std::string& name, const PendingInstall& pending);
// Drops the package's entry.
Result<void> forget_installed_resource(const AppHandle& app, const std::string& name);

Result<fs::path> resource_install_root();
bool is_font_package(std::string_view name);
fs::path resource_target_dir(const fs::path& root, const std::string& name);
bool dir_has_files(const fs::path& folder);
bool resource_files_present(std::string_view name, const fs::path& folder);
// The presence rule for a state entry: its files are present and, while the
// entry is still marked "installing", only a copied tree whose hash is the
// recorded one counts; a folder in the middle of a swap never does.
bool installed_resource_present(const InstalledResource& entry, const fs::path& folder);
// Working folders of an install that sit beside the install folders and are
// never packages themselves: "<name>.bak" and ".<name>.staging".
bool is_install_work_folder(std::string_view folder_name);

Result<std::string> file_sha256_hex(const fs::path& path);
Result<std::vector<std::pair<std::string, std::string>>> collect_resource_files(const fs::path& base, const fs::path& folder);
Result<std::string> resource_tree_hash(const fs::path& folder);

// Copies a folder tree, replacing files that exist.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination);

// The body of `download_resource`: {success, name, version}. The new tree is
// extracted into ".<name>.staging" beside the install folder, on its file
// system, so the swap is two renames; the entry is marked "installing" before
// the old folder moves to "<name>.bak", and the backup goes only after the new
// version is recorded. Installs of one package are serialised by a lock file
// that the installer program takes too.
Result<Json> install_resource_package(const AppHandle& app, const std::string& name, const std::optional<std::string>& manifest_url);

// Finishes or rolls back installs that a killed process left half done: a swap
// whose new tree is complete is recorded, any other is undone and the old
// folder and state entry come back. Run by the setup step at start-up; skips
// packages whose install is running in another process. Never fails: what
// cannot be repaired now is logged and tried again at the next install.
void recover_interrupted_resource_installs(const AppHandle& app);

// Replaces the rename that moves the new tree into place, to reach the copy
// fallback in tests; null restores rename(2).
void set_resource_rename_for_testing(int (*rename)(const char* from, const char* to));

// "{description} (os error {code})".
std::string io_error_text(const std::error_code& error);

}
