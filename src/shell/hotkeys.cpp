// Global hotkeys through keybinder: X11 key grabs on the root window.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the shell's Status is a type
#include <keybinder.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "shell/impl.h"
#include "shell/key_repeats.h"

namespace shell {

namespace {

app::Status fail(std::string text) { return util::unexpected(std::move(text)); }

constexpr const char* kTaken = "the key is already grabbed by another program";
constexpr const char* kGone = "the key is no longer on the keyboard";

GdkKeymap* keymap() { return gdk_keymap_get_for_display(gdk_display_get_default()); }
Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// ---- held keys ----------------------------------------------------------------

KeyRepeats& held_keys() {
    static KeyRepeats keys;
    return keys;
}

// How often the server is asked about a held hotkey. This only bounds how
// long a release that went to another window keeps the key taken for held;
// it never decides whether a press is a repeat.
constexpr guint kHeldCheckMs = 100;
guint held_check = 0;

// Whether a press or release of `keycode` waits in Xlib's queue, unread by
// GDK (and so by drop_repeats). Nothing is taken from the queue.
bool queued(Display* display, unsigned keycode) {
    struct Look {
        unsigned keycode;
        bool found;
    } look{keycode, false};
    XEvent unused;
    XCheckIfEvent(
        display, &unused,
        [](Display*, XEvent* e, XPointer arg) -> int {
            auto* l = reinterpret_cast<Look*>(arg);
            if ((e->type == KeyPress || e->type == KeyRelease) && e->xkey.keycode == l->keycode) {
                l->found = true;
            }
            return False;
        },
        reinterpret_cast<XPointer>(&look));
    return look.found;
}

// Asks the server which keys are down. Its answer comes after every event it
// sent before, so those are in the queue by then: a held key that is up and
// has nothing queued was released where the program did not see it.
gboolean check_held(gpointer) {
    Display* display = xdisplay();
    std::array<char, 32> down{};
    XQueryKeymap(display, down.data());

    held_keys().check(
        [&](unsigned code) { return code < 256 && (down[code / 8] >> (code % 8) & 1) != 0; },
        [&](unsigned code) { return queued(display, code); });
    if (held_keys().holding()) return G_SOURCE_CONTINUE;
    held_check = 0;
    return G_SOURCE_REMOVE;
}

// Keybinder would report every repeat of a held hotkey as a press of its own,
// so that holding a capture hotkey a little long would start, cancel and
// start the capture again. The repeats are dropped before it sees them: the
// grabbed keys arrive at the root window, and this filter runs before the
// root window's own filters, keybinder's among them. Keys typed into the
// program's windows go to those windows and repeat as usual; their releases
// count, since a window of the program that takes the keyboard while a hotkey
// is held gets the hotkey's release.
GdkFilterReturn drop_repeats(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = e->xkey;
    if (e->type == KeyRelease) {
        held_keys().released(key.keycode);
        return GDK_FILTER_CONTINUE;
    }
    if (key.window != key.root) return GDK_FILTER_CONTINUE;
    if (held_keys().repeated(key.keycode)) return GDK_FILTER_REMOVE;
    if (held_check == 0) held_check = g_timeout_add(kHeldCheckMs, check_held, nullptr);
    return GDK_FILTER_CONTINUE;
}

// ---- grabs ------------------------------------------------------------------

// Grabs are made with and without Num Lock and Caps Lock, as keybinder makes
// them.
constexpr unsigned kLocks[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};

// The keycodes keybinder grabs for `keyval` without cooked accelerators:
// the keys of the first layout that make it without a shift level.
std::vector<unsigned> keycodes_of(unsigned keyval) {
    std::vector<unsigned> codes;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap(), keyval, &keys, &n)) {
        for (gint i = 0; i < n; ++i) {
            if (keys[i].group == 0 && keys[i].level == 0) codes.push_back(keys[i].keycode);
        }
        g_free(keys);
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

bool contains(const std::vector<unsigned>& codes, unsigned code) {
    return std::binary_search(codes.begin(), codes.end(), code);
}

void ungrab(unsigned keycode, unsigned modifiers) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = xdisplay();
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLocks) XUngrabKey(x, keycode, modifiers | lock, DefaultRootWindow(x));
    gdk_x11_display_error_trap_pop_ignored(display);
}

// False when the server refused (another program holds the key); nothing
// of it is then held.
bool grab(unsigned keycode, unsigned modifiers) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = xdisplay();
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLocks) {
        XGrabKey(x, keycode, modifiers | lock, DefaultRootWindow(x), False, GrabModeAsync,
                 GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(display) == 0) return true;
    ungrab(keycode, modifiers);
    return false;
}

// Keybinder reports presses only.
void on_key(const char* keystring, void* data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    auto it = impl->hotkeys.find(keystring);
    if (it == impl->hotkeys.end() || !impl->hotkey_handler || impl->ended) return;
    // A capture opens windows soon.
    impl->preload_web();
    app::Hotkey key = it->second.key;
    auto handler = impl->hotkey_handler;
    handler(key, true);
}

void unbind(const std::string& accel, const HotkeyGrab& hotkey) {
    keybinder_unbind(accel.c_str(), on_key);
    // Keybinder lets go of the keys the map has now; these are the same
    // unless a change of the map was not handled yet.
    for (unsigned code : hotkey.keycodes) ungrab(code, hotkey.modifiers);
}

