#pragma once

#include <functional>

namespace vorlane {

// The GLib main loop of the main thread is the UI loop: only it touches GTK and
// WebKit objects. post_to_ui is the one way back to it from a worker thread; on
// the main thread itself the work runs inline.
void post_to_ui(std::function<void()> work);

bool is_ui_thread();

}
