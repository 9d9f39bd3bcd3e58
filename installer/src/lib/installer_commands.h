#pragma once

#include <array>
#include <base/json.h>
#include <base/result.h>
#include <filesystem>
#include <optional>
#include <shell/call.h>
#include <shell/command_args.h>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::shell {
class EventSink;
}

// The installer's commands: one small table, looked up by exact name. The
// synchronous bodies run on the main thread inside the call; the two long ones
// run on the async runtime and answer from there.
namespace vorlane::installer {

namespace fs = std::filesystem;

// What a command body gets: where its events go (the window, or the test
// tool's standard error). Thread-safe to read.
struct InstallerHandle {
    shell::EventSink* events = nullptr;
    void emit(const std::string& event, Json payload) const;
};

enum class CommandKind {
    Sync,
    Async,
};

using CommandBody = Result<Json> (*)(InstallerHandle& installer, const CommandArgs& args);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandBody body; // null while the command is not built
};

// The table in the order names are compared.
std::span<const CommandEntry> installer_command_table();

// The shell's invoke handler: false when the name is not in the table (the
// shell then answers it as an unknown command); otherwise the call is answered
// exactly once, from wherever its body ends.
bool dispatch_installer_command(InstallerHandle installer, shell::Call call);

// Every check for the installed application tries these names in this order;
// programs carry no extension here.
#ifdef _WIN32
inline constexpr std::array<std::string_view, 2> main_executable_names = { "沃岚AI.exe", "vorlaneai.exe" };
inline constexpr std::string_view setup_package_name = "app-setup.exe";
#else
inline constexpr std::array<std::string_view, 2> main_executable_names = { "沃岚AI", "vorlaneai" };
inline constexpr std::string_view setup_package_name = "app-setup";
#endif

// The folder of the running installer, or "无法定位引导器所在目录".
Result<fs::path> bootstrapper_dir();

// The first main executable inside `folder`, in the order of the names.
std::optional<fs::path> find_main_executable(const fs::path& folder);

}
