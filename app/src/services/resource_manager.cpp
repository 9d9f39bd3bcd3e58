/*
 * Connects the application to the shared resource package code: it works out folders and manifest
 * URLs, then hands the state file, download and swap to that code with the application's message
 * texts. `install_resource_package` is the main path, going from manifest to state check,
 * download, tree swap and a final event. The small state functions each open the state file anew
 * through `state_file`, so no installed state is kept in memory here. Start-up recovery and
 * installs name the same update and resource folders, which lets the first repair what the second
 * left behind.
 */
#include "resource_manager.h"

#include <algorithm>
#include <archive/extract.h>
#include <archive/zip_reader.h>
#include <base/log.h>
#include <base/strings.h>
#include <commands/command.h>
#include <fmt/format.h>
#include <platform/folders.h>

namespace vorlane {

static constexpr std::string_view log_target = "resource_update";

std::string io_error_text(const std::error_code& error)
{
    return archive::os_error_text(error.value());
}

std::string resolve_manifest_url(const std::optional<std::string>& manifest_url)
{
    return manifest_url ? *manifest_url : default_resource_manifest_url();
}

// A URL from the page passes when it is absent, equal to the default or used in a development
// build. `install_resource_package` does not make this check itself, so callers holding a page's
// URL need to come through here first.
Result<std::string> resolve_page_manifest_url(const std::optional<std::string>& manifest_url)
{
    if (manifest_url && *manifest_url != default_resource_manifest_url() && !is_development_build())
        return Error("A manifest URL from the page is accepted only in development builds");
    return resolve_manifest_url(manifest_url);
}

Result<ResourceManifest> fetch_resource_manifest(const std::string& url)
{
    return fetch_signed_resource_manifest(url, ResourceTexts::Application);
}

// ---- installed state ----

namespace {

// Creates the folder on the way, so even reading the state through `state_file` leaves an update
// folder behind.
Result<fs::path> update_root(const AppHandle& app)
{
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error(fmt::format("Failed to resolve app data dir: {}", data.error().message));
    fs::path root = data.value() / "update";
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("Failed to create update dir {}: {}", root.string(), io_error_text(error)));
    return root;
}

Result<InstalledStateFile> state_file(const AppHandle& app)
{
    return InstalledStateFile(TRY(update_root(app)), ResourceTexts::Application);
}

}

Result<fs::path> installed_state_path(const AppHandle& app)
{
    return TRY(state_file(app)).path();
}

Result<std::vector<InstalledResource>> read_installed_state(const AppHandle& app)
{
    return TRY(state_file(app)).read();
}

Result<void> record_installed_resource(const AppHandle& app, const std::string& name, const std::string& version)
{
    return TRY(state_file(app)).record(name, version);
}

Result<void> mark_resource_installing(const AppHandle& app, const std::string& name, const PendingInstall& pending)
{
    return TRY(state_file(app)).mark_installing(name, pending);
}

Result<void> forget_installed_resource(const AppHandle& app, const std::string& name)
{
    return TRY(state_file(app)).forget(name);
}

// ---- folders ----

Result<fs::path> resource_install_root()
{
    // The same folder the tool lookup searches first.
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    // A variable that is unset or only blanks counts as not configured. Only then is the
    // executable's folder needed, so failing to find it is no error when a folder is configured.
    if (!(configured && !trim(configured).empty()) && !platform::executable_dir())
        return Error("Failed to resolve resource dir: the executable's folder cannot be determined");
    fs::path root = platform::resource_dir();
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("Failed to create resource dir {}: {}", root.string(), io_error_text(error)));
    return root;
}

// The result is never empty and starts with `root`, which `present_resource_dir` relies on.
std::vector<fs::path> resource_lookup_roots(const fs::path& root)
{
    std::vector<fs::path> roots { root };
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    if (configured && !trim(configured).empty())
        return roots;
    // The comparison keeps the same folder from being searched twice when the shipped resources
    // are `root` itself.
    if (auto shipped = platform::shipped_resource_dir(); shipped && *shipped != root)
        roots.push_back(*shipped);
    return roots;
}

