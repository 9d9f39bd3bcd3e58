/*
 * Locates the application's update folder and decides whether a core package can be left as it is.
 * Paths start from the platform's app data folder, so a failed lookup there fails the state calls
 * too. State and hashing work goes to the shared packages code, worded with the installer's texts.
 */
#include "resource_checks.h"

#include <cstdio>
#include <platform/folders.h>

namespace vorlane::installer {

Result<fs::path> resource_cache_dir()
{
    auto data = platform::app_data_dir();
    if (data.is_error())
        return Error("无法读取 APPDATA 环境变量");
    return data.value() / "update";
}

Result<fs::path> installed_state_path()
{
    return TRY(installed_state_file()).path();
}

Result<InstalledStateFile> installed_state_file()
{
    // Made anew for each call and holding just a path and a text choice, so a read sees what
    // earlier installs wrote.
    return InstalledStateFile(TRY(resource_cache_dir()), ResourceTexts::Installer);
}

Result<std::vector<InstalledResource>> read_installed_state()
{
    return TRY(installed_state_file()).read();
}

Result<void> record_installed_resource(const std::string& name, const std::string& version)
{
    return TRY(installed_state_file()).record(name, version);
}

Result<std::string> file_sha256_hex(const fs::path& file)
{
    return vorlane::file_sha256_hex(file, ResourceTexts::Installer);
}

Result<std::string> resource_files_digest(const fs::path& folder)
{
    return resource_tree_hash(folder, ResourceTexts::Installer);
}

bool dir_has_any_file(const fs::path& path)
{
    return dir_has_files(path);
}

bool core_resource_is_intact(const ResourceItem& entry, const std::optional<std::string>& installed_version, const fs::path& target)
{
    // The caller also passes no version for an entry still marked as installing, so a cut-off swap
    // ends here.
    if (!installed_version || *installed_version != entry.version)
        return false;
    if (!dir_has_any_file(target))
        return false;
    if (!resource_files_present(entry.name, target))
        return false;
    // Only a cover engine's version is compared with a tree hash; that reads every file, so it
    // comes after the cheaper checks.
    if (entry.name != "cover-engine")
        return true;
    auto digest = resource_files_digest(target);
    if (digest.is_error()) {
        std::fprintf(stderr, "[InstallerResources] %s hash validation failed: %s, reinstalling\n", entry.name.c_str(), digest.error().message.c_str());
        return false;
    }
    if (digest.value() == entry.version)
        return true;
    std::fprintf(stderr, "[InstallerResources] %s state version matches but files hash differs (state %s, actual %s), reinstalling\n",
        entry.name.c_str(), entry.version.c_str(), digest.value().c_str());
    return false;
}

}
