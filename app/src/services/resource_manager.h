#pragma once

#include <base/json.h>
#include <base/result.h>
#include <packages/resource_formats.h>
#include <packages/update_channel.h>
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

Result<fs::path> resource_install_root();
// The body of `download_resource`: {success, name, version}.
Result<Json> install_resource_package(const AppHandle& app, const std::string& name, const std::optional<std::string>& manifest_url);

// "{description} (os error {code})".
std::string io_error_text(const std::error_code& error);

}
