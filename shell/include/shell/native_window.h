#pragma once

#include <base/result.h>
#include <platform/child_window.h>

typedef struct _GtkWindow GtkWindow;

namespace vorlane::shell {

// The native window behind an application window, for child surfaces laid
// over it. UI thread only; fails while the window is not realized or when
// it is not an X11 window.
Result<platform::NativeWindowHandle> native_window_handle(GtkWindow* window);

}
