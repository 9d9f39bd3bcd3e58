#include "media_storage.h"

#include <base/files.h>

#include <base/strings.h>
#include <cerrno>
#include <commands/user/media_paths.h>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <platform/opener.h>
#include <fcntl.h>
#include <tasks/task_database.h>
#include <unistd.h>

namespace vorlane {

Result<Json> get_media_storage_root(AppHandle& app, const CommandArgs&) { return media_storage_root_info(app); }

static Result<void> write_whole_file(const fs::path& path, std::string_view bytes)
{
    // A temporary file renamed over the old one: a crash never leaves half a
    // file, and the start-up sweep knows the temporary file's name.
    return write_file_atomically(path, bytes);
}

Result<Json> set_media_storage_root(AppHandle& app, const CommandArgs& args)
{
    auto root_text = trim(TRY(args.optional_text("root")).value_or(""));
    auto config = media_storage_config_path(app);
    if (!config)
        return Error("无法定位配置文件目录");
    std::error_code error;
    auto config_dir = config->parent_path();
    fs::create_directories(config_dir, error);
    if (error)
        return Error(fmt::format("无法创建配置目录 {}：{}", config_dir.string(), error.message()));

    if (root_text.empty()) {
        std::error_code ignored;
        fs::remove(*config, ignored);
        allow_media_storage_asset_scope(app, TRY(current_media_storage_root(app)));
        return media_storage_root_info(app);
    }

    fs::path root(root_text);
    if (!root.is_absolute())
        return Error("请选择完整的绝对路径，例如 D:\\vorlaneai-media");
    TRY(check_media_root_is_user_folder(root));
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("无法创建目录 {}：{}", root_text, error.message()));
    if (!fs::is_directory(root, error))
        return Error(fmt::format("无法创建目录 {}：{}", root_text, std::make_error_code(std::errc::not_a_directory).message()));

    // The write probe is a new file of its own name, opened without following
    // links: a link planted at a fixed name could otherwise have the probe
    // truncate whatever it points at.
    auto probe = root / (".vorlaneai-write-test-" + new_uuid_v4());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(fmt::format("目标目录不可写：{}（{}）", root_text, std::strerror(errno)));
    bool written = ::write(fd, "ok", 2) == 2;
    int write_errno = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written)
        return Error(fmt::format("目标目录不可写：{}（{}）", root_text, std::strerror(write_errno)));

    Json stored = Json::object();
    stored["root"] = to_valid_utf8(root_text);
    if (auto written = write_whole_file(*config, stored.dump()); written.is_error())
        return Error("保存存储位置配置失败：" + written.error().message);

    allow_media_storage_asset_scope(app, root);
    return media_storage_root_info(app);
}

Result<Json> open_media_storage_root_folder(AppHandle& app, const CommandArgs&)
{
    auto root = TRY(current_media_storage_root(app));
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("无法创建目录 {}：{}", root.string(), error.message()));
    if (!fs::is_directory(root, error))
        return Error("Folder does not exist");
    if (auto opened = platform::open_path(root); opened.is_error())
        return Error("Failed to open folder: " + opened.error().message);
    return Json { { "success", true }, { "root", to_valid_utf8(root.string()) } };
}

static constexpr CommandEntry commands[] = {
    // get_media_storage_root {} -> {success, root, defaultRoot, isCustom}
    { "get_media_storage_root", CommandKind::Sync, get_media_storage_root },
    // set_media_storage_root {root?} -> {success, root, defaultRoot, isCustom}; blank root resets
    { "set_media_storage_root", CommandKind::Sync, set_media_storage_root },
    // open_media_storage_root_folder {} -> {success, root}
    { "open_media_storage_root_folder", CommandKind::Sync, open_media_storage_root_folder },
};

std::span<const CommandEntry> media_storage_commands() { return commands; }

}
