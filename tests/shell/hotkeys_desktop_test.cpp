// Global hotkeys while the keyboard changes under them, against a real X
// server: another input device types (the server then hands the core
// keyboard that device's key map and tells every client the map changed), or
// a key moves to another keycode. Runs inside tests/e2e/harness.sh, in an X
// server of its own.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk_shell.h"
#include "support/main_loop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool

namespace {

using test_support::wait_for;
using test_support::xdotool;
using namespace std::chrono_literals;
using H = app::Hotkey;

const H kOne{H::Control | H::Shift, "1"};
const H kTwo{H::Control | H::Shift, "2"};
const H kThree{H::Control | H::Shift, "3"};

// Two keyboards of the core keyboard that a test can type on: the server's
// XTEST keyboard, and the keyboard the X server itself brought (Xvfb's),
// which takes synthetic keys through the XInput device request. Each switch
// from one to the other makes the server hand the core keyboard the other
// device's key map, and every client hears of a new keyboard.
class Keyboards {
public:
    Keyboards() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboards() {
        if (!display_) return;
        if (device_) XCloseDevice(display_, device_);
        XCloseDisplay(display_);
    }
    Keyboards(const Keyboards&) = delete;
    Keyboards& operator=(const Keyboards&) = delete;

    // The server's own keyboard, opened; an error text when there is none.
    std::string open() {
        if (!display_) return "no display";
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
            return "no XInput";
        }
        int major = 2;
        int minor = 0;
        if (XIQueryVersion(display_, &major, &minor) != Success) return "no XInput 2";
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        int core = -1;
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XIMasterKeyboard && core < 0) core = devices[i].deviceid;
        }
        int own = -1;
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& d = devices[i];
            if (d.use == XISlaveKeyboard && d.attachment == core &&
                std::strstr(d.name, "XTEST") == nullptr) {
                own = d.deviceid;
            }
        }
        XIFreeDeviceInfo(devices);
        if (own < 0) return "the server has no keyboard of its own";
        device_ = XOpenDevice(display_, static_cast<XID>(own));
        return device_ ? "" : "the server's keyboard cannot be opened";
    }

    // Presses the keys in order and releases them in reverse, on the server's
    // own keyboard or on the XTEST keyboard. The server holds back the last
    // key's press by `delay_ms` (this connection sleeps meanwhile, others go
    // on), so that it comes while clients are still taking in a new keyboard.
    void chord(bool own_keyboard, const std::vector<KeySym>& keys, unsigned delay_ms) {
        auto send = [&](KeySym sym, bool press, unsigned delay) {
            const unsigned code = XKeysymToKeycode(display_, sym);
            if (own_keyboard) {
                XTestFakeDeviceKeyEvent(display_, device_, code, press, nullptr, 0, delay);
            } else {
                XTestFakeKeyEvent(display_, code, press, delay);
            }
        };
        for (std::size_t i = 0; i < keys.size(); ++i) {
            send(keys[i], true, i + 1 == keys.size() ? delay_ms : 0);
        }
        for (std::size_t i = keys.size(); i-- > 0;) send(keys[i], false, 0);
        XFlush(display_);
    }

    Display* display() const { return display_; }

private:
    Display* display_;
    XDevice* device_ = nullptr;
};

// Another client's connection to the server.
using Connection = std::unique_ptr<Display, decltype(&XCloseDisplay)>;
Connection connect() { return Connection(XOpenDisplay(nullptr), &XCloseDisplay); }

