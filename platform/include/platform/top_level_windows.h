#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The desktop's top-level windows, as far as this process can see them: on X11
// the clients the window manager lists (_NET_CLIENT_LIST), or the children of
// the root window when no window manager runs. Without a display there are none.
// One object per thread; it holds its own connection to the display.
namespace vorlane::platform {

struct TopLevelWindow {
    uint32_t id = 0;
    std::optional<uint32_t> process_id; // _NET_WM_PID, when the window states it
    bool visible = false;               // mapped and viewable
    std::string title;                  // UTF-8
};

class TopLevelWindows {
public:
    virtual ~TopLevelWindows() = default;
    // Calls `visit` for each window until it returns false.
    virtual void enumerate(const std::function<bool(const TopLevelWindow&)>& visit) = 0;
    // Asks the window's owner to close it, as its close button would (WM_DELETE_WINDOW).
    virtual void request_close(const TopLevelWindow& window) = 0;
};

std::unique_ptr<TopLevelWindows> open_top_level_windows();

}
