// Inside the GTK shell: the state shared by its parts (windows, tray,
// hotkeys, and the web engine's views and schemes). Everything here is touched
// on the main thread only, except `alive` and `calls`, which other threads
// use. The web engine module reads it too, so what it calls here is inline.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk_shell.h"
#include "shell/main_calls.h"
#include "shell/web_engine.h"

namespace shell {

// Posts a task to the default main context; it is dropped, unrun, when
// `alive` has turned false by the time it would run.
void post_main(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> task);

struct WindowEntry {
    GtkShell::Impl* impl = nullptr;
    std::string label;
    app::WindowSpec::Kind kind = app::WindowSpec::Kind::Normal;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;  // the web engine's view
    std::set<std::string> events;  // the events its page listens to
    std::function<void()> on_destroyed;
    std::function<void()> on_shown;  // until the window first shows
    // The X server has mapped the window (a window manager maps a managed
    // window some time after it was asked to), and whether it showed its
    // page before that: it is told shown once it is mapped.
    bool viewable = false;
    bool shown_unmapped = false;
    bool loaded = false;  // its page has finished loading
    // A window asked to show before its page had loaded: whether it takes
    // the keyboard. It shows once the page has loaded.
    std::optional<bool> show_when_loaded;
    // Called by the web engine once its page has loaded (or failed to).
    void (*page_loaded)(WindowEntry&) = nullptr;
    // The window is mapped without a visible area until its page's first
    // frame is drawn (or `unveil` gives up waiting); then it shows.
    bool painted = false;
    guint unveil = 0;  // the timeout that shows a mapped window anyway
    // Mapped out of sight to be drawn before it shows (WindowSpec::
    // drawn_unseen); its frames are not shown until it is asked to show.
    bool drawn_unseen = false;
    bool unseen = false;
    // Shown after drawing out of sight: it waits for the frame its page
    // reports when asked (page_reported), not for the load's.
    bool awaiting_report = false;
    void (*page_reported)(WindowEntry&) = nullptr;
    // Called by the web engine when the page's first frame has been drawn.
    void (*page_painted)(WindowEntry&) = nullptr;

    // What the page is loaded from, again in a fresh web process when its
    // process is gone: its address and the window's start-up script.
    std::string address;
    std::string init_script;
    // The web process its view runs in (WebEngine::process()).
    unsigned process = 0;
    // Called by the web engine, inside the view's signal, when the view's
    // web process has ended.
    void (*page_gone)(WindowEntry&) = nullptr;
    guint load_watch = 0;    // takes a page that does not load for dead
    unsigned renewals = 0;   // times this window had its process renewed
};

struct TrayItem {
    GtkShell::Impl* impl = nullptr;
    std::string id;
    app::MenuItem::Kind kind = app::MenuItem::Kind::Plain;
    GtkWidget* widget = nullptr;
};

// A global hotkey and the keys that make it on the server now.
struct HotkeyGrab {
    app::Hotkey key;
    unsigned keyval = 0;
    unsigned modifiers = 0;          // the server's modifier mask it takes
    std::vector<unsigned> keycodes;  // grabbed, in order; none while the hotkey is lost
};

struct GtkShell::Impl {
    PageLookup pages;
    AccessCheck access;
    Options options;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    MainCalls calls;           // made on the main thread, with the shell
    bool ended = false;        // the loop is over: no handler of the program runs
    std::weak_ptr<Impl> self;  // for work that may outlive the shell

    // The web engine, loaded with the first window (web_loader.cpp); the
    // module stays loaded until the process ends.
    std::unique_ptr<WebEngine> web;
    // Called by the web engine, on the main thread, when it has let go of its
    // context: returns the freed heap and the pages the windows brought in
    // to the system, on a worker (gtk_shell.cpp).
    void (*give_back_memory)() = nullptr;
    std::map<std::string, WindowEntry*> windows;  // entries are owned by their GtkWindow
    std::set<GtkWidget*> closing;                 // closed, destroyed when idle
    std::function<void(const app::Call&, app::Respond)> command_handler;
    std::function<app::SchemeReply(const std::string&)> image_handler;

    GMainLoop* loop = nullptr;
    bool ran = false;
    int exit_code = 0;
    bool exit_requested = false;

    AppIndicator* indicator = nullptr;
    GDBusConnection* session_bus = nullptr;  // held for the indicator, see make_tray
    GtkWidget* menu = nullptr;
    std::map<std::string, std::unique_ptr<TrayItem>> items;
    std::function<void(const std::string&)> on_menu;
    std::string icon_dir;
    bool setting_check = false;  // a check mark is being set by the program
    bool copied = false;         // an image was put on the clipboard

    std::function<void(const app::Hotkey&, bool)> hotkey_handler;
    std::function<void(const app::Hotkey&, const std::optional<std::string>&)> hotkey_lost_handler;
    std::map<std::string, HotkeyGrab> hotkeys;  // by accelerator text
    gulong keys_changed = 0;  // the shell's handler on the key map

    ~Impl();

    // The loop has ended or is ending: tasks still posted are dropped, waiting
    // callers of call_on_main are released, and no handler of the program is
    // called any more. Main thread.
    void end();

    WindowEntry* find(const std::string& label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    WindowEntry* find_view(const void* view) const {
        for (const auto& [label, entry] : windows) {
            if (entry->view == view) return entry;
        }
        return nullptr;
    }

    // The web engine, loaded on first use (web_loader.cpp); the error says
    // why it could not be loaded.
    util::Expected<WebEngine*, std::string> web_engine();
    // Starts loading the engine's module on a worker thread, once, when a
    // window is likely to follow (a hotkey was pressed), then the web
    // process (warm_web).
    void preload_web();
    bool preloading = false;
    // Starts the web process the next windows share, when none runs. Main
    // thread.
    void warm_web();
    // A capture is under way whose windows follow: the web process, once
    // started, stays even while no window is open (GtkShell::keep_web_warm).
    bool web_held = false;

    // Windows (windows.cpp).
    void destroy_windows();

    // Tray and hotkeys.
    void destroy_tray();
    void remove_icon_dir();
    void release_hotkeys();
};

}  // namespace shell
