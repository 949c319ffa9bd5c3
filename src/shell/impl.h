// Inside the GTK shell: the state shared by its parts (windows, schemes, tray,
// hotkeys). Everything here is touched on the main thread only, except
// `alive` and `calls`, which other threads use.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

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

namespace shell {

// Posts a task to the default main context; it is dropped, unrun, when
// `alive` has turned false by the time it would run.
void post_main(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> task);

struct WindowEntry {
    GtkShell::Impl* impl = nullptr;
    std::string label;
    app::WindowSpec::Kind kind = app::WindowSpec::Kind::Normal;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::set<std::string> events;  // the events its page listens to
    std::function<void()> on_destroyed;
    bool loaded = false;  // its page has finished loading
    // A panel asked to show before its page had loaded: whether it takes the
    // keyboard. It shows once the page has loaded.
    std::optional<bool> show_when_loaded;
};

struct TrayItem {
    GtkShell::Impl* impl = nullptr;
    std::string id;
    app::MenuItem::Kind kind = app::MenuItem::Kind::Plain;
    GtkWidget* widget = nullptr;
};

struct GtkShell::Impl {
    PageLookup pages;
    AccessCheck access;
    Options options;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    MainCalls calls;           // made on the main thread, with the shell
    bool ended = false;        // the loop is over: no handler of the program runs
    std::weak_ptr<Impl> self;  // for work that may outlive the shell

    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::map<std::string, WindowEntry*> windows;  // entries are owned by their GtkWindow
    std::set<GtkWidget*> closing;                 // closed, destroyed when idle
    std::function<void(const app::Call&, app::Respond)> command_handler;
    std::function<app::SchemeReply(const std::string&)> image_handler;

    GMainLoop* loop = nullptr;
    bool ran = false;
    int exit_code = 0;
    bool exit_requested = false;

    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::map<std::string, std::unique_ptr<TrayItem>> items;
    std::function<void(const std::string&)> on_menu;
    std::string icon_dir;
    bool setting_check = false;  // a check mark is being set by the program
    bool copied = false;         // an image was put on the clipboard

    std::function<void(const app::Hotkey&, bool)> hotkey_handler;
    std::map<std::string, app::Hotkey> hotkeys;  // by accelerator text

    ~Impl();

    // The loop has ended or is ending: tasks still posted are dropped, waiting
    // callers of call_on_main are released, and no handler of the program is
    // called any more. Main thread.
    void end();

    WindowEntry* find(const std::string& label) const;
    WindowEntry* find_view(WebKitWebView* view) const;

    // Schemes (schemes.cpp).
    // The web context with the program's schemes, made on first use.
    WebKitWebContext* web_context();
    static void serve_page(WebKitURISchemeRequest* request, gpointer impl);
    static void serve_image(WebKitURISchemeRequest* request, gpointer impl);
    static void serve_call(WebKitURISchemeRequest* request, gpointer impl);

    // Windows (windows.cpp).
    WebKitWebView* make_view(const app::WindowSpec& spec);
    void destroy_windows();

    // Tray and hotkeys.
    void destroy_tray();
    void remove_icon_dir();
    void release_hotkeys();
};

}  // namespace shell
