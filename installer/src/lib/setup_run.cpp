/*
 * Carries out the install command, from the folder text the page sends to the recorded install
 * path. install_to checks the folder, runs the setup package on a blocking job, looks for the main
 * program and only then writes the record. While the package runs, a second thread looks for a
 * window of that process with "Completed" in its title and asks it to close. The two threads share
 * one atomic flag, which tells the watcher that the process has ended.
 */
#include "setup_run.h"

#include "install_record.h"
#include <base/files.h>
#include <base/runtime.h>
#include <base/strings.h>
#include <cerrno>
#include <fmt/format.h>
#include <platform/process.h>
#include <thread>

namespace vorlane::installer {

namespace {

// Expects text whose trailing separators are already removed: `/` arrives empty and `C:\` arrives
// as `C:`.
bool is_drive_root(std::string_view text)
{
    if (text.empty())
        return true; // "/" (or only separators): the root of the file system
    return text.size() == 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The parent as written: everything before the last separator, with a root
// ("/", or a drive's "X:\") kept whole. None for a bare folder name.
std::optional<std::string> written_parent(std::string_view text)
{
    auto separator = text.find_last_of("/\\");
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto parent = text.substr(0, separator);
    auto without_trailing = parent;
    while (!without_trailing.empty() && (without_trailing.back() == '/' || without_trailing.back() == '\\'))
        without_trailing.remove_suffix(1);
    // Adds back the one separator that makes a root: `/app` gives `/` and `C:\app` gives `C:\`,
    // while `/opt//app` gives `/opt`.
    if (without_trailing.empty() || (without_trailing.size() == 2 && without_trailing[1] == ':'))
        return std::string(text.substr(0, without_trailing.size() + 1));
    return std::string(without_trailing);
}

}

// Returns the trimmed text with its trailing separators still on; they are removed only for the
// checks. `/opt/app/` is tested as `/opt/app` and returned unchanged.
Result<std::string> check_install_folder(const std::string& dir)
{
    auto trimmed = trim(dir);
    if (trimmed.empty())
        return Error("安装目录不能为空");
    if (trimmed.find('"') != std::string::npos)
        return Error("安装目录不能包含引号字符");
    std::string_view folder = trimmed;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    if (is_drive_root(folder))
        return Error("不能将软件安装到磁盘根目录，请选择子文件夹");
    // Only the parent has to exist, as the setup package creates the folder itself. A bare name
    // has no written parent and passes without this check.
    if (auto parent = written_parent(folder); parent && !parent->empty()) {
        std::error_code error;
        if (!fs::exists(*parent, error))
            return Error("目标目录不存在: " + *parent);
    }
    return trimmed;
}

// Cuts a UTF-8 title to at most 255 UTF-16 units without splitting a character. After 254 ASCII
// letters a four-byte character needs two units, 256 in total, so it is left out whole.
std::string bounded_window_title(std::string_view title)
{
    size_t units = 0;
    size_t position = 0;
    while (position < title.size()) {
        auto lead = static_cast<unsigned char>(title[position]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        size_t needed = length == 4 ? 2 : 1;
        if (units + needed > 255)
            break;
        units += needed;
        position += length;
    }
    // A sequence cut short at the end can push `position` past the text, so it is limited to the
    // size.
    return std::string(title.substr(0, std::min(position, title.size())));
}

// Returns true for a window that is passed over, and false once a matching one has been asked to
// close, which also sets `found`.
bool close_completed_window(const platform::TopLevelWindow& window, WatcherState& state)
{
    if (window.process_id != state.process_id)
        return true;
    if (!window.visible)
        return true;
    auto title = bounded_window_title(window.title);
    if (title.empty())
        return true;
    if (title.find("Completed") == std::string::npos)
        return true;
    state.windows->request_close(window);
    state.found = true;
    return false;
}

// Ends when the flag is set, when a window was asked to close, or after 300 rounds with 200 ms
// pauses, about one minute. `state` borrows the window list, which lives until this function
// returns.
void watch_setup_windows(const std::atomic<bool>& setup_finished, uint32_t process_id)
{
    auto windows = platform::open_top_level_windows();
    WatcherState state { process_id, false, windows.get() };
    for (int round = 0; round < 300; ++round) {
        if (setup_finished.load())
            return;
        state.found = false;
        windows->enumerate([&](const platform::TopLevelWindow& window) { return close_completed_window(window, state); });
        if (state.found)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Result<void> run_setup_package(const std::string& setup_path, const std::string& folder)
{
    platform::ProcessOptions options;
    options.program = setup_path;
    // The folder has to be the last argument, as run_setup accepts `/D=` only there. It is passed
    // as one argument, so spaces need no quoting.
    options.arguments = { "/S", "/D=" + folder };
    options.standard_input = platform::StandardInput::Inherit;
    options.standard_output = platform::OutputMode::Inherit;
    options.standard_error = platform::OutputMode::Inherit;
    options.numbered_errors = true;
    auto spawned = platform::Subprocess::spawn(options);
    if (spawned.is_error())
        return Error("启动安装程序失败: " + spawned.error().message);
    auto process = spawned.release_value();

    // Shared with the watcher, which may outlive this call when the wait fails.
    auto setup_finished = std::make_shared<std::atomic<bool>>(false);
    auto process_id = static_cast<uint32_t>(process.pid());
    // A thread that cannot be made throws; the job then fails as a whole.
    std::thread watcher([setup_finished, process_id] { watch_setup_windows(*setup_finished, process_id); });
    auto status = process.wait();
    // Neither an exit nor a signal means that the wait itself failed. errno is saved first, before
    // another call can change it.
    if (!status.exited && status.signal == 0) {
        int code = errno;
        // The watcher is neither told nor joined: it ends on its own after its last round.
        watcher.detach();
        return Error("等待安装进程失败: " + os_error_text(code));
    }
    // Has to come before the join, which would otherwise wait for the watcher's remaining rounds.
    // The watcher sees the flag at the start of its next round.
    setup_finished->exchange(true);
    watcher.join();

    // A setup killed by a signal has failed as surely as one that says so.
    int code = status.exited ? status.code : 128 + status.signal;
    if (code != 0)
        return Error(fmt::format("安装失败（退出码 {}）。请检查目录是否有写入权限，或更换安装位置。", code));
    return {};
}

Result<Json> install_to(InstallerHandle&, const CommandArgs& args)
{
    auto dir = TRY(args.text("dir"));
    auto folder = TRY(check_install_folder(dir));
    auto setup_path = (TRY(bootstrapper_dir()) / std::string(setup_package_name)).string();
    std::error_code error;
    if (!fs::exists(setup_path, error))
        return Error("未找到安装包资源: " + setup_path);

    Result<void> outcome;
    // Catches what the job throws, such as a failure to start the watcher thread, and turns it
    // into an ordinary error reply.
    try {
        outcome = run_blocking([&] { return run_setup_package(setup_path, folder); });
    } catch (const std::exception& failure) {
        return Error(std::string("安装任务异常: ") + failure.what());
    }
    if (outcome.is_error())
        return outcome.release_error();

    // Exit code 0 alone does not count as success. The path is recorded only after this check, so
    // a failed install leaves an earlier record untouched.
    if (!find_main_executable(folder)) {
        std::string names;
        for (auto name : main_executable_names)
            names += (names.empty() ? "" : " / ") + std::string(name);
        return Error(fmt::format("安装器已退出，但未在 {} 找到主程序（{}），请检查权限或更换安装目录", folder, names));
    }
    TRY(write_install_path(folder));
    return Json(nullptr);
}

}
