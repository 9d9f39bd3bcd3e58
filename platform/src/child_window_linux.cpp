/*
 * Shows a black, click-through X11 window inside a parent window given by its id, over an xcb
 * connection that belongs to the one object. Creation opens the connection, makes and maps the
 * window, and hands both to the object; placing it sends one request on that connection, and
 * destruction releases window and connection in that order. Requests whose failure must reach the
 * caller are sent in their checked form and waited for.
 */
#include <platform/child_window.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace vorlane::platform {

static xcb_connection_t* connection_of(void* handle) { return static_cast<xcb_connection_t*>(handle); }

// X11 window sides and positions are 16-bit.
static uint16_t x_side(uint32_t side) { return static_cast<uint16_t>(std::clamp<uint32_t>(side, 1, 32767)); }
// Out-of-range values are pinned, not wrapped: 40000 becomes 32767, where a bare cast to 16 bits
// would give -25536.
static int16_t x_position(int32_t value) { return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767)); }

// Takes over the error and frees it, so the pointer must be non-null and must not be used
// afterwards.
static std::string x_error_text(xcb_generic_error_t* error)
{
    auto text = fmt::format("X error {} (request {}.{})", error->error_code, error->major_code, error->minor_code);
    std::free(error);
    return text;
}

// Errors come back per request on this connection: nothing reaches the
// process-wide Xlib error handler that GTK installed for its own.
Result<std::unique_ptr<ChildWindow>> ChildWindow::create(const NativeWindowHandle& parent, const std::string& name, int32_t x, int32_t y,
    uint32_t width, uint32_t height)
{
    if (parent.window == 0)
        return Error("no parent window");
    // A null name makes xcb take the display from DISPLAY.
    auto* connection = xcb_connect(parent.display.empty() ? nullptr : parent.display.c_str(), nullptr);
    // A failed xcb_connect still returns an object that holds the error, and it has to be released
    // with xcb_disconnect too.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return Error(fmt::format("cannot open the X display {}", parent.display));
    }
    // Each failure below leaves through here, so the connection is closed before the error is
    // returned.
    auto fail = [&](std::string text) -> Result<std::unique_ptr<ChildWindow>> {
        xcb_disconnect(connection);
        return Error(std::move(text));
    };
    auto* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present)
        return fail("the X server has no SHAPE extension");

    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto window = xcb_generate_id(connection);
    // The values stand in the order of the mask bits: background, border, event mask. The zero
    // mask asks for no events.
    uint32_t values[] = { screen->black_pixel, 0, 0 };
    auto created = xcb_create_window_checked(connection, XCB_COPY_FROM_PARENT, window, static_cast<xcb_window_t>(parent.window), x_position(x),
        x_position(y), x_side(width), x_side(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK, values);
    // Waits for the server's answer, so a parent id that no longer exists is reported here.
    if (auto* error = xcb_request_check(connection, created))
        return fail("cannot create the window: " + x_error_text(error));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<uint32_t>(name.size()),
        name.data());
    // An empty input region: clicks, wheels and focus go to the page beneath.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
    uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    auto mapped = xcb_map_window_checked(connection, window);
    if (auto* error = xcb_request_check(connection, mapped)) {
        xcb_destroy_window(connection, window);
        return fail("cannot show the window: " + x_error_text(error));
    }
    xcb_flush(connection);
    std::unique_ptr<ChildWindow> child(new ChildWindow());
    child->m_display = connection;
    child->m_window = window;
    return child;
}

ChildWindow::~ChildWindow()
{
    if (!m_display)
        return;
    auto* connection = connection_of(m_display);
    if (m_window)
        xcb_destroy_window(connection, static_cast<xcb_window_t>(m_window));
    // The destroy has reached the server before the connection goes.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

void ChildWindow::place(int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    auto* connection = connection_of(m_display);
    // Configure values are 32-bit and follow the order of the mask bits. Positions are widened
    // through int32_t to keep their sign: -5 is sent as 0xFFFFFFFB.
    uint32_t values[] = { static_cast<uint32_t>(static_cast<int32_t>(x_position(x))), static_cast<uint32_t>(static_cast<int32_t>(x_position(y))),
        x_side(width), x_side(height), XCB_STACK_MODE_ABOVE };
    xcb_configure_window(connection, static_cast<xcb_window_t>(m_window),
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(connection);
}

}
