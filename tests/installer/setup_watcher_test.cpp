/*
 * Checks which window the installer's watcher closes, using a fake window list instead of a
 * display. Each window goes to close_completed_window, which asks that same list to close a match
 * and returns false to end the walk. The ids recorded by the list and the state's found flag show
 * the outcome. The other tests cover the title limit and the watcher's end.
 */
#include <gtest/gtest.h>
#include <lib/setup_run.h>
#include <vector>

using namespace vorlane;
using namespace vorlane::installer;

namespace {

class RecordingWindows final : public platform::TopLevelWindows {
public:
    std::vector<platform::TopLevelWindow> windows;
    std::vector<uint32_t> closed;

    void enumerate(const std::function<bool(const platform::TopLevelWindow&)>& visit) override
    {
        for (auto& window : windows) {
            if (!visit(window))
                return;
        }
    }
    void request_close(const platform::TopLevelWindow& window) override { closed.push_back(window.id); }
};

}

TEST(SetupWatcher, ClosesOnlyTheSetupsVisibleCompletedWindow)
{
    std::string long_prefix(255, 'x');
    struct Case {
        const char* name;
        platform::TopLevelWindow window;
        bool closed;
    };
    // The setup's process id is 42, as in the WatcherState below. In the last case 255 x's use up
    // the title limit, so Completed would start at unit 256 and does not count.
    std::vector<Case> cases = {
        { "the final window", { 1, 42, true, "Setup: Completed" }, true },
        { "the word anywhere", { 2, 42, true, "Completed setup of 沃岚AI" }, true },
        { "lower case", { 3, 42, true, "Setup: completed" }, false },
        { "another process", { 4, 7, true, "Setup: Completed" }, false },
        { "no process stated", { 5, std::nullopt, true, "Setup: Completed" }, false },
        { "hidden", { 6, 42, false, "Setup: Completed" }, false },
        { "untitled", { 7, 42, true, "" }, false },
        { "beyond what the title buffer holds", { 8, 42, true, long_prefix + "Completed" }, false },
    };
    for (auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        RecordingWindows windows;
        // Window 99 matches in every case, so a refused entry must let the walk go on to it. That
        // tells a refusal apart from a walk that ended early.
        windows.windows = { entry.window, { 99, 42, true, "Setup: Completed" } };
        WatcherState state { 42, false, &windows };
        windows.enumerate([&](const platform::TopLevelWindow& window) { return close_completed_window(window, state); });
        // The walk stops at the first window it closes.
        EXPECT_EQ(windows.closed, std::vector<uint32_t> { entry.closed ? entry.window.id : 99u });
        EXPECT_TRUE(state.found);
    }
}

TEST(SetupWatcher, TitlesAreCutAt255Utf16Units)
{
    EXPECT_EQ(bounded_window_title("Setup: Completed"), "Setup: Completed");
    EXPECT_EQ(bounded_window_title(std::string(300, 'a')), std::string(255, 'a'));
    // A character outside the basic plane takes two units and is not split.
    std::string emoji = "\xF0\x9F\x98\x80";
    // 254 + 2 = 256 units is one too many, so the whole character goes; 253 + 2 = 255 just fits
    // and the b is dropped.
    EXPECT_EQ(bounded_window_title(std::string(254, 'a') + emoji), std::string(254, 'a'));
    EXPECT_EQ(bounded_window_title(std::string(253, 'a') + emoji + "b"), std::string(253, 'a') + emoji);
}

TEST(SetupWatcher, StopsWhenTheSetupHasEnded)
{
    // Without a display there are no windows: the flag alone ends the watcher.
    std::atomic<bool> finished { true };
    auto started = std::chrono::steady_clock::now();
    watch_setup_windows(finished, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}
