#include <base/runtime.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorlane {

struct AsyncRuntime::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t core_threads = std::max(2u, std::thread::hardware_concurrency());
    static constexpr size_t max_threads = 512;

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
            bool woke = wake.wait_for(lock, std::chrono::seconds(30), [this] { return !queue.empty(); });
            --idle;
            if (!woke) {
                if (threads > core_threads) {
                    --threads;
                    return;
                }
                continue;
            }
            auto work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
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
    if (m_impl->idle < m_impl->queue.size() && m_impl->threads < Impl::max_threads)
        m_impl->start_thread();
    m_impl->wake.notify_one();
}

size_t AsyncRuntime::thread_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->threads;
}

}
