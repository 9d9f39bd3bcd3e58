#pragma once

#include <base/json.h>
#include <commands/command.h>
#include <mutex>
#include <shell/events.h>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorlane::testing {

// Collects the events a command body emits, from any thread.
class RecordingEvents final : public shell::EventSink {
public:
    void emit(const std::string& event, Json payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(event, std::move(payload));
    }
    std::vector<std::pair<std::string, Json>> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }
    std::vector<std::string> take_names()
    {
        std::vector<std::string> names;
        for (auto& [name, payload] : take())
            names.push_back(name);
        return names;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

// An application handle without a window whose events are recorded.
struct TestApp {
    RecordingEvents events;
    AppHandle handle;
    TestApp() { handle.events = &events; }

    // Runs the body of a module's command directly on this thread.
    Result<Json> call(std::span<const CommandEntry> module, std::string_view name, Json args)
    {
        for (auto& entry : module) {
            if (entry.name == name)
                return entry.body(handle, CommandArgs(std::string(name), shell::Payload(std::move(args))));
        }
        return Error("no such command " + std::string(name));
    }
};

}
