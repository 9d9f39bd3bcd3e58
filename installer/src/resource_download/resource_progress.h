#pragma once

#include <base/json.h>
#include <cstdint>
#include <lib/installer_commands.h>
#include <string>

// The event "installer:resource-progress" that tells the page what the
// core-resource install is doing. Payload keys are in ascending byte order;
// every number is an unsigned integer.
namespace vorlane::installer {

inline constexpr const char* resource_progress_event = "installer:resource-progress";

// Sends one event to the page; a delivery that fails changes nothing.
void emit_resource_progress(const InstallerHandle& installer, const Json& payload);

// {status "installed", pending 0, overall_percent 100}: nothing to install.
Json nothing_to_do_progress();
// {status "starting", pending, total}.
Json starting_progress(uint64_t pending, uint64_t total);
// {name, status "downloading", downloaded, total, percent, overall_downloaded,
// overall_total, overall_percent}; `total` is the package's size or 1 for 0.
Json downloading_progress(const std::string& name, uint64_t downloaded, uint64_t total, uint64_t completed, uint64_t pending_total);
// {name, status "installed", version}.
Json installed_progress(const std::string& name, const std::string& version);
// {name, status "system", provided, provider, package}: a core package that
// the manifest leaves out because the system's own package stands for it
// (`provider`, installed by the Debian package `package`), there or not.
Json system_progress(const std::string& name, bool provided, const std::string& provider, const std::string& package);

}
