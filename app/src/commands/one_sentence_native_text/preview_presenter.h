#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <memory>
#include <platform/child_window.h>
#include <span>
#include <string>

// The native preview surface of one session: a child window over the main
// window and a GPU device of its own that shows composited frames in it.
// Made on a worker thread by attach/update, then used under the session
// map's lock; destroying it destroys the window and every GPU object.
namespace vorlane::native_text {

struct PresenterRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class NativePreviewPresenter {
public:
    // The window and the GPU objects; the error is the pending reason of the
    // surface ("CreateWindowExW failed for native preview surface host",
    // "Failed to create native preview GPU surface: …", …). Whatever was made
    // before a failure is destroyed at once.
    static Result<std::shared_ptr<NativePreviewPresenter>> create(const platform::NativeWindowHandle& parent, const PresenterRect& rect);
    ~NativePreviewPresenter();

    // Moves the window to `rect` (reconfiguring the surface on a new size),
    // then shows `rgba` (width × height × 4 bytes) stretched over it.
    Result<void> present(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const PresenterRect& rect);

    // What the surface was configured with, for the status.
    Json configuration() const;
    const PresenterRect& rect() const { return m_rect; }

private:
    NativePreviewPresenter() = default;
    struct Gpu;
    Result<void> configure(uint32_t width, uint32_t height, bool initial);

    std::unique_ptr<platform::ChildWindow> m_window;
    std::unique_ptr<Gpu> m_gpu;
    PresenterRect m_rect;
};

}
