#include "resource_update.h"

#include <base/log.h>
#include <base/strings.h>
#include <fmt/format.h>
#include <main/app_config.h>
#include <platform/folders.h>
#include <services/app_updater.h>
#include <services/resource_manager.h>

namespace vorlane {

static constexpr std::string_view log_target = "resource_update";

static Result<Json> check_resource_updates(AppHandle& app, const CommandArgs& args)
{
    auto url = TRY(resolve_page_manifest_url(TRY(args.optional_text("manifestUrl"))));
    auto manifest = TRY(fetch_resource_manifest(url));
    auto root = TRY(resource_install_root());
    auto roots = resource_lookup_roots(root);
    Json updates = Json::array();
    for (const auto& item : manifest.resources) {
        if (!is_safe_resource_component(item.name))
            return Error(fmt::format("Invalid resource name '{}'", item.name));
        auto state = TRY(read_installed_state(app));
        std::optional<std::string> installed;
        for (auto& entry : state) {
            if (entry.name == item.name) {
                installed = entry.version;
                break;
            }
        }
        fs::path folder = present_resource_dir(roots, item.name);
        bool listed = true;
        if (!installed) {
            if (resource_files_present(item.name, folder)) {
                auto hash = TRY(resource_tree_hash(folder));
                TRY(record_installed_resource(app, item.name, hash));
                log::info(log_target, "[ResourceUpdate] {} baseline initialized (version {})", item.name, hash);
                listed = hash != item.version;
            }
        } else if (*installed != item.version && is_resource_downgrade(item.version, *installed)) {
            // An older manifest (a replayed one, say) never takes a package back.
            listed = false;
            log::info(log_target, "[ResourceUpdate] {} version {} is older than the installed version {}; not offered", item.name, item.version, *installed);
        } else if (*installed == item.version) {
            if (!resource_files_present(item.name, folder)) {
                log::warn(log_target, "[ResourceUpdate] {} state is up-to-date but files are missing, reinstalling", item.name);
            } else if (item.name == "cover-engine") {
                auto hash = TRY(resource_tree_hash(folder));
                if (hash == item.version) {
                    listed = false;
                    log::info(log_target, "[ResourceUpdate] {} up-to-date (version {})", item.name, item.version);
                } else {
                    log::warn(log_target, "[ResourceUpdate] {} state version matches but files hash differs (state {}, actual {}), reinstalling", item.name, item.version, hash);
                }
            } else {
                listed = false;
                log::info(log_target, "[ResourceUpdate] {} up-to-date (version {})", item.name, item.version);
            }
        }
        if (listed)
            updates.push_back(Json { { "name", item.name }, { "version", item.version }, { "size", item.size } });
    }
    log::info(log_target, "[ResourceUpdate] Check finished: {} update(s) available", updates.size());
    return Json { { "success", true }, { "updates", updates }, { "manifest_url", url } };
}

static Result<Json> download_resource(AppHandle& app, const CommandArgs& args)
{
    auto name = TRY(args.text("name"));
    TRY(args.text("version"));
    auto url = TRY(resolve_page_manifest_url(TRY(args.optional_text("manifestUrl"))));
    return install_resource_package(app, name, url);
}

static Result<Json> get_installed_resources(AppHandle& app, const CommandArgs&)
{
    auto state = TRY(read_installed_state(app));
    auto root = TRY(resource_install_root());
    auto roots = resource_lookup_roots(root);
    Json resources = Json::array();
    std::vector<std::string> listed;
    for (auto& entry : state) {
        // A package in the middle of an install is never reported from its
        // folder alone: only a finished swap counts.
        if (entry.installing)
            listed.push_back(entry.name);
        // An install in progress is judged only where it installs.
        auto folder = entry.installing ? resource_target_dir(root, entry.name) : present_resource_dir(roots, entry.name);
        if (!installed_resource_present(entry, folder))
            continue;
        resources.push_back(Json { { "name", entry.name }, { "version", entry.installing ? entry.installing->version : entry.version } });
        if (!entry.installing)
            listed.push_back(entry.name);
    }
    auto add_local = [&](const fs::path& folder, bool fonts_only) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error)
            return;
        std::vector<fs::path> entries;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            entries.push_back(it->path());
        }
        for (auto& path : entries) {
            std::string name = to_valid_utf8(path.filename().string());
            if (!fonts_only && name == "font-packages")
                continue;
            if (fonts_only && !is_font_package(name))
                continue;
            if (is_install_work_folder(name))
                continue;
            if (!resource_files_present(name, path))
                continue;
            if (std::find(listed.begin(), listed.end(), name) != listed.end())
                continue;
            resources.push_back(Json { { "name", name }, { "version", "local-files" } });
            listed.push_back(name);
        }
    };
    for (auto& folder : roots) {
        add_local(folder, false);
        add_local(folder / "font-packages", true);
    }
    return Json { { "success", true }, { "resources", resources } };
}

