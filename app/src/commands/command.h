#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shell/call.h>
#include <shell/command_args.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::shell {
class AssetScope;
class EventSink;
class Shell;
}

namespace vorlane {

struct AppState;
struct NativePreviewCompositorSessions;

// What a command body gets of the application: folders, shared states, the
// asset scope and the events to the page. The same handle serves the window
// and the headless test tool (where `shell` is null). Thread-safe to read.
struct AppHandle {
    AppState* state = nullptr;
    NativePreviewCompositorSessions* compositor_sessions = nullptr;
    shell::EventSink* events = nullptr;
    shell::AssetScope* asset_scope = nullptr;
    shell::Shell* shell = nullptr;

    // The application data folder; fails with the shell's path error.
    Result<std::filesystem::path> app_data_dir() const;
    void emit(const std::string& event, Json payload) const;
};

enum class CommandKind {
    Sync,
    Async,
};

using CommandBody = Result<Json> (*)(AppHandle& app, const CommandArgs& args);

// One row of a feature module's command table.
struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandBody body;
};

}
