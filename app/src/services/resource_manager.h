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

struct InstalledResource {
    std::string name;
    std::string version;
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

// Names and versions end up in paths: [A-Za-z0-9._-]+ and not "." or "..".
bool is_safe_resource_component(std::string_view text);

Result<fs::path> installed_state_path(const AppHandle& app);
Result<std::vector<InstalledResource>> read_installed_state(const AppHandle& app);
std::string serialize_installed_state(const std::vector<InstalledResource>& resources);
Result<void> record_installed_resource(const AppHandle& app, const std::string& name, const std::string& version);

Result<fs::path> resource_install_root();
bool is_font_package(std::string_view name);
fs::path resource_target_dir(const fs::path& root, const std::string& name);
bool dir_has_files(const fs::path& folder);
bool resource_files_present(std::string_view name, const fs::path& folder);

Result<std::string> file_sha256_hex(const fs::path& path);
Result<std::vector<std::pair<std::string, std::string>>> collect_resource_files(const fs::path& base, const fs::path& folder);
Result<std::string> resource_tree_hash(const fs::path& folder);

// Copies a folder tree, replacing files that exist.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination);

// The body of `download_resource`: {success, name, version}.
Result<Json> install_resource_package(const AppHandle& app, const std::string& name, const std::optional<std::string>& manifest_url);

// "{description} (os error {code})".
std::string io_error_text(const std::error_code& error);

}
