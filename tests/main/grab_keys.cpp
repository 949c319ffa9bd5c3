// A stand-in for another program that holds global hotkeys.
//
//   grab_keys hold KEY...   grabs the keys on the root window, prints "ready"
//                           and keeps the grabs until stdin closes
//   grab_keys probe KEY...  prints "KEY taken" or "KEY free" for each key:
//                           taken when another client holds it
// A KEY is a key symbol ("2", "Escape"), optionally after "ctrl+shift+".
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int last_error = 0;

int on_error(Display*, XErrorEvent* e) {
    last_error = e->error_code;
    return 0;
}

struct Key {
    KeyCode code = 0;
    unsigned modifiers = 0;
};

Key parse(Display* dpy, std::string text) {
    Key key;
    const std::string prefix = "ctrl+shift+";
    if (text.rfind(prefix, 0) == 0) {
        key.modifiers = ControlMask | ShiftMask;
        text = text.substr(prefix.size());
    }
    key.code = XKeysymToKeycode(dpy, XStringToKeysym(text.c_str()));
    return key;
}

// Grabs the key and tells whether the server refused it (BadAccess: another
// client holds it).
bool grab(Display* dpy, const Key& key) {
    if (key.code == 0) return false;
    last_error = 0;
    XGrabKey(dpy, key.code, key.modifiers, DefaultRootWindow(dpy), True, GrabModeAsync,
             GrabModeAsync);
    XSync(dpy, False);
    return last_error == 0;
}

void ungrab(Display* dpy, const Key& key) {
    XUngrabKey(dpy, key.code, key.modifiers, DefaultRootWindow(dpy));
    XSync(dpy, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "hold") != 0 && std::strcmp(argv[1], "probe") != 0)) {
        std::fprintf(stderr, "usage: grab_keys hold|probe KEY...\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "grab_keys: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(on_error);
    const bool hold = std::strcmp(argv[1], "hold") == 0;
    for (int i = 2; i < argc; ++i) {
        const Key key = parse(dpy, argv[i]);
        if (key.code == 0) {
            std::fprintf(stderr, "grab_keys: unknown key %s\n", argv[i]);
            return 2;
        }
        const bool got = grab(dpy, key);
        if (hold) {
            if (!got) {
                std::fprintf(stderr, "grab_keys: %s is held by another client\n", argv[i]);
                return 1;
            }
        } else {
            std::printf("%s %s\n", argv[i], got ? "free" : "taken");
            if (got) ungrab(dpy, key);
        }
    }
    if (hold) {
        std::printf("ready\n");
        std::fflush(stdout);
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
