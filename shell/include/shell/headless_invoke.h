#pragma once

#include <base/json.h>
#include <functional>
#include <mutex>
#include <shell/call.h>
#include <shell/events.h>
#include <string>

// The command-line twin of a windowed program: calls its commands by name
// without a window, for tests and for trying commands by hand.
//
//   <tool> [--events] NAME 'JSON-ARGS'   reply JSON on stdout (exit 0)
//                                        or the failure text on stderr (exit 1)
//   <tool> [--events] -                  one {"cmd":…,"args":…} per stdin line,
//                                        one {"ok":…,"value"|"error":…} per stdout line;
//                                        a line with "bodyBytes":N is followed by N raw
//                                        bytes, which the command reads as its raw body;
//                                        a line with an "id" runs alongside the next ones,
//                                        its reply line {"id":…,"ok":…} whenever it ends
//
// --events prints every emitted event as {"event":…,"payload":…} on stderr.
namespace vorlane::shell {

class PrintingEventSink final : public EventSink {
public:
    bool enabled = false;
    void emit(const std::string& event, Json payload) override;

private:
    std::mutex m_mutex;
};

// Takes "--events" from the front of the arguments; the index of the first
// other argument, or none (after printing the usage) when no call is given.
std::optional<int> parse_invoke_arguments(int argc, char** argv, PrintingEventSink& events, const char* tool_name);

// Hands one call to the program's command handler; false for an unknown name.
using InvokeHandler = std::function<bool(Call)>;

// Runs the calls named by argv[index...] one after another, each until its
// reply has arrived on the main loop, then ends the process (tasks still
// running die with it, as in the window). The main thread must own the
// default main context.
[[noreturn]] void run_invoke_calls(int argc, char** argv, int index, const InvokeHandler& handler);

}
