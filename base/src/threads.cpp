/*
 * Runs a job on a new thread with an 8 MiB stack and blocks the caller until it has finished.
 */
#include <base/threads.h>

#include <pthread.h>

namespace vorlane {

Result<void> run_on_large_stack(std::function<void()> work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    auto* boxed = new std::function<void()>(std::move(work));
    int rc = pthread_create(&thread, &attributes, [](void* data) -> void* {
        auto* job = static_cast<std::function<void()>*>(data);
        (*job)();
        delete job;
        return nullptr;
    }, boxed);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // No thread started, so the lambda that normally frees the job never runs.
        delete boxed;
        return Error("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    return {};
}

}