static Result<Json> get_updater_config(AppHandle& app, const CommandArgs&)
{
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error(fmt::format("Failed to resolve app data dir: {}", data.error().message));
    auto root = TRY(resource_install_root());
    if (!is_valid_utf8(root.string()) || !is_valid_utf8(data.value().string()))
        return Error("path contains invalid UTF-8 characters");
    return Json {
        { "resource_manifest_url", default_resource_manifest_url() },
        { "resource_install_dir", root.string() },
        { "app_data_dir", data.value().string() },
    };
}

static Result<AppUpdater> configured_updater()
{
    auto config = updater_config();
    auto updater = AppUpdater::create(config.endpoint, config.pubkey);
    if (updater.is_error())
        return Error(fmt::format("Updater not initialized: {}", updater.error().message));
    return updater;
}

static Result<Json> check_app_update(AppHandle&, const CommandArgs&)
{
    auto updater = TRY(configured_updater());
    auto update = updater.check(product_version);
    if (update.is_error())
        return Error(fmt::format("Check update failed: {}", update.error().message));
    if (!update.value())
        return Json { { "available", false } };
    const auto& found = *update.value();
    return Json {
        { "available", true },
        { "version", found.version },
        { "notes", found.notes },
        { "date", found.date ? Json(*found.date) : Json(nullptr) },
    };
}

// The program folder the update replaces; VORLANE_UPDATE_INSTALL_DIR points
// it elsewhere for tests and portable installs.
static Result<fs::path> update_install_dir()
{
    if (const char* configured = std::getenv("VORLANE_UPDATE_INSTALL_DIR"); configured && !trim(configured).empty())
        return fs::path(trim(configured));
    auto executable = platform::executable_dir();
    if (!executable)
        return Error("the program folder cannot be determined");
    return *executable;
}

static Result<Json> download_and_install_app_update(AppHandle& app, const CommandArgs&)
{
    auto updater = TRY(configured_updater());
    auto update = updater.check(product_version);
    if (update.is_error())
        return Error(fmt::format("Check update failed: {}", update.error().message));
    if (!update.value())
        return Error("No update available");
    const auto& found = *update.value();

    auto data = app.app_data_dir();
    auto install_dir = update_install_dir();
    if (data.is_error())
        return Error(fmt::format("Download & install failed: {}", data.error().message));
    if (install_dir.is_error())
        return Error(fmt::format("Download & install failed: {}", install_dir.error().message));

    uint64_t downloaded = 0;
    uint64_t total = 0;
    AppUpdater::Callbacks callbacks;
    callbacks.on_chunk = [&](size_t chunk, std::optional<uint64_t> content_length) {
        downloaded += chunk;
        if (content_length)
            total = *content_length;
        int percent = 0;
        if (total > 0)
            percent = int(std::clamp(double(downloaded) / double(total) * 100.0, 0.0, 100.0));
        app.emit("app-update:progress", Json { { "downloaded", downloaded }, { "total", total }, { "percent", percent } });
    };
    callbacks.on_download_finished = [&] { app.emit("app-update:progress", Json { { "status", "installing" } }); };
    auto installed = updater.download_and_install(found, product_version, callbacks, data.value() / "update" / "app", install_dir.value());
    if (installed.is_error())
        return Error(fmt::format("Download & install failed: {}", installed.error().message));
    return Json { { "success", true }, { "version", installed.value() } };
}

static constexpr CommandEntry commands[] = {
    // check_resource_updates {manifestUrl?} -> {success, updates: [{name, version, size}], manifest_url}
    { "check_resource_updates", CommandKind::Async, check_resource_updates },
    // download_resource {name, version, manifestUrl?} -> {success, name, version}; emits resource-update:progress
    { "download_resource", CommandKind::Async, download_resource },
    // get_installed_resources {} -> {success, resources: [{name, version}]}
    { "get_installed_resources", CommandKind::Async, get_installed_resources },
    // check_app_update {} -> {available: false} | {available: true, version, notes, date}
    { "check_app_update", CommandKind::Async, check_app_update },
    // download_and_install_app_update {} -> {success, version}; emits app-update:progress
    { "download_and_install_app_update", CommandKind::Async, download_and_install_app_update },
    // get_updater_config {} -> {resource_manifest_url, resource_install_dir, app_data_dir}
    { "get_updater_config", CommandKind::Async, get_updater_config },
};

std::span<const CommandEntry> resource_update_commands() { return commands; }

}
