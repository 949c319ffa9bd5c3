// An Xlib connection to the X server whose failures never end the process:
// X errors of its requests are collected instead of reported by Xlib's
// default handler, and a lost server only marks the connection broken. It
// serves the capture tool, a process of its own whose only X11 client this
// is. Xlib's error handler is one for the whole process, so inside the GTK
// program, where the toolkit swaps it, the capture operations use
// XcbConnection (xcb_connection.h) instead.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace capture::x11 {

class Connection {
public:
    // The display named by $DISPLAY; null when it cannot be opened.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ::Display* get() const { return dpy_; }
    ::Window root() const { return DefaultRootWindow(dpy_); }

    // Waits until the server has handled every request sent so far. Returns
    // the first X error code raised since the previous call (0 when none) and
    // forgets it; a broken connection reports -1.
    int sync();

    // The first X error code raised since the previous `sync` or `take_error`,
    // without waiting; 0 when none. Also forgets it.
    int take_error();

    // True once the connection to the server is lost.
    bool broken() const;

private:
    explicit Connection(::Display* dpy) : dpy_(dpy) {}
    friend struct ConnectionAccess;
    ::Display* dpy_;
};

}  // namespace capture::x11
