/*
 * Runs submitted work on detached threads, growing the pool on demand up to a limit and shrinking
 * it towards a core size when idle. Work goes through one queue; delayed work first waits in a map
 * ordered by time, whose own thread passes it to that queue when due. The queue and the thread
 * counters share a mutex that is released while work runs, so work may spawn more work.
 */
#include <base/runtime.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vorlane {

struct AsyncRuntime::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    // hardware_concurrency() may return 0; two is the floor.
    size_t core_threads = std::max(2u, std::thread::hardware_concurrency());
    static constexpr size_t max_threads = 512;

    // The caller must hold the mutex. Counting here, before the thread runs, keeps the limit
    // exact.
    void start_thread()
    {
        ++threads;
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            ++idle;
            // False means 30 seconds passed and the queue is still empty.
            bool woke = wake.wait_for(lock, std::chrono::seconds(30), [this] { return !queue.empty(); });
            --idle;
            if (!woke) {
                // Check and decrement share one lock, so threads timing out together cannot shrink
                // the pool below its core size.
                if (threads > core_threads) {
                    --threads;
                    return;
                }
                continue;
            }
            auto work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            // Must not throw: an exception leaving a thread's function ends the process.
            work();
            lock.lock();
        }
    }
};

AsyncRuntime::AsyncRuntime()
    : m_impl(new Impl)
{
}

AsyncRuntime& AsyncRuntime::instance()
{
    // Never destroyed: tasks still running when the process ends die with it.
    static AsyncRuntime* runtime = new AsyncRuntime;
    return *runtime;
}

void AsyncRuntime::spawn(std::function<void()> work)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->queue.push_back(std::move(work));
    // A woken thread counts as idle until it takes its work, so idle threads are weighed against
    // the whole queue: one idle and two queued starts another. At the limit, work waits its turn.
    if (m_impl->idle < m_impl->queue.size() && m_impl->threads < Impl::max_threads)
        m_impl->start_thread();
    m_impl->wake.notify_one();
}

// Pending delayed starts, ordered by when they are due; its thread only waits
// and hands due work to the pool.
struct DelayedStarts {
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
    bool running = false;

    void add(AsyncRuntime& runtime, std::chrono::steady_clock::time_point at, std::function<void()> work)
    {
        std::lock_guard lock(mutex);
        due.emplace(at, std::move(work));
        if (!running) {
            running = true;
            std::thread([this, &runtime] { run(runtime); }).detach();
        }
        // The new entry may be due before the one the thread is waiting for.
        changed.notify_one();
    }

    void run(AsyncRuntime& runtime)
    {
        std::unique_lock lock(mutex);
        while (true) {
            if (due.empty()) {
                changed.wait(lock);
                continue;
            }
            auto next = due.begin();
            if (next->first > std::chrono::steady_clock::now()) {
                // Whatever ends the wait, the loop looks up the earliest entry again.
                changed.wait_until(lock, next->first);
                continue;
            }
            auto work = std::move(next->second);
            due.erase(next);
            // Released first, so the two mutexes are not held together.
            lock.unlock();
            runtime.spawn(std::move(work));
            lock.lock();
        }
    }
};

// The delay is a minimum; once due, work still needs a free pool thread.
void AsyncRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> work)
{
    if (delay <= std::chrono::milliseconds::zero()) {
        spawn(std::move(work));
        return;
    }
    // Never destroyed, like the runtime itself.
    static auto* delayed = new DelayedStarts;
    delayed->add(*this, std::chrono::steady_clock::now() + delay, std::move(work));
}

// Counts busy and idle pool threads, but not the one for delayed starts.
size_t AsyncRuntime::thread_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->threads;
}

}
