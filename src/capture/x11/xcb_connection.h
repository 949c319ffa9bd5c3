// A private XCB connection for the capture operations that worker threads
// run. Every request is answered on its own: its reply, or its X error, comes
// back to the caller of that request. Nothing passes through Xlib's error
// handler, which is one for the whole process and which the GTK program swaps
// on its main thread while it traps its own errors; a lost server only makes
// the calls fail.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace capture::x11 {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};

// The answer to one request: the reply, or why there is none. `error` is the
// X error code the server sent for this request, or -1 when the connection
// is lost; 0 with a reply.
template <class Reply>
struct Answer {
    std::unique_ptr<Reply, FreeReply> reply;
    int error = 0;

    explicit operator bool() const { return reply != nullptr; }
    Reply* operator->() const { return reply.get(); }
    Reply& operator*() const { return *reply; }
};

// Waits for the reply to `cookie` with the request's own error out-parameter.
template <class Reply, class Cookie>
Answer<Reply> answer(xcb_connection_t* conn,
                     Reply* (*get_reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                     Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Answer<Reply> out;
    out.reply.reset(get_reply(conn, cookie, &error));
    if (error) {
        out.error = error->error_code;
        std::free(error);
        out.reply.reset();
    } else if (!out.reply) {
        out.error = -1;
    }
    return out;
}

class XcbConnection {
public:
    // The display named by $DISPLAY; null when it cannot be opened.
    static std::unique_ptr<XcbConnection> open();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return conn_; }
    // The root window of the display's default screen.
    xcb_window_t root() const { return root_; }

    // True once the connection to the server is lost.
    bool broken() const { return xcb_connection_has_error(conn_) != 0; }

private:
    XcbConnection(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {}
    xcb_connection_t* conn_;
    xcb_window_t root_;
};

}  // namespace capture::x11
