#include "capture/x11/connection.h"

#include <atomic>
#include <map>
#include <mutex>

namespace capture::x11 {

namespace {

struct State {
    int first_error = 0;
    bool broken = false;
};

// Our open connections; the handlers below look a display up here. Xlib
// calls the error handler on the thread that reads the server's answer, which
// is the thread using that connection.
std::mutex g_mutex;
std::map<::Display*, State> g_connections;
// The handler that was installed before ours: errors of displays that are not
// ours go there, so the rest of the program keeps its own handling.
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<XIOErrorHandler> g_previous_io{nullptr};

// Marks the connection broken; false when the display is not ours.
bool mark_broken(::Display* dpy) {
    std::lock_guard lock(g_mutex);
    auto it = g_connections.find(dpy);
    if (it == g_connections.end()) {
        return false;
    }
    it->second.broken = true;
    return true;
}

int on_error(::Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard lock(g_mutex);
        auto it = g_connections.find(dpy);
        if (it != g_connections.end()) {
            if (it->second.first_error == 0) {
                it->second.first_error = event->error_code;
            }
            return 0;
        }
    }
    XErrorHandler previous = g_previous.load();
    return previous ? previous(dpy, event) : 0;
}

// A lost server: Xlib's own handler would end the process. For our
// connections the handler returns, and so does the exit handler Xlib calls
// next; the connection then answers every call with a failure.
int on_io_error(::Display* dpy) {
    if (mark_broken(dpy)) {
        return 0;
    }
    XIOErrorHandler previous = g_previous_io.load();
    return previous ? previous(dpy) : 0;
}

void on_io_exit(::Display* dpy, void*) { mark_broken(dpy); }

// (Re)installs our handlers in front of whatever is installed now, so that
// handlers set later by a toolkit do not see our connections' errors.
void install_error_handlers() {
    static std::mutex install_mutex;
    std::lock_guard lock(install_mutex);
    XErrorHandler previous = XSetErrorHandler(on_error);
    if (previous != on_error) {
        g_previous.store(previous);
    }
    XIOErrorHandler previous_io = XSetIOErrorHandler(on_io_error);
    if (previous_io != on_io_error) {
        g_previous_io.store(previous_io);
    }
}

}  // namespace

std::unique_ptr<Connection> Connection::open() {
    install_error_handlers();
    ::Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        return nullptr;
    }
    {
        std::lock_guard lock(g_mutex);
        g_connections[dpy] = State{};
    }
    XSetIOErrorExitHandler(dpy, on_io_exit, nullptr);
    return std::unique_ptr<Connection>(new Connection(dpy));
}

Connection::~Connection() {
    // Collect the answers to everything sent while the errors still come to
    // us; closing sends nothing that can fail. The display leaves the table
    // before its memory is freed, so a display opened meanwhile at the same
    // address is never mistaken for this one.
    sync();
    {
        std::lock_guard lock(g_mutex);
        g_connections.erase(dpy_);
    }
    XCloseDisplay(dpy_);
}

int Connection::take_error() {
    std::lock_guard lock(g_mutex);
    State& s = g_connections[dpy_];
    if (s.broken) {
        return -1;
    }
    int code = s.first_error;
    s.first_error = 0;
    return code;
}

int Connection::sync() {
    if (!broken()) {
        XSync(dpy_, False);
    }
    return take_error();
}

bool Connection::broken() const {
    std::lock_guard lock(g_mutex);
    return g_connections[dpy_].broken;
}

}  // namespace capture::x11