// Lets the main loop run for a while (only where nothing can be waited for).
void settle(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    (void)wait_for([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

// Whether a client could grab the key with exactly these modifiers now (it
// lets go at once): false while another client holds it.
bool grabbable(Display* display, unsigned keycode, unsigned modifiers) {
    static bool refused = false;
    refused = false;
    XSync(display, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    const Window root = DefaultRootWindow(display);
    XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!refused) XUngrabKey(display, keycode, modifiers, root);
    XSync(display, False);
    return !refused;
}

// The keyboard map as another program may change it; put back as it was at
// the end.
class KeyMap {
public:
    explicit KeyMap(Display* display) : display_(display) {
        XDisplayKeycodes(display_, &min_, &max_);
        KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_),
                                           max_ - min_ + 1, &per_);
        saved_.assign(syms, syms + (max_ - min_ + 1) * per_);
        XFree(syms);
    }
    ~KeyMap() {
        XChangeKeyboardMapping(display_, min_, per_, saved_.data(), max_ - min_ + 1);
        XSync(display_, False);
    }
    KeyMap(const KeyMap&) = delete;
    KeyMap& operator=(const KeyMap&) = delete;

    // Keycodes that make nothing, from the top.
    std::vector<unsigned> unused() const {
        std::vector<unsigned> codes;
        for (int code = max_; code >= min_; --code) {
            bool empty = true;
            for (int i = 0; i < per_; ++i) empty = empty && sym(code, i) == NoSymbol;
            if (empty) codes.push_back(static_cast<unsigned>(code));
        }
        return codes;
    }
    // Gives `keycode` these symbols (levels in order), or none.
    void set(unsigned keycode, std::vector<KeySym> syms) {
        syms.resize(static_cast<std::size_t>(per_), NoSymbol);
        XChangeKeyboardMapping(display_, static_cast<int>(keycode), per_, syms.data(), 1);
        XSync(display_, False);
    }

private:
    KeySym sym(int code, int level) const { return saved_[(code - min_) * per_ + level]; }

    Display* display_;
    int min_ = 0;
    int max_ = 0;
    int per_ = 0;
    std::vector<KeySym> saved_;
};

class Hotkeys : public ::testing::Test {
protected:
    std::unique_ptr<shell::GtkShell> shell;
    std::vector<H> presses;
    std::vector<std::pair<H, std::optional<std::string>>> lost;

    void SetUp() override {
        auto made = shell::GtkShell::create([](std::string_view) { return std::nullopt; },
                                            [](std::string_view, std::string_view, bool) {
                                                return false;
                                            });
        ASSERT_TRUE(made) << made.error();
        shell = std::move(*made);
        shell->set_hotkey_handler([this](const H& key, bool pressed) {
            if (pressed) presses.push_back(key);
        });
        shell->set_hotkey_lost_handler([this](const H& key, const std::optional<std::string>& error) {
            lost.emplace_back(key, error);
        });
    }
    void TearDown() override {
        shell.reset();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
};

// A keyboard that takes over makes the server send clients the key map anew,
// although the keycodes of the hotkeys did not change. Every press of a
// hotkey typed on the keyboard that just took over reaches the program:
// the hotkeys are not let go of and grabbed again meanwhile.
TEST_F(Hotkeys, StayGrabbedWhileAnotherKeyboardTakesOver) {
    Keyboards keyboards;
    const std::string opened = keyboards.open();
    ASSERT_EQ(opened, "");

    int maps = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    const gulong counting = g_signal_connect_swapped(
        keymap, "keys-changed", G_CALLBACK(+[](int* n) { ++*n; }), &maps);

    for (const H& key : {kOne, kTwo, kThree}) ASSERT_TRUE(shell->register_hotkey(key));

    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        // The server holds the digit back by 0 to 4 ms, so that over the
        // rounds it comes at every point of the program's handling of the
        // new keyboard.
        keyboards.chord(round % 2 == 0, {XK_Control_L, XK_Shift_L, XK_1},
                        static_cast<unsigned>(round % 5));
        // Only paces the rounds: a press that comes later still counts.
        const std::size_t before = presses.size();
        (void)wait_for([&] { return presses.size() > before; }, 5s);
    }
    // A press that reached no client never comes; this only ends the wait.
    (void)wait_for([&] { return presses.size() >= kRounds; });
    g_signal_handler_disconnect(keymap, counting);

    EXPECT_EQ(presses.size(), static_cast<std::size_t>(kRounds)) << "presses lost";
    for (const H& key : presses) EXPECT_EQ(key, kOne);
    EXPECT_GE(maps, kRounds / 2) << "the keyboards took turns, and the key map was sent anew";
}

// A key that moves to another keycode takes its hotkey along: the new
// keycode is grabbed and the old one let go of (it makes another key now).
// When another program holds the new keycode, the hotkey is lost, and the
// program is told why; once that program lets go and the map changes again,
// the hotkey is held again, and the program is told.
TEST_F(Hotkeys, FollowTheirKeyToAnotherKeycodeOrAreReportedLost) {
    Connection connection = connect();
    ASSERT_NE(connection, nullptr);
    Display* other = connection.get();
    constexpr unsigned kCtrlShift = ControlMask | ShiftMask;
    {
        KeyMap map(other);
        const std::vector<unsigned> spare = map.unused();
        ASSERT_GE(spare.size(), 2u);
        const unsigned old_code = XKeysymToKeycode(other, XK_1);
        ASSERT_NE(old_code, 0u);

        ASSERT_TRUE(shell->register_hotkey(kOne));
        ASSERT_TRUE(shell->register_hotkey(kTwo));
        ASSERT_FALSE(grabbable(other, old_code, kCtrlShift));

        map.set(spare[0], {XK_1, XK_exclam});
        map.set(old_code, {});
        ASSERT_TRUE(wait_for([&] { return !grabbable(other, spare[0], kCtrlShift); }))
            << "the new keycode is grabbed";
        EXPECT_TRUE(grabbable(other, old_code, kCtrlShift)) << "the old one is let go of";
        ASSERT_EQ(xdotool({"keydown", "ctrl+shift", "key", std::to_string(spare[0]), "keyup",
                           "ctrl+shift"}),
                  0);
        EXPECT_TRUE(wait_for([&] { return presses.size() == 1; }));
        EXPECT_TRUE(lost.empty());

        // Another program holds the next keycode the key moves to.
        XGrabKey(other, spare[1], kCtrlShift, DefaultRootWindow(other), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(other, False);
        map.set(spare[1], {XK_1, XK_exclam});
        map.set(spare[0], {});
        ASSERT_TRUE(wait_for([&] { return !lost.empty(); })) << "the loss is told";
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].first, kOne);
        EXPECT_EQ(lost[0].second, "the key is already grabbed by another program");
        EXPECT_TRUE(grabbable(other, spare[0], kCtrlShift)) << "nothing of it is held";
        EXPECT_TRUE(shell->hotkey_registered(kTwo)) << "the other hotkey did not move";
        EXPECT_FALSE(grabbable(other, XKeysymToKeycode(other, XK_2), kCtrlShift));

        // The other program lets go; the key goes back where it was.
        XUngrabKey(other, spare[1], kCtrlShift, DefaultRootWindow(other));
        XSync(other, False);
        map.set(old_code, {XK_1, XK_exclam});
        map.set(spare[1], {});
        ASSERT_TRUE(wait_for([&] { return lost.size() == 2; })) << "the return is told";
        EXPECT_EQ(lost[1].first, kOne);
        EXPECT_EQ(lost[1].second, std::nullopt);
        EXPECT_TRUE(shell->hotkey_registered(kOne));
        EXPECT_FALSE(grabbable(other, old_code, kCtrlShift)) << "held again";
        ASSERT_EQ(xdotool({"key", "ctrl+shift+1"}), 0);
        EXPECT_TRUE(wait_for([&] { return presses.size() == 2; }));
    }
}

