#include <platform/top_level_windows.h>

#include <base/strings.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace vorlane::platform {

namespace {

class NoWindows final : public TopLevelWindows {
public:
    void enumerate(const std::function<bool(const TopLevelWindow&)>&) override { }
    void request_close(const TopLevelWindow&) override { }
};

// XCB rather than Xlib: every request reports its own error, so a window that
// vanishes during a walk costs one failed reply instead of a process-wide
// error handler (which would also be the toolkit's).
class X11Windows final : public TopLevelWindows {
public:
    X11Windows(xcb_connection_t* connection, xcb_window_t root)
        : m_connection(connection)
        , m_root(root)
    {
        m_client_list = atom("_NET_CLIENT_LIST");
        m_pid = atom("_NET_WM_PID");
        m_name = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
    }
    ~X11Windows() override { xcb_disconnect(m_connection); }

    void enumerate(const std::function<bool(const TopLevelWindow&)>& visit) override
    {
        for (auto id : windows()) {
            TopLevelWindow window;
            window.id = id;
            auto attributes = xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr);
            if (!attributes)
                continue;
            window.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            auto pid = property(id, m_pid, XCB_ATOM_CARDINAL);
            if (pid.size() >= 4) {
                uint32_t value = 0;
                std::memcpy(&value, pid.data(), 4);
                window.process_id = value;
            }
            auto title = property(id, m_name, m_utf8);
            if (title.empty())
                title = property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            window.title = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(title.data()), title.size()));
            if (!visit(window))
                return;
        }
    }

    void request_close(const TopLevelWindow& window) override
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window.id;
        event.type = m_protocols;
        event.data.data32[0] = m_delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // A round trip, so the request has reached the server before this
        // connection may be closed.
        auto cookie = xcb_send_event_checked(m_connection, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        std::free(xcb_request_check(m_connection, cookie));
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply)
            return XCB_ATOM_NONE;
        auto value = reply->atom;
        std::free(reply);
        return value;
    }

    std::vector<uint8_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        std::vector<uint8_t> bytes;
        if (name == XCB_ATOM_NONE)
            return bytes;
        // Titles are short; 64 KiB of property is more than any caller reads.
        auto reply = xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 16384), nullptr);
        if (!reply)
            return bytes;
        if (reply->type == type) {
            auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply));
            bytes.assign(data, data + xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return bytes;
    }

    std::vector<xcb_window_t> windows()
    {
        std::vector<xcb_window_t> list;
        auto clients = property(m_root, m_client_list, XCB_ATOM_WINDOW);
        if (!clients.empty()) {
            list.resize(clients.size() / 4);
            std::memcpy(list.data(), clients.data(), list.size() * 4);
            return list;
        }
        auto tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return list;
        auto* children = xcb_query_tree_children(tree);
        list.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
        return list;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_atom_t m_client_list = XCB_ATOM_NONE;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_name = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
};

}

std::unique_ptr<TopLevelWindows> open_top_level_windows()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::make_unique<NoWindows>();
    int screen_number = 0;
    auto* connection = xcb_connect(display, &screen_number);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return std::make_unique<NoWindows>();
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && iterator.rem; ++i)
        xcb_screen_next(&iterator);
    if (!iterator.rem) {
        xcb_disconnect(connection);
        return std::make_unique<NoWindows>();
    }
    return std::make_unique<X11Windows>(connection, iterator.data->root);
}

}
