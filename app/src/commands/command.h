#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/task.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shell/call.h>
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

// Reads the arguments of one call by camelCase key, with the error texts of
// the bridge ("invalid args `{key}` for command `{command}`: {reason}").
class CommandArgs {
public:
    CommandArgs(std::string command, shell::Payload payload);

    const std::string& command() const { return m_command; }
    const Json& object() const { return m_object; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<Json> json(std::string_view key) const;
    Result<std::optional<Json>> optional_json(std::string_view key) const;
    Result<int64_t> integer(std::string_view key) const;
    Result<std::optional<int64_t>> optional_integer(std::string_view key) const;
    Result<int32_t> int32(std::string_view key) const;
    Result<std::optional<int32_t>> optional_int32(std::string_view key) const;
    Result<uint32_t> uint32(std::string_view key) const;
    Result<std::optional<uint32_t>> optional_uint32(std::string_view key) const;
    Result<uint64_t> unsigned_integer(std::string_view key) const;
    Result<std::optional<uint64_t>> optional_unsigned_integer(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::optional<double>> optional_number(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<std::optional<bool>> optional_flag(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
    Result<std::vector<int64_t>> integer_list(std::string_view key) const;
    Result<std::vector<Json>> json_list(std::string_view key) const;
    Result<std::vector<uint8_t>> bytes(std::string_view key) const;

    Error invalid(std::string_view key, std::string_view reason) const;

private:
    // The value under `key`: an error when the key is missing (or the payload
    // is raw bytes), none when `optional` and the key is missing or null.
    Result<const Json*> lookup(std::string_view key, bool optional) const;

    std::string m_command;
    Json m_object;
    bool m_bytes_payload = false;
};

// Tells `observer` every argument key a command body reads, with the
// command's name, on the thread the body runs on. For the argument fuzz,
// which learns each command's keys this way; null turns it off.
using ArgumentKeyObserver = void (*)(std::string_view command, std::string_view key);
void set_argument_key_observer(ArgumentKeyObserver observer);

// How a JSON value is described in type mismatch messages.
std::string describe_json_value(const Json& value);

using CommandBody = Result<Json> (*)(AppHandle& app, const CommandArgs& args);

// An asynchronous body written as a coroutine, for commands that wait (for
// a pause, or for blocking steps on the pool) without holding a worker thread.
// Its parameters are copies: they live in the coroutine across suspensions.
using TaskBody = Task<Result<Json>> (*)(AppHandle app, CommandArgs args);

// One row of a feature module's command table. A row with a `task` body
// gives as its `body` the same command run to its end (`blocking_body`), for
// callers that want the outcome at once, such as in-process tests.
struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandBody body;
    TaskBody task = nullptr;
};

template<TaskBody Body>
Result<Json> blocking_body(AppHandle& app, const CommandArgs& args)
{
    return run_to_end(Body(app, args));
}

}
