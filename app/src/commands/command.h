#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/task.h>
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

// An asynchronous body written as a coroutine, for commands that wait (for
// a pause, or for blocking steps on the pool) without holding a worker thread.
// Its parameters are copies: they live in the coroutine across suspensions.
using TaskBody = Task<Result<Json>> (*)(AppHandle app, CommandArgs args);

// The short form of an asynchronous command, run on the calling thread: the
// outcome when the call needs nothing but the local databases (and a look at
// a file or two), or none, having changed nothing, when it has more to do (a
// file to copy or write, a download) and must go to the worker as it came.
using CallingThreadBody = std::optional<Result<Json>> (*)(AppHandle& app, const CommandArgs& args);

// One row of a feature module's command table. A row with a `task` body
// gives as its `body` the same command run to its end (`blocking_body`), for
// callers that want the outcome at once, such as in-process tests. A row with
// a `short_call` tries that first and hands the call to the worker only when
// it declines.
struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandBody body;
    TaskBody task = nullptr;
    CallingThreadBody short_call = nullptr;
};

// For an asynchronous command whose every call is short (a few statements
// on a local database): it always runs on the calling thread.
template<CommandBody Body>
std::optional<Result<Json>> always_short(AppHandle& app, const CommandArgs& args)
{
    return Body(app, args);
}

template<TaskBody Body>
Result<Json> blocking_body(AppHandle& app, const CommandArgs& args)
{
    return run_to_end(Body(app, args));
}

}
