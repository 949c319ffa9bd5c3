#include "capture/x11/xcb_connection.h"

namespace capture::x11 {

std::unique_ptr<XcbConnection> XcbConnection::open() {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    // xcb_connect never returns null; a failed connection reports an error
    // and must still be disconnected.
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; it.rem > 0 && i < screen_number; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem <= 0) {
        xcb_disconnect(conn);
        return nullptr;
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(conn, it.data->root));
}

XcbConnection::~XcbConnection() { xcb_disconnect(conn_); }

}  // namespace capture::x11
