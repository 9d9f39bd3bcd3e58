#include "installer_commands.h"

#include "install_record.h"
#include "setup_run.h"
#include <base/runtime.h>
#include <base/strings.h>
#include <platform/disk.h>
#include <platform/folders.h>
#include <platform/process.h>
#include <resource_download/core_resources.h>
#include <shell/events.h>

namespace vorlane::installer {

void InstallerHandle::emit(const std::string& event, Json payload) const
{
    if (events)
        events->emit(event, std::move(payload));
}

Result<fs::path> bootstrapper_dir()
{
    auto folder = platform::executable_dir();
    if (!folder || folder->empty())
        return Error("无法定位引导器所在目录");
    return *folder;
}

std::optional<fs::path> find_main_executable(const fs::path& folder)
{
    for (auto name : main_executable_names) {
        auto candidate = folder / std::string(name);
        std::error_code error;
        if (fs::exists(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

namespace {

// `default_path`: <data home>/vorlane, the per-user folder for programs.
Result<Json> default_path(InstallerHandle&, const CommandArgs&)
{
    auto base = platform::data_home().string();
    while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    return Json(base + "/vorlane");
}

// `setup_info`: {exists, size_mb} of the setup package beside the installer.
Result<Json> setup_info(InstallerHandle&, const CommandArgs&)
{
    auto folder = TRY(bootstrapper_dir());
    std::error_code error;
    auto size = fs::file_size(folder / std::string(setup_package_name), error);
    Json reply = Json::object();
    reply["exists"] = !error;
    reply["size_mb"] = error ? 0.0 : static_cast<double>(size) / 1048576.0;
    return reply;
}

// `check_installed`: the recorded install folder, or null.
Result<Json> check_installed(InstallerHandle&, const CommandArgs&)
{
    auto folder = read_install_path();
    return folder ? Json(*folder) : Json(nullptr);
}

bool has_drive_letter(std::string_view text)
{
    return text.size() >= 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// `disk_free {dir}`: free bytes for the user where `dir` would live. Absolute
// paths stand for drive paths here; text with a drive letter keeps its form
// but names no drive on this system.
Result<Json> disk_free(InstallerHandle&, const CommandArgs& args)
{
    auto dir = TRY(args.text("dir"));
    auto trimmed = trim(dir);
    if (!trimmed.empty() && trimmed.front() == '/') {
        // A folder the user may not write into has no room for them either,
        // but the reason to tell is the permission, not the disk.
        if (!platform::can_create_at(std::string(trimmed)))
            return Error("所选位置没有写入权限: " + dir);
        auto available = platform::available_disk_bytes(trimmed);
        if (available.is_error())
            return Error("查询磁盘空间失败: " + dir);
        return Json(available.value());
    }
    if (has_drive_letter(trimmed))
        return Error("查询磁盘空间失败: " + dir);
    return Error("无法从路径解析盘符: " + dir);
}

// `launch`: starts the installed application on its own, without arguments,
// in the installer's working folder and environment.
Result<Json> launch(InstallerHandle&, const CommandArgs&)
{
    auto folder = read_install_path();
    if (!folder)
        return Error("未检测到已安装的主程序");
    auto program = find_main_executable(*folder);
    if (!program)
        return Error("未找到主程序可执行文件: " + *folder);
    platform::ProcessOptions options;
    options.program = program->string();
    options.standard_input = platform::StandardInput::Inherit;
    options.standard_output = platform::OutputMode::Inherit;
    options.standard_error = platform::OutputMode::Inherit;
    options.numbered_errors = true;
    if (auto started = platform::start_detached(options); started.is_error())
        return Error("启动主程序失败: " + started.error().message);
    return Json(nullptr);
}

constexpr CommandEntry command_table[] = {
    { "default_path", CommandKind::Sync, default_path },             // none -> text
    { "setup_info", CommandKind::Sync, setup_info },                 // none -> {exists, size_mb}
    { "check_installed", CommandKind::Sync, check_installed },       // none -> text | null
    { "install_to", CommandKind::Async, install_to },                // {dir} -> null
    { "install_core_resources", CommandKind::Async, install_core_resources }, // {dir, manifestUrl?} -> null
    { "disk_free", CommandKind::Sync, disk_free },                   // {dir} -> free bytes
    { "launch", CommandKind::Sync, launch },                         // none -> null
};

void run_body(InstallerHandle& installer, const CommandEntry& entry, shell::Call& call)
{
    std::function<Result<Json>(const CommandArgs&)> body;
    if (entry.body)
        body = [&](const CommandArgs& args) { return entry.body(installer, args); };
    run_command_body(call, body);
}

}

std::span<const CommandEntry> installer_command_table() { return command_table; }

bool dispatch_installer_command(InstallerHandle installer, shell::Call call)
{
    for (auto& entry : command_table) {
        if (entry.name != call.name)
            continue;
        if (entry.kind == CommandKind::Sync) {
            run_body(installer, entry, call);
            return true;
        }
        AsyncRuntime::instance().spawn([installer, &entry, call = std::move(call)]() mutable { run_body(installer, entry, call); });
        return true;
    }
    return false;
}

}
