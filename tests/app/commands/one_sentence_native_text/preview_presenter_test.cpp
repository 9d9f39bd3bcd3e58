/*
 * Runs the preview presenter against a private X server and checks the result from outside,
 * through window properties and screen pixels read over a second connection. The helper class
 * starts the server, learns its display number and maps a grey parent window, and each test hands
 * that display and window id to the presenter. Pixels are polled because frames arrive on the
 * screen asynchronously, while the list of child windows is read once. The helper must outlive the
 * presenter, since its destructor ends the server.
 */
#include "gpu_test_support.h"

#include <commands/one_sentence_native_text/preview_presenter.h>
#include <csignal>
#include <cstring>
#include <support/test_env.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace vorlane::testing {

using namespace native_text;

namespace {

// An Xvfb of the test's own (its display number chosen by Xvfb) with one
// top-level window standing in for the application window.
class XServer {
public:
    XServer()
    {
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipe_fds[0]);
            // The descriptor survives the exec because pipe() sets no close-on-exec flag, so Xvfb
            // can be told its number as text and write the chosen display to it.
            auto fd = std::to_string(pipe_fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        // The parent closes its own write end before this loop. If Xvfb cannot be started, the
        // child exits, the pipe reaches end of file and the loop ends with an empty number instead
        // of blocking.
        std::string number;
        char character = 0;
        while (::read(pipe_fds[0], &character, 1) == 1 && character != '\n')
            number += character;
        ::close(pipe_fds[0]);
        display = ":" + number;
        connection = xcb_connect(display.c_str(), nullptr);
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        parent = xcb_generate_id(connection);
        uint32_t values[] = { 0x404040 };
        // Placed at (0, 0) without a border, so coordinates inside the parent equal screen
        // coordinates. The tests rely on this when they read root pixels at positions taken from
        // the surface rectangle.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 640, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection, parent);
        // Requests are buffered, so waiting for this reply forces a round trip. Afterwards the
        // server has handled the create and map requests, and another connection can use the
        // window id.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    ~XServer()
    {
        if (connection)
            xcb_disconnect(connection);
        // A failed fork leaves -1, and kill() with -1 would signal every process it may reach. The
        // waitpid call reaps the child so no zombie stays behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // The children of the parent window: (id, name).
    std::vector<std::pair<xcb_window_t, std::string>> children()
    {
        std::vector<std::pair<xcb_window_t, std::string>> out;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
        auto* windows = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
            // The length 256 counts 32-bit units, so up to 1024 bytes of the name are fetched. The
            // value has no terminating zero, hence the explicit length below.
            auto* property = xcb_get_property_reply(connection,
                xcb_get_property(connection, 0, windows[index], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
            out.emplace_back(windows[index],
                std::string(static_cast<const char*>(xcb_get_property_value(property)), xcb_get_property_value_length(property)));
            free(property);
        }
        free(tree);
        return out;
    }

    // Presentation runs on the window system's own time: wait up to 5 s for a pixel to pass.
    template<typename Predicate>
    bool eventually(int x, int y, Predicate predicate)
    {
        for (int attempt = 0; attempt < 250; ++attempt) {
            if (predicate(pixel(x, y)))
                return true;
            ::usleep(20000);
        }
        return false;
    }

    // The screen's pixel at (x, y) as red, green, blue.
    std::array<int, 3> pixel(int x, int y)
    {
        // Reading from the root instead of the parent yields what is on the screen at that point,
        // child windows included. A value of 0x404040 splits into 64, 64, 64.
        auto* image = xcb_get_image_reply(connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0u), nullptr);
        uint32_t value = 0;
        std::memcpy(&value, xcb_get_image_data(image), 4);
        free(image);
        return { int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff) };
    }

    std::string display;
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t parent = 0;

private:
    pid_t m_pid = -1;
};

// Rows follow each other without padding, four bytes per pixel. At width 160, columns 0 to 79 are
// red (220, 30, 10) and 80 to 159 blue (10, 30, 200).
std::vector<uint8_t> two_halves(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgba(width * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            auto* pixel = &rgba[(y * width + x) * 4];
            pixel[0] = x < width / 2 ? 220 : 10;
            pixel[1] = 30;
            pixel[2] = x < width / 2 ? 10 : 200;
            pixel[3] = 255;
        }
    return rgba;
}

}

class NativePreviewPresenterTest : public GpuTest { };

TEST_F(NativePreviewPresenterTest, ShowsFramesInAnInputTransparentChildWindow)
{
    XServer server;
    platform::NativeWindowHandle parent { server.display, server.parent };
    auto created = NativePreviewPresenter::create(parent, { 100, 50, 320, 180 });
    ASSERT_TRUE(created.has_value()) << created.error().message;
    auto presenter = created.release_value();
    auto children = server.children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].second, "vorlane-native-preview-surface");

    // The surface takes no input: its input region is empty.
    auto* shape = xcb_shape_get_rectangles_reply(server.connection, xcb_shape_get_rectangles(server.connection, children[0].first, XCB_SHAPE_SK_INPUT),
        nullptr);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->rectangles_len, 0u);
    free(shape);

    // A 160 × 90 frame stretched over the 320 × 180 window: red left half, blue right half.
    auto frame = two_halves(160, 90);
    for (int round = 0; round < 2; ++round) {
        auto presented = presenter->present(frame, 160, 90, { 100, 50, 320, 180 });
        ASSERT_TRUE(presented.has_value()) << presented.error().message;
    }
    // Bounds leave room for small colour shifts on the way to the screen: red 220 passes above
    // 180, and its blue of 10 stays below 60.
    auto red = [](std::array<int, 3> rgb) { return rgb[0] > 180 && rgb[2] < 60; };
    auto blue = [](std::array<int, 3> rgb) { return rgb[2] > 160 && rgb[0] < 60; };
    auto parent_grey = [](std::array<int, 3> rgb) { return rgb == std::array<int, 3> { 0x40, 0x40, 0x40 }; };
    // The surface covers x 100 to 419 and its halves meet at 260, so 150 falls in the red half and
    // 370 in the blue one.
    EXPECT_TRUE(server.eventually(150, 140, red));
    EXPECT_TRUE(server.eventually(370, 140, blue));
    // Outside the surface the parent shows.
    EXPECT_EQ(server.pixel(50, 20), (std::array<int, 3> { 0x40, 0x40, 0x40 }));

    // Moved and resized: the surface follows, the old place shows the parent again.
    ASSERT_TRUE(presenter->present(frame, 160, 90, { 300, 200, 200, 100 }).has_value());
    // The surface now starts at x 300 and its left half ends at 399, so 320 is red. The point
    // (150, 140) was red before the move and now lies outside.
    EXPECT_TRUE(server.eventually(320, 250, red));
    EXPECT_TRUE(server.eventually(150, 140, parent_grey));
    EXPECT_EQ(presenter->configuration()["width"], 200);
    // The buffer still holds 160 × 90 × 4 = 57600 bytes, but 91 rows would need 58240, so the call
    // is refused.
    EXPECT_EQ(presenter->present(frame, 160, 91, { 300, 200, 200, 100 }).error().message,
        "native preview surface frame has invalid RGBA dimensions");

    // The child list is read without polling, so the window's destruction must have reached the
    // server by the time the reset returns.
    presenter.reset();
    EXPECT_TRUE(server.children().empty());
}

TEST_F(NativePreviewPresenterTest, AWindowMadeBeforeAFailureIsGone)
{
    XServer server;
    // No such parent: nothing is made.
    auto missing = NativePreviewPresenter::create({ server.display, 0x7fffff }, { 0, 0, 64, 64 });
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "CreateWindowExW failed for native preview surface host");
    // No Vulkan driver: the window made first is destroyed with the failure.
    {
        // Pointing the Vulkan loader at a manifest that does not exist leaves it without a driver.
        // The parent is valid this time, so the failure comes only after the child window was
        // made.
        ScopedEnv drivers("VK_ICD_FILENAMES", "/nonexistent/icd.json");
        auto failed = NativePreviewPresenter::create({ server.display, server.parent }, { 0, 0, 64, 64 });
        ASSERT_TRUE(failed.is_error());
        EXPECT_EQ(failed.error().message, "No GPU adapter supports native preview surface");
    }
    EXPECT_TRUE(server.children().empty());
}

}
