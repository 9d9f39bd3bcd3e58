#pragma once

#include <base/result.h>
#include <cstdint>
#include <memory>
#include <string>

// A native window laid over a part of another: borderless, shown, stacked
// above its siblings, taking no input or focus (the page under it keeps
// both), placed in physical pixels of the parent. It is gone with its owner.
// On this platform it is an X11 child window made on an XCB connection of
// its own, so it can be made and moved from any one thread at a time.
namespace vorlane::platform {

// The native window of an application window: the X display and window id.
struct NativeWindowHandle {
    std::string display;
    unsigned long window = 0;
};

class ChildWindow {
public:
    // Fails with the window system's text.
    static Result<std::unique_ptr<ChildWindow>> create(const NativeWindowHandle& parent, const std::string& name, int32_t x, int32_t y,
        uint32_t width, uint32_t height);
    ~ChildWindow();
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;

    // Moves and resizes the window, keeping it shown and on top.
    void place(int32_t x, int32_t y, uint32_t width, uint32_t height);

    // For a GPU surface on it: the xcb_connection_t* and the window id.
    void* display_handle() const { return m_display; }
    unsigned long window_handle() const { return m_window; }

private:
    ChildWindow() = default;
    void* m_display = nullptr;
    unsigned long m_window = 0;
};

}
