#pragma once

#include <chrono>
#include <functional>

namespace vorlane {

// The process-wide async runtime: created on first use, lives until the process
// ends. Command bodies block on child processes and network calls, so the pool
// grows a thread whenever all of its threads are busy (the blocking pool) and
// shrinks back to its core size when threads stay idle.
class AsyncRuntime {
public:
    static AsyncRuntime& instance();

    // Starts `work` on a worker thread and lets go of it: nothing waits for it.
    void spawn(std::function<void()> work);

    // Starts `work` on a worker thread once `delay` has passed. No worker is
    // held while the delay runs: one timer thread keeps every pending start.
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> work);

    size_t thread_count() const;

private:
    AsyncRuntime();
    struct Impl;
    Impl* m_impl;
};

// Runs `work` on the blocking pool of the runtime and waits for its result.
template<typename Work>
auto run_blocking(Work&& work) -> decltype(work());

}

#include <future>

namespace vorlane {

template<typename Work>
auto run_blocking(Work&& work) -> decltype(work())
{
    using ResultType = decltype(work());
    auto task = std::make_shared<std::packaged_task<ResultType()>>(std::forward<Work>(work));
    auto future = task->get_future();
    AsyncRuntime::instance().spawn([task] { (*task)(); });
    return future.get();
}

}
