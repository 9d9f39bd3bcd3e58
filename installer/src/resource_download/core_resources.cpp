#include "core_resources.h"

#include "resource_checks.h"
#include "resource_progress.h"
#include <algorithm>
#include <archive/extract.h>
#include <base/files.h>
#include <base/strings.h>
#include <cstdio>
#include <fmt/format.h>
#include <packages/resource_install.h>
#include <packages/update_channel.h>
#include <platform/disk.h>
#include <platform/fonts.h>
#include <platform/process.h>

namespace vorlane::installer {

namespace {

std::string io_error(const std::error_code& error) { return os_error_text(error.value()); }

bool is_core_resource(std::string_view name)
{
    return std::find(core_resource_names.begin(), core_resource_names.end(), name) != core_resource_names.end();
}

// Byte counters of one run.
struct RunTotals {
    uint64_t pending_total = 0;
    uint64_t completed = 0;
};

Result<void> create_resources_folder(const fs::path& resources)
{
    std::error_code error;
    fs::create_directories(resources, error);
    if (error)
        return Error(fmt::format("创建资源安装目录失败 {}: {}", resources.string(), io_error(error)));
    return {};
}

Result<void> install_entry(const InstallerHandle& installer, const fs::path& resources, const ResourceItem& item, const RunTotals& totals)
{
    auto update = TRY(resource_cache_dir());
    // A partial file left complete (or longer) by an earlier run that holds
    // other bytes is fetched once more from its start.
    auto package = TRY(fetch_verified_package(item, update / "cache", ResourceTexts::Installer, [&](uint64_t downloaded, uint64_t total) {
        emit_resource_progress(installer, downloading_progress(item.name, downloaded, total, totals.completed, totals.pending_total));
    }, true));

    // The application's own swap: staged beside the target, marked in the
    // state before the old folder moves, the backup kept until the new
    // version is recorded, under the package's install lock.
    TRY(create_resources_folder(resources));
    ResourcePlaces places { update, resources, ResourceTexts::Installer };
    TRY(install_package_tree(places, item.name, item.version, [&](const fs::path& staging) {
        return archive::extract_resource_zip(package.file, staging);
    }));
    emit_resource_progress(installer, installed_progress(item.name, item.version));
    return {};
}

// The core packages that this system's own packages stand for, when the
// manifest leaves them out: ffmpeg and ffprobe for "native-tools" (the
// program finds them on PATH), the CJK face for "fonts" (the text renderer's
// default). The page is told which are there and which are missing.
void report_system_stand_ins(const InstallerHandle& installer, const ResourceManifest& manifest)
{
    auto listed = [&](std::string_view name) {
        return std::any_of(manifest.resources.begin(), manifest.resources.end(), [&](const ResourceItem& item) { return item.name == name; });
    };
    if (!listed("native-tools")) {
        bool found = platform::find_program("ffmpeg").has_value() && platform::find_program("ffprobe").has_value();
        emit_resource_progress(installer, system_progress("native-tools", found, "ffmpeg", "ffmpeg"));
    }
    if (!listed("fonts")) {
        auto face = platform::default_cjk_face(false);
        std::error_code error;
        bool found = fs::is_regular_file(face.file, error);
        emit_resource_progress(installer, system_progress("fonts", found, std::string(face.family), std::string(face.package)));
    }
}

uint64_t needed_space(uint64_t pending_total)
{
    // 13/10 of the packages, in whole bytes; a total too large to scale needs everything.
    if (pending_total > UINT64_MAX / 13)
        return UINT64_MAX;
    return pending_total * 13 / 10;
}

}

std::string manifest_address(const std::optional<std::string>& manifest_url)
{
    if (manifest_url && is_development_build())
        return *manifest_url;
    return default_resource_manifest_url();
}

Result<ResourceManifest> fetch_signed_manifest(const std::string& address)
{
    return fetch_signed_resource_manifest(address, ResourceTexts::Installer);
}

Result<void> install_core_resources_impl(const InstallerHandle& installer, const fs::path& resources, const std::optional<std::string>& manifest_url)
{
    TRY(create_resources_folder(resources));
    auto manifest = TRY(fetch_signed_manifest(manifest_address(manifest_url)));

    std::vector<ResourceItem> pending;
    RunTotals totals;
    for (auto& entry : manifest.resources) {
        if (!is_core_resource(entry.name))
            continue;
        // The version becomes part of file and folder names.
        if (!is_safe_resource_component(entry.version))
            return Error(fmt::format("资源版本无效 {}: {}", entry.name, entry.version));
        auto state = TRY(read_installed_state());
        std::optional<InstalledResource> recorded;
        for (auto& candidate : state) {
            if (candidate.name == entry.name) {
                recorded = candidate;
                break;
            }
        }
        // An entry still marked "installing" is a swap a kill cut off: never
        // intact; its install settles it first.
        std::optional<std::string> installed;
        if (recorded && !recorded->installing)
            installed = recorded->version;
        if (core_resource_is_intact(entry, installed, resource_target_dir(resources, entry.name)))
            continue;
        // An older manifest (a replayed one, say) never takes a package back,
        // as in the application.
        if (installed && *installed != entry.version && is_resource_downgrade(entry.version, *installed)) {
            std::fprintf(stderr, "[InstallerResources] %s version %s is older than the installed version %s; kept\n",
                entry.name.c_str(), entry.version.c_str(), installed->c_str());
            continue;
        }
        pending.push_back(entry);
        totals.pending_total += entry.size;
    }
    if (pending.empty()) {
        emit_resource_progress(installer, nothing_to_do_progress());
        report_system_stand_ins(installer, manifest);
        return {};
    }

    uint64_t need = needed_space(totals.pending_total);
    if (resources.is_absolute()) {
        auto available = platform::available_disk_bytes(resources);
        if (available.has_value() && available.value() < need)
            return Error(fmt::format("磁盘剩余空间不足：需要约 {} MB，可用 {} MB，请清理磁盘或更换安装位置", need / 1048576, available.value() / 1048576));
    }

    emit_resource_progress(installer, starting_progress(pending.size(), totals.pending_total));
    for (auto& item : pending) {
        TRY(install_entry(installer, resources, item, totals));
        totals.completed += item.size;
    }
    report_system_stand_ins(installer, manifest);
    return {};
}

Result<Json> install_core_resources(InstallerHandle& installer, const CommandArgs& args)
{
    auto dir = TRY(args.text("dir"));
    auto manifest_url = TRY(args.optional_text("manifestUrl"));
    TRY(install_core_resources_impl(installer, fs::path(trim(dir)) / "resources", manifest_url));
    return Json(nullptr);
}

}
