// A window for the end-to-end capture tests: shows the test pattern (as its
// background, so the server paints it without our help), prints its window id
// once it is mapped and stays until its standard input closes.
//
//   capture_test_window [--title T] [--class C] [--geometry WxH+X+Y]
//                       [--type normal|dock] [--no-pid | --pid N] [--no-title] [--no-class]
//                       [--legacy-title T] [--compound-title T] [--above]
//                       [--unmapped | --iconic]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pattern.h"

int main(int argc, char** argv) {
    std::string title = "Pattern window";
    std::string klass = "PatternWindow";
    std::string type = "normal";
    unsigned width = 200, height = 150;
    int x = 100, y = 100;
    std::string legacy_title;
    std::string compound_title;
    bool pid = true, has_title = true, has_class = true, mapped = true, iconic = false;
    bool above = false;
    // `--pid` changes only the value stored in _NET_WM_PID, not the process itself. The value is a
    // long because Xlib reads format-32 property data as an array of long.
    long claimed_pid = getpid();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument. If the option is the last one, it exits with status 2,
        // the same status as the other usage errors.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--title") title = next();
        else if (a == "--class") klass = next();
        else if (a == "--type") type = next();
        else if (a == "--geometry") {
            std::string g = next();
            // All four fields are required. For example, "200x150" matches only two and is
            // refused.
            if (std::sscanf(g.c_str(), "%ux%u+%d+%d", &width, &height, &x, &y) != 4) {
                std::fprintf(stderr, "bad geometry %s\n", g.c_str());
                return 2;
            }
        } else if (a == "--no-pid") pid = false;
        else if (a == "--pid") claimed_pid = std::strtol(next().c_str(), nullptr, 10);
        else if (a == "--no-title") has_title = false;
        else if (a == "--no-class") has_class = false;
        else if (a == "--unmapped") mapped = false;
        else if (a == "--iconic") iconic = true;
        else if (a == "--above") above = true;
        else if (a == "--legacy-title") {
            // Only WM_NAME, with the given bytes as Latin-1 text.
            legacy_title = next();
            // Clearing has_title keeps _NET_WM_NAME unset, so WM_NAME is the only title the window
            // has. A later --title does not turn it back on.
            has_title = false;
        }
        else if (a == "--compound-title") {
            // Only WM_NAME, with the given bytes as compound text.
            compound_title = next();
            has_title = false;
        }
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    int screen = DefaultScreen(dpy);
    Window root = RootWindow(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    // The pixel values built below put red in the top byte and blue in the low byte. The colours
    // come out exactly as the pattern only on a visual with these masks.
    if (depth != 24 || visual->red_mask != 0xff0000 || visual->blue_mask != 0xff) {
        std::fprintf(stderr, "needs a 24-bit TrueColor screen\n");
        return 1;
    }

    // The pattern as a pixmap the size of the window.
    std::vector<char> data(static_cast<size_t>(width) * height * 4);
    // With depth 24, a bitmap pad of 32 stores each pixel in 4 bytes, which matches the buffer
    // size. A bytes-per-line of 0 lets Xlib compute the row length.
    XImage* image = XCreateImage(dpy, visual, 24, ZPixmap, 0, data.data(), width, height, 32, 0);
    for (unsigned py = 0; py < height; ++py) {
        for (unsigned px = 0; px < width; ++px) {
            auto c = capture_test::pattern(px, py);
            // For example, pattern(1, 0) gives r 3, g 0 and b 8, so the pixel value is 0x030008.
            XPutPixel(image, static_cast<int>(px), static_cast<int>(py),
                      (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b);
        }
    }
    // The pixmap is exactly the window's size, so the background tile starts at the window's
    // top-left corner and never repeats.
    Pixmap pixmap = XCreatePixmap(dpy, root, width, height, 24);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, width, height);
    // XDestroyImage frees the image's data, but that buffer belongs to the vector, so the pointer
    // is cleared first.
    image->data = nullptr;
    XDestroyImage(image);

    XSetWindowAttributes attrs{};
    attrs.background_pixmap = pixmap;
    // StructureNotifyMask is what delivers the MapNotify that the mapping code below waits for.
    attrs.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(dpy, root, x, y, width, height, 0, 24, InputOutput, visual,
                             CWBackPixmap | CWEventMask, &attrs);

    XSizeHints* hints = XAllocSizeHints();
    // Equal minimum and maximum sizes ask the window manager not to resize the window, so a
    // capture can expect the requested geometry.
    hints->flags = USPosition | USSize | PMinSize | PMaxSize;
    hints->x = x;
    hints->y = y;
    hints->width = hints->min_width = hints->max_width = static_cast<int>(width);
    hints->height = hints->min_height = hints->max_height = static_cast<int>(height);
    XSetWMNormalHints(dpy, w, hints);
    XFree(hints);

    if (has_title) {
        // WM_NAME gets a fixed text that differs from the title, so the title read back shows
        // whether _NET_WM_NAME was used.
        XStoreName(dpy, w, "legacy name");
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                        XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    }
    if (!legacy_title.empty()) {
        XChangeProperty(dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(legacy_title.data()),
                        static_cast<int>(legacy_title.size()));
    }
    // An empty string counts as not given. If both legacy and compound titles are given, this
    // write replaces the Latin-1 WM_NAME.
    if (!compound_title.empty()) {
        XChangeProperty(dpy, w, XA_WM_NAME, XInternAtom(dpy, "COMPOUND_TEXT", False), 8,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(compound_title.data()),
                        static_cast<int>(compound_title.size()));
    }
    if (above) {
        Atom state = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
    }
    if (has_class) {
        XClassHint klass_hint{const_cast<char*>("pattern"), klass.data()};
        XSetClassHint(dpy, w, &klass_hint);
    }
    if (pid) {
        // With format 32 the server reads claimed_pid as one long, which matches its declared
        // type.
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&claimed_pid), 1);
    }
    // Any --type other than "dock" gives a normal window.
    Atom type_atom = XInternAtom(
        dpy, type == "dock" ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_NORMAL", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type_atom), 1);

    // --iconic takes precedence over --unmapped. The MapNotify wait is skipped here, because a
    // window that starts iconic need not ever be mapped.
    if (iconic) {
        // Asks the window manager to keep it minimized from the start.
        XWMHints* wm_hints = XAllocWMHints();
        wm_hints->flags = StateHint;
        wm_hints->initial_state = IconicState;
        XSetWMHints(dpy, w, wm_hints);
        XFree(wm_hints);
        XMapWindow(dpy, w);
    } else if (mapped) {
        XMapRaised(dpy, w);
        XEvent ev;
        // Other events are dropped until the window is actually mapped.
        do {
            XNextEvent(dpy, &ev);
        } while (ev.type != MapNotify);
    }
    // XSync waits until the server has handled every request above. By the time the id is printed,
    // the properties are already set.
    XSync(dpy, False);
    // The id is written as one decimal line, and the reader stops at the newline.
    std::printf("%lu\n", w);
    std::fflush(stdout);

    char buf[64];
    // Blocks until standard input reaches end of file or fails. Closing the display afterwards
    // lets the server destroy the window along with the client's other resources.
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    XCloseDisplay(dpy);
    return 0;
}