// The release of a held hotkey can go to another program's window: here the
// program lets go of the keyboard while the key is down, and another window
// has the focus. The program asks the server about a key it takes for held;
// once the server says it is up, the next press is a press again.
TEST_F(Hotkeys, AReleaseThatWentToAnotherWindowEndsTheHold) {
    Connection connection = connect();
    ASSERT_NE(connection, nullptr);
    Display* other = connection.get();
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 200,
                                              0, 0, 0);
    XSelectInput(other, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(other, window);
    XSync(other, False);
    bool mapped = false;
    ASSERT_TRUE(wait_for([&] {
        while (XPending(other)) {
            XEvent e;
            XNextEvent(other, &e);
            mapped = mapped || e.type == MapNotify;
        }
        return mapped;
    }));
    XSetInputFocus(other, window, RevertToParent, CurrentTime);
    XSync(other, False);

    // The server does not repeat the held key: a repeat would be a press at
    // the root window, which takes the program's grab again.
    struct NoRepeats {
        Display* display;
        ~NoRepeats() {
            XAutoRepeatOn(display);
            XSync(display, False);
        }
    } no_repeats{other};
    XAutoRepeatOff(other);
    XSync(other, False);

    ASSERT_TRUE(shell->register_hotkey(kOne));
    ASSERT_EQ(xdotool({"keydown", "ctrl+shift+1"}), 0);
    ASSERT_TRUE(wait_for([&] { return presses.size() == 1; }));
    Display* own = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XUngrabKeyboard(own, CurrentTime);
    XSync(own, False);
    ASSERT_EQ(xdotool({"keyup", "ctrl+shift+1"}), 0);
    const unsigned one = XKeysymToKeycode(other, XK_1);
    bool released_there = false;
    ASSERT_TRUE(wait_for([&] {
        while (XPending(other)) {
            XEvent e;
            XNextEvent(other, &e);
            released_there = released_there || (e.type == KeyRelease && e.xkey.keycode == one);
        }
        return released_there;
    })) << "the release went to the other window";

    // The program asks every 100 ms; this is twenty times that.
    settle(2s);
    ASSERT_EQ(xdotool({"key", "ctrl+shift+1"}), 0);
    EXPECT_TRUE(wait_for([&] { return presses.size() == 2; })) << "pressed again";
}

}  // namespace
