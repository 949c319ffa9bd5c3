// Time to list the windows on a desktop with many of them: the window list
// that every capture and the guide read. Run on an X server, for instance
// inside tests/e2e/harness.sh:
//
//   tests/e2e/harness.sh -- build/bench/window_list_bench [WINDOWS] [CLIENTS] [RUNS]
//
// Opens WINDOWS titled, typed, mapped windows (default 200) spread over
// CLIENTS connections of this process (default 20; each window also names
// its process in _NET_WM_PID, as toolkits do), then lists all windows
// and the on-screen ones RUNS times each (default 101) and prints the median
// and the fastest time of each, and how many windows each list held.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/x11/x11_platform.h"

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_NONE;
    std::free(r);
    return atom;
}

void open_windows(xcb_connection_t* c, int count, int first) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t net_name = intern(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t type = intern(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normal = intern(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    const xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    const std::string klass("bench\0Bench\0", 12);
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root,
                          static_cast<std::int16_t>((n * 37) % 1800),
                          static_cast<std::int16_t>((n * 53) % 1000), 80, 60, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string title = "Bench window " + std::to_string(n);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_name, utf8, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(klass.size()), klass.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, type, XCB_ATOM_ATOM, 32, 1, &normal);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, w);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Timing {
    double median_ms = 0, fastest_ms = 0;
    std::size_t listed = 0;
};

Timing measure(capture::x11::X11Platform& platform, std::uint32_t options, int runs) {
    std::vector<double> ms;
    Timing t;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto list = platform.window_list(options);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               start)
                         .count());
        if (!list) {
            std::fprintf(stderr, "window list failed: %s\n", list.error().c_str());
            std::exit(1);
        }
        t.listed = list->size();
    }
    std::sort(ms.begin(), ms.end());
    t.median_ms = ms[ms.size() / 2];
    t.fastest_ms = ms.front();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int windows = argc > 1 ? std::atoi(argv[1]) : 200;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 20;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 101;
    if (windows < 0 || clients < 1 || runs < 1) {
        std::fprintf(stderr, "usage: window_list_bench [WINDOWS] [CLIENTS] [RUNS]\n");
        return 2;
    }
    std::vector<xcb_connection_t*> conns;
    for (int i = 0; i < clients; ++i) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "no X display\n");
            return 1;
        }
        const int first = windows * i / clients;
        open_windows(c, windows * (i + 1) / clients - first, first);
        conns.push_back(c);
    }
    // Let a window manager take the windows up before the clock runs.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    capture::x11::X11Platform platform;
    const Timing all = measure(platform, capture::kAllWindows, runs);
    const Timing shown = measure(platform, capture::kOnScreenWindows, runs);
    std::printf("%d windows of %d clients, %d runs each\n", windows, clients, runs);
    std::printf("all windows:       median %.3f ms, fastest %.3f ms, %zu listed\n", all.median_ms,
                all.fastest_ms, all.listed);
    std::printf("on-screen windows: median %.3f ms, fastest %.3f ms, %zu listed\n",
                shown.median_ms, shown.fastest_ms, shown.listed);
    for (xcb_connection_t* c : conns) xcb_disconnect(c);
    return 0;
}
