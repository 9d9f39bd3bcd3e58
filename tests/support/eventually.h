#pragma once

#include <chrono>
#include <thread>

namespace vorlane::testing {

// How long a test waits for another thread or process before it gives up.
// It is no speed check: it only ends a wait that would otherwise never end,
// and is generous because a busy machine (a build beside the tests) can hold
// a step that usually takes milliseconds up for many seconds. It stays well
// inside the per-test time-out of the suite (300 s), so a failure still says
// what was awaited.
inline constexpr std::chrono::seconds patience { 120 };

// Polls `ready` until it holds; false when it still does not after `limit`.
template<typename Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds limit = patience, std::chrono::milliseconds poll = std::chrono::milliseconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ready();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}