// `roots` must hold at least one folder, because the fallback reads its first element.
fs::path present_resource_dir(const std::vector<fs::path>& roots, const std::string& name)
{
    for (auto& root : roots) {
        auto folder = resource_target_dir(root, name);
        if (resource_files_present(name, folder))
            return folder;
    }
    return resource_target_dir(roots.front(), name);
}

void recover_interrupted_resource_installs(const AppHandle& app)
{
    // Looks without creating anything: a start-up that finds no state file
    // and no resource folder leaves none behind.
    auto data = app.app_data_dir();
    if (data.is_error())
        return;
    // The same condition as in `resource_install_root`, repeated because that function would
    // create the folder.
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    if (!(configured && !trim(configured).empty()) && !platform::executable_dir())
        return;
    recover_interrupted_installs({ data.value() / "update", platform::resource_dir(), ResourceTexts::Application });
}

// ---- one package ----

Result<Json> install_resource_package(const AppHandle& app, const std::string& name, const std::optional<std::string>& manifest_url)
{
    auto manifest = TRY(fetch_resource_manifest(resolve_manifest_url(manifest_url)));
    const ResourceItem* found = manifest.find(name);
    if (!found)
        return Error(fmt::format("Resource '{}' not found in manifest", name));
    const ResourceItem item = *found;
    // Name and version come from the manifest and are checked before either is used for the state
    // lookup, the download or the install.
    if (!is_safe_resource_component(item.name))
        return Error(fmt::format("Invalid resource name '{}'", item.name));
    if (!is_safe_resource_component(item.version))
        return Error(fmt::format("Invalid resource version '{}' for {}", item.version, item.name));
    auto state = TRY(state_file(app));
    // An entry still marked installing does not block an older version, since its version was
    // never confirmed as installed. A package without an entry passes as well.
    if (auto entry = TRY(state.entry(item.name)); entry && !entry->installing && is_resource_downgrade(item.version, entry->version))
        return Error(fmt::format("Resource {} version {} is older than the installed version {}", item.name, item.version, entry->version));

    auto data = app.app_data_dir();
    if (data.is_error())
        return Error(fmt::format("Failed to resolve app data dir: {}", data.error().message));
    // This folder already exists, because `state_file` created it above.
    fs::path update = data.value() / "update";
    auto package = TRY(fetch_verified_package(item, update / "cache", ResourceTexts::Application, [&](uint64_t bytes, uint64_t total) {
        // The clamp holds the figure within 0 and 100 even if more bytes arrive than announced.
        // The cast in the event cuts decimals: 2 of 3 bytes is 66.67 and is sent as 66.
        double percent = std::clamp(double(bytes) / double(total) * 100.0, 0.0, 100.0);
        app.emit("resource-update:progress", Json { { "name", item.name }, { "status", "downloading" }, { "downloaded", bytes }, { "total", total }, { "percent", int(percent) } });
    }, false));
    if (package.restarted)
        log::info(log_target, "[ResourceUpdate] {} server ignored the range request, download restarted", item.name);

    // The install folder is resolved only after the package has been fetched and verified, so a
    // failed download does not create it.
    ResourcePlaces places { update, TRY(resource_install_root()), ResourceTexts::Application };
    // The extraction is passed in as a callback, so `install_package_tree` chooses the staging
    // folder and when to fill it.
    TRY(install_package_tree(places, item.name, item.version, [&](const fs::path& staging) {
        return archive::extract_zip(package.file, staging, archive::ExtractMessages::Application);
    }));
    log::info(log_target, "[ResourceUpdate] {} installed successfully (version {})", item.name, item.version);
    // Reached only when the install succeeded. A failure returns earlier through TRY without an
    // event from here, so the caller has to report it.
    app.emit("resource-update:progress", Json { { "name", item.name }, { "status", "installed" }, { "version", item.version } });
    return Json { { "success", true }, { "name", item.name }, { "version", item.version } };
}

}
