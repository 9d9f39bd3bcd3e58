#include "resource_checks.h"

#include <base/files.h>
#include <base/strings.h>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <sstream>

namespace vorlane::installer {

namespace {

std::string io_error(const std::error_code& error) { return os_error_text(error.value()); }

// The state as the file holds it; the caller holds the state lock.
Result<std::vector<InstalledResource>> read_state_file(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return std::vector<InstalledResource> {};
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return Error(fmt::format("读取资源状态失败 {}: {}", path.string(), os_error_text(errno)));
    std::stringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad())
        return Error(fmt::format("读取资源状态失败 {}: {}", path.string(), os_error_text(errno)));
    auto text = buffer.str();
    if (!is_valid_utf8(text))
        return Error(fmt::format("读取资源状态失败 {}: stream did not contain valid UTF-8", path.string()));
    auto parsed = parse_installed_state(text);
    if (parsed.is_error())
        return Error("解析资源状态失败: " + parsed.error().message);
    return parsed;
}

}

Result<fs::path> resource_cache_dir()
{
    auto data = platform::app_data_dir();
    if (data.is_error())
        return Error("无法读取 APPDATA 环境变量");
    return data.value() / "update";
}

Result<fs::path> installed_state_path()
{
    return TRY(resource_cache_dir()) / "installed-resources.json";
}

Result<std::vector<InstalledResource>> read_installed_state()
{
    auto path = TRY(installed_state_path());
    std::error_code error;
    if (!fs::exists(path, error))
        return std::vector<InstalledResource> {};
    InstalledStateLock lock(path);
    return read_state_file(path);
}

Result<void> record_installed_resource(const std::string& name, const std::string& version)
{
    auto path = TRY(installed_state_path());
    // The lock lives beside the file, so its folder comes first.
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return Error(fmt::format("创建目录失败 {}: {}", path.parent_path().string(), io_error(error)));
    InstalledStateLock lock(path);
    auto resources = TRY(read_state_file(path));
    std::erase_if(resources, [&](const InstalledResource& resource) { return resource.name == name; });
    resources.push_back({ name, version });
    std::string text;
    try {
        text = serialize_installed_state(resources);
    } catch (const std::exception& failure) {
        return Error(std::string("序列化资源状态失败: ") + failure.what());
    }
    // A new file renamed over the old one: the application never reads half a
    // state, and a crash leaves the previous one.
    if (auto written = write_file_atomically(path, text); written.is_error())
        return Error(fmt::format("写入资源状态失败 {}: {}", path.string(), written.error().message));
    return {};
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
    if (!installed_version || *installed_version != entry.version)
        return false;
    if (!dir_has_any_file(target))
        return false;
    if (!resource_files_present(entry.name, target))
        return false;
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

Result<void> move_resource_dir(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error)
            return Error(fmt::format("创建目标父目录失败 {}: {}", target.parent_path().string(), io_error(error)));
    }
    fs::rename(source, target, error);
    if (!error)
        return {};
    if (error.value() != EXDEV)
        return Error(fmt::format("移动失败 {} -> {}: {}", source.string(), target.string(), io_error(error)));
    TRY(copy_dir_recursive(source, target, ResourceTexts::Installer));
    std::error_code remove_error;
    fs::remove_all(source, remove_error);
    if (remove_error)
        return Error(fmt::format("移除源目录失败 {}: {}", source.string(), io_error(remove_error)));
    return {};
}

}
