#pragma once

#include <base/runtime.h>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work that waits without holding a thread: a command body written as a
// coroutine returns a Task, and every `co_await` inside it lets go of the
// worker thread until the awaited thing is done. Awaiting `sleep_for` parks
// the coroutine on the runtime's timer; awaiting `on_blocking_pool` runs a
// blocking step on another worker and continues there when it returns.
//
//   Task<Result<Json>> body(AppHandle app, CommandArgs args)
//   {
//       auto attempt = on_blocking_pool([&] { return try_once(); });
//       auto first = co_await attempt;
//       if (first.is_error()) {
//           auto pause = sleep_for(std::chrono::seconds(2));
//           co_await pause;
//       }
//       ...
//       co_return reply;
//   }
//
// Coroutine parameters are copied into the coroutine, so take them by value:
// a reference would outlive its caller's frame across a suspension. Await
// named tasks and awaiters (`auto step = make(); auto value = co_await step;`)
// rather than temporaries: this compiler mishandles temporaries that live
// across a suspension point.
namespace vorlane {

template<typename T>
class Task;

namespace task_detail {

// When a task finishes, whoever awaited it continues on the same thread.
struct ResumeAwaiter {
    bool await_ready() const noexcept { return false; }
    template<typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept
    {
        auto next = finished.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept { }
};

// A coroutine nobody awaits: it runs until its end and frees itself.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept { }
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

template<typename T>
Detached drive(Task<T> task, std::function<void(T)> done, std::function<void(std::exception_ptr)> failed)
{
    std::optional<T> value;
    std::exception_ptr error;
    try {
        auto result = co_await task;
        value = std::move(result);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        failed(error);
    else
        done(std::move(*value));
}

}

template<typename T>
class [[nodiscard]] Task {
public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> continuation;

        Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        // Lazy: the body starts when the task is awaited (or started).
        std::suspend_always initial_suspend() noexcept { return {}; }
        task_detail::ResumeAwaiter final_suspend() noexcept { return {}; }
        template<typename Value>
        void return_value(Value&& result)
        {
            value.emplace(std::forward<Value>(result));
        }
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };

    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume()
    {
        auto& promise = m_handle.promise();
        if (promise.error)
            std::rethrow_exception(promise.error);
        return std::move(*promise.value);
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept
        : m_handle(handle)
    {
    }
    std::coroutine_handle<promise_type> m_handle;
};

// Runs the task on the calling thread up to its first suspension; `done` gets
// its result, `failed` an exception it let escape. Either is called exactly
// once, on whichever thread the task finishes on.
template<typename T>
void start_task(Task<T> task, std::function<void(T)> done, std::function<void(std::exception_ptr)> failed)
{
    task_detail::drive<T>(std::move(task), std::move(done), std::move(failed));
}

// Runs the task to its end and waits for it: for callers that are not
// coroutines themselves (tests, synchronous bodies). The wait holds this thread.
template<typename T>
T run_to_end(Task<T> task)
{
    // Shared, so the promise outlives whichever thread sets it.
    auto outcome = std::make_shared<std::promise<T>>();
    auto future = outcome->get_future();
    start_task<T>(
        std::move(task), [outcome](T value) { outcome->set_value(std::move(value)); },
        [outcome](std::exception_ptr error) { outcome->set_exception(error); });
    return future.get();
}

// `co_await sleep_for(d)`: continues on a worker thread once `d` has passed.
struct SleepFor {
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return delay <= std::chrono::milliseconds::zero(); }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        AsyncRuntime::instance().spawn_after(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept { }
};

inline SleepFor sleep_for(std::chrono::milliseconds delay) { return SleepFor { delay }; }

// `co_await on_blocking_pool(work)`: runs the blocking `work` on a worker
// thread and continues there with its result.
template<typename Work>
struct OnBlockingPool {
    using Value = std::invoke_result_t<Work&>;
    Work work;
    std::optional<Value> value;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // Nothing of this awaiter is touched after the coroutine resumes.
        AsyncRuntime::instance().spawn([this, waiting] {
            try {
                value.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            waiting.resume();
        });
    }
    Value await_resume()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template<typename Work>
OnBlockingPool<std::decay_t<Work>> on_blocking_pool(Work&& work)
{
    return OnBlockingPool<std::decay_t<Work>> { std::forward<Work>(work), std::nullopt, nullptr };
}

}
