#pragma once

#include <base/json.h>
#include <string>

namespace vorlane::shell {

// Application-wide events to the page. emit() may be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, Json payload) = 0;
};

}
