/*
 * Exercises coroutine tasks and the runtime that resumes them. Small coroutines sleep, run a step
 * on the blocking pool or await each other; the tests either drive one with run_to_end, which
 * returns its value or rethrows its exception, or start many with callbacks and poll until a
 * counter is full.
 */
#include <atomic>
#include <base/runtime.h>
#include <base/task.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <support/eventually.h>
#include <thread>

using namespace vorlane;
using namespace std::chrono_literals;

namespace {

Task<int> sleep_then(int value, std::chrono::milliseconds delay)
{
    auto pause = sleep_for(delay);
    co_await pause;
    co_return value;
}

Task<std::string> blocking_then_nested(std::string text)
{
    // The lambda may refer to text because the parameter lives in the coroutine's frame, which
    // stays suspended here until the step is done.
    auto step = on_blocking_pool([&] { return text + "+pool"; });
    auto first = co_await step;
    auto nested = sleep_then(7, 1ms);
    auto number = co_await nested;
    co_return first + "+" + std::to_string(number);
}

Task<int> throws_on_pool()
{
    auto step = on_blocking_pool([]() -> int { throw std::runtime_error("step failed"); });
    auto value = co_await step;
    co_return value;
}

}

// Sleeping coroutines wait on the runtime's timer, not on worker threads: a
// crowd of them started at once takes no worker until they are due.
TEST(Task, SleepersHoldNoWorkerThread)
{
    auto& runtime = AsyncRuntime::instance();
    auto before = runtime.thread_count();
    constexpr int sleepers = 200;
    std::atomic<int> finished = 0;
    std::atomic<int> sum = 0;
    for (int i = 0; i < sleepers; ++i) {
        start_task<int>(
            sleep_then(i, 1500ms), [&](int value) {
                // The sum is added before the count goes up, so once finished reads 200 the sum is
                // complete: 0 + 1 + ... + 199 = 19900.
                sum += value;
                ++finished;
            },
            [](std::exception_ptr) { FAIL() << "a sleeper failed"; });
    }
    // This must run while the sleepers still wait; the 1500 ms delay leaves time to start all of
    // them first.
    EXPECT_EQ(runtime.thread_count(), before);
    vorlane::testing::eventually([&] { return finished == sleepers; });
    EXPECT_EQ(finished.load(), sleepers);
    EXPECT_EQ(sum.load(), sleepers * (sleepers - 1) / 2);
}

TEST(Task, BlockingStepsNestedTasksAndFailures)
{
    EXPECT_EQ(run_to_end(blocking_then_nested("start")), "start+pool+7");
    EXPECT_EQ(run_to_end(sleep_then(3, 0ms)), 3);
    try {
        run_to_end(throws_on_pool());
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "step failed");
    }
    // A task that is never started frees its frame.
    { auto unused = sleep_then(1, 1ms); }
}

TEST(AsyncRuntime, DelayedStartsRunInDueOrder)
{
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> done = 0;
    // Started as 3, 1, 2 but due after 300, 100 and 200 ms, so start order and due order differ.
    for (int i : { 3, 1, 2 }) {
        AsyncRuntime::instance().spawn_after(std::chrono::milliseconds(100 * i), [&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            ++done;
        });
    }
    vorlane::testing::eventually([&] { return done == 3; });
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}
