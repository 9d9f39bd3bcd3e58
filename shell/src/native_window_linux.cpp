/*
 * Turns a GTK window into a handle holding its display name and X11 window id, and returns an
 * error for a null, unrealized or non-X11 window.
 */
#include <shell/native_window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vorlane::shell {

Result<platform::NativeWindowHandle> native_window_handle(GtkWindow* window)
{
    auto* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk_window)
        return Error("the window is not realized");
    if (!GDK_IS_X11_WINDOW(gdk_window))
        return Error("the window is not an X11 window");
    platform::NativeWindowHandle handle;
    handle.display = gdk_display_get_name(gdk_window_get_display(gdk_window));
    handle.window = gdk_x11_window_get_xid(gdk_window);
    return handle;
}

}