// Keybinder's own answer to a changed key map lets go of every grab and
// grabs again; a press in between reaches no program, and another program
// may take the key meanwhile. The server sends a changed map whenever input
// comes from another keyboard device than before (a second keyboard, a
// remote desktop, synthetic keys), mostly with the same keycodes. So only a
// hotkey whose keycodes changed is grabbed again, on its new keys before its
// old ones are let go of. A hotkey whose new keys cannot be taken is lost,
// and the program is told; it is tried again at every later change of the
// map (a layout switched back), and the program is told when it is back.
void on_keys_changed(GdkKeymap*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    std::vector<std::pair<app::Hotkey, std::optional<std::string>>> told;
    for (auto& [accel, hotkey] : impl->hotkeys) {
        const std::vector<unsigned> now = keycodes_of(hotkey.keyval);
        if (now == hotkey.keycodes) continue;
        const bool was_held = !hotkey.keycodes.empty();
        std::vector<unsigned> held;
        for (unsigned code : now) {
            if (contains(hotkey.keycodes, code) || grab(code, hotkey.modifiers)) held.push_back(code);
        }
        for (unsigned code : hotkey.keycodes) {
            if (!contains(now, code)) ungrab(code, hotkey.modifiers);
        }
        hotkey.keycodes = std::move(held);
        if (was_held && hotkey.keycodes.empty()) {
            told.emplace_back(hotkey.key, now.empty() ? kGone : kTaken);
        } else if (!was_held && !hotkey.keycodes.empty()) {
            told.emplace_back(hotkey.key, std::nullopt);
        }
    }
    if (impl->ended || !impl->hotkey_lost_handler) return;
    auto handler = impl->hotkey_lost_handler;
    for (const auto& [key, error] : told) handler(key, error);
}

// The handlers on the key map's keys-changed signal that carry no data.
std::vector<gulong> plain_handlers(GdkKeymap* map) {
    const guint signal = g_signal_lookup("keys-changed", GDK_TYPE_KEYMAP);
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA |
                                                     G_SIGNAL_MATCH_UNBLOCKED);
    std::vector<gulong> ids;
    while (gulong id = g_signal_handler_find(map, match, signal, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(map, id);
        ids.push_back(id);
    }
    for (gulong id : ids) g_signal_handler_unblock(map, id);
    return ids;
}

void init_keybinder() {
    static bool done = false;
    if (done) return;
    // Keybinder's keys-changed handler (connected without data) is taken off
    // again; on_keys_changed takes its place.
    GdkKeymap* map = keymap();
    const std::vector<gulong> before = plain_handlers(map);
    keybinder_init();
    for (gulong id : plain_handlers(map)) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            g_signal_handler_disconnect(map, id);
        }
    }
    gdk_window_add_filter(nullptr, drop_repeats, nullptr);
    // Match the physical key with its modifiers, not the character the
    // layout makes of them (Shift+1 is still the key 1).
    keybinder_set_use_cooked_accelerators(FALSE);
    done = true;
}

}  // namespace

void GtkShell::Impl::release_hotkeys() {
    for (const auto& [accel, hotkey] : hotkeys) unbind(accel, hotkey);
    hotkeys.clear();
    if (keys_changed != 0) g_signal_handler_disconnect(keymap(), keys_changed);
    keys_changed = 0;
}

void GtkShell::set_hotkey_handler(std::function<void(const app::Hotkey&, bool)> handler) {
    impl_->hotkey_handler = std::move(handler);
}

void GtkShell::set_hotkey_lost_handler(
    std::function<void(const app::Hotkey&, const std::optional<std::string>&)> handler) {
    impl_->hotkey_lost_handler = std::move(handler);
}

app::Status GtkShell::register_hotkey(const app::Hotkey& key) {
    std::optional<std::string> accel = accelerator(key);
    if (!accel) return fail("not a hotkey");
    if (impl_->hotkeys.count(*accel)) return {};
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel->c_str(), &keyval, &mods);
    if (keyval == 0) return fail("unknown key " + key.key);
    init_keybinder();
    if (!keybinder_supported()) return fail("global hotkeys need an X11 display");
    // keybinder also prints a warning of its own for a refused grab; the
    // caller gets the failure as a value instead.
    guint quiet = g_log_set_handler(
        nullptr, G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
        nullptr);
    gboolean bound = keybinder_bind(accel->c_str(), on_key, impl_.get());
    g_log_remove_handler(nullptr, quiet);
    if (!bound) return fail(kTaken);
    // The modifiers as keybinder grabs them: virtual ones (Super) mapped to
    // the server's.
    gdk_keymap_map_virtual_modifiers(keymap(), &mods);
    HotkeyGrab hotkey{key, keyval, static_cast<unsigned>(mods) & 0xFFu, keycodes_of(keyval)};
    impl_->hotkeys.emplace(*accel, std::move(hotkey));
    if (impl_->keys_changed == 0) {
        impl_->keys_changed =
            g_signal_connect(keymap(), "keys-changed", G_CALLBACK(on_keys_changed), impl_.get());
    }
    return {};
}

app::Status GtkShell::unregister_hotkey(const app::Hotkey& key) {
    std::optional<std::string> accel = accelerator(key);
    if (!accel) return fail("not a hotkey");
    auto it = impl_->hotkeys.find(*accel);
    if (it == impl_->hotkeys.end()) return fail("the hotkey is not registered");
    unbind(it->first, it->second);
    impl_->hotkeys.erase(it);
    return {};
}

bool GtkShell::hotkey_registered(const app::Hotkey& key) const {
    std::optional<std::string> accel = accelerator(key);
    return accel && impl_->hotkeys.count(*accel) != 0;
}

}  // namespace shell
