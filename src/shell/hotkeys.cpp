// Global hotkeys through keybinder: X11 key grabs on the root window.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; the shell's Status is a type
#include <keybinder.h>

#include <utility>

#include "shell/impl.h"
#include "shell/key_repeats.h"

namespace shell {

namespace {

app::Status fail(std::string text) { return util::unexpected(std::move(text)); }

// Beyond the server's repeat delay a press of a key still taken for held
// is a press again: its release went astray.
constexpr std::uint32_t kRepeatSlackMs = 200;

// Keybinder would report every repeat of a held hotkey as a press of its own,
// so that holding a capture hotkey a little long would start, cancel and
// start the capture again. The repeats are dropped before it sees them: the
// grabbed keys arrive at the root window, and this filter runs before the
// root window's own filters, keybinder's among them. Keys typed into the
// program's windows go to those windows and repeat as usual.
GdkFilterReturn drop_repeats(GdkXEvent* xevent, GdkEvent*, gpointer) {
    static KeyRepeats keys;
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = e->xkey;
    if (key.window != key.root) return GDK_FILTER_CONTINUE;
    if (e->type == KeyRelease) {
        keys.released(key.keycode);
        return GDK_FILTER_CONTINUE;
    }
    unsigned int delay = 660;
    unsigned int interval = 40;
    XkbGetAutoRepeatRate(key.display, XkbUseCoreKbd, &delay, &interval);
    const bool repeat = keys.repeated(key.keycode, static_cast<std::uint32_t>(key.time),
                                      static_cast<std::uint32_t>(delay) + kRepeatSlackMs);
    return repeat ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

void init_keybinder() {
    static bool done = false;
    if (done) return;
    keybinder_init();
    gdk_window_add_filter(nullptr, drop_repeats, nullptr);
    // Match the physical key with its modifiers, not the character the
    // layout makes of them (Shift+1 is still the key 1).
    keybinder_set_use_cooked_accelerators(FALSE);
    done = true;
}

// Keybinder reports presses only.
void on_key(const char* keystring, void* data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    auto it = impl->hotkeys.find(keystring);
    if (it == impl->hotkeys.end() || !impl->hotkey_handler || impl->ended) return;
    // A capture opens windows soon.
    impl->preload_web();
    app::Hotkey key = it->second;
    auto handler = impl->hotkey_handler;
    handler(key, true);
}

}  // namespace

void GtkShell::Impl::release_hotkeys() {
    for (const auto& [accel, key] : hotkeys) keybinder_unbind(accel.c_str(), on_key);
    hotkeys.clear();
}

void GtkShell::set_hotkey_handler(std::function<void(const app::Hotkey&, bool)> handler) {
    impl_->hotkey_handler = std::move(handler);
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
    if (!bound) return fail("the key is already grabbed by another program");
    impl_->hotkeys.emplace(*accel, key);
    return {};
}

app::Status GtkShell::unregister_hotkey(const app::Hotkey& key) {
    std::optional<std::string> accel = accelerator(key);
    if (!accel) return fail("not a hotkey");
    auto it = impl_->hotkeys.find(*accel);
    if (it == impl_->hotkeys.end()) return fail("the hotkey is not registered");
    keybinder_unbind(accel->c_str(), on_key);
    impl_->hotkeys.erase(it);
    return {};
}

bool GtkShell::hotkey_registered(const app::Hotkey& key) const {
    std::optional<std::string> accel = accelerator(key);
    return accel && impl_->hotkeys.count(*accel) != 0;
}

}  // namespace shell
