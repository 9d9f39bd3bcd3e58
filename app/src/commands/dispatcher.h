#pragma once

#include "command.h"
#include <shell/call.h>
#include <unordered_map>

namespace vorlane {

// The one door from the page to the back end: finds a command by name in the
// fixed table, reads its arguments and runs it, synchronous bodies at once on
// the calling (main) thread and asynchronous ones on the async runtime (their
// short calls, which touch only a local database, on the calling thread too:
// the hand-off would cost more than the work).
// Lives on the main thread; holds no state between calls.
class CommandDispatcher {
public:
    explicit CommandDispatcher(AppHandle app);

    // False when the name is not in the table: the call is left unanswered
    // and the shell answers "Command {name} not found".
    bool dispatch(shell::Call call);

    struct Route {
        CommandKind kind;
        CommandBody body; // null while the command's body is not built yet
        TaskBody task = nullptr; // preferred over `body` when set
        CallingThreadBody short_call = nullptr; // tried first, on the calling thread
    };
    const Route* find(std::string_view name) const;

    AppHandle& app() { return m_app; }

private:
    AppHandle m_app;
    std::unordered_map<std::string_view, Route> m_routes;
};

// The feature modules' command tables, each a span of rows.
std::vector<std::span<const CommandEntry>> command_modules();

}
