#pragma once

#include <base/json.h>
#include <base/result.h>
#include <filesystem>
#include <lib/installer_commands.h>
#include <optional>
#include <packages/resource_formats.h>
#include <string>

// The installer's second phase: the application's core resource packages,
// downloaded (resumed where a partial file exists) into the application's own
// download cache, verified, unpacked into a staging folder and moved into
// <install folder>/resources (the user's own resource folder when the user
// cannot write there, as the program itself decides), each recorded in the application's
// installed-state file so that the application finds them ready.
namespace vorlane::installer {

namespace fs = std::filesystem;

// The packages the installer installs, in this order of names.
inline constexpr std::array<std::string_view, 4> core_resource_names = { "cover-engine", "native-tools", "scripts", "fonts" };

// `install_core_resources {dir, manifestUrl?}`: null when every core package
// is installed or already intact, else one message text. `dir` is trimmed as
// `install_to` trims it; `manifestUrl` counts in development builds only.
Result<Json> install_core_resources(InstallerHandle& installer, const CommandArgs& args);

Result<void> install_core_resources_impl(const InstallerHandle& installer, const fs::path& resources, const std::optional<std::string>& manifest_url);

// The address the manifest is fetched from: the page's (development builds),
// else VORLANE_RESOURCE_MANIFEST_URL (even when empty), else the update server's.
std::string manifest_address(const std::optional<std::string>& manifest_url);

// GETs the manifest and its signature (address + ".minisig"); the manifest is
// parsed only once the signature checks out with the update public key.
Result<ResourceManifest> fetch_signed_manifest(const std::string& address);

}
