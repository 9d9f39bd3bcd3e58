#pragma once

#include <atomic>
#include <shell/events.h>

namespace vorlane {

// Start-up builds the command handle before the window exists; events go to
// the shell once it is attached (before the page can listen to anything).
class ForwardingEventSink final : public shell::EventSink {
public:
    void attach(shell::EventSink* target) { m_target.store(target); }
    void emit(const std::string& event, Json payload) override
    {
        if (auto* target = m_target.load())
            target->emit(event, std::move(payload));
    }

private:
    std::atomic<shell::EventSink*> m_target { nullptr };
};

}
