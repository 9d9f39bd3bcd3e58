/*
 * Passes jobs to the thread running GLib's default main context, and tells whether the caller owns
 * that context.
 */
#include <base/ui_loop.h>

#include <glib.h>

namespace vorlane {

namespace {

gboolean run_posted(gpointer data)
{
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data)
{
    // GLib calls this once the job's source is done with.
    delete static_cast<std::function<void()>*>(data);
}

}

void post_to_ui(std::function<void()> work)
{
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, boxed, destroy_posted);
}

bool is_ui_thread()
{
    return g_main_context_is_owner(g_main_context_default());
}

}
