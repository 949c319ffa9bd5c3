// The desktop shell on GTK 3 and WebKitGTK: one GTK window per label holding
// one web view, the page bridge over the program's own URL schemes, the tray
// icon (Ayatana AppIndicator), global hotkeys (keybinder) and the clipboard.
//
// Pages are served at tamberlyn://app/<path> from the page lookup; only those
// pages count as the program's own. Every page gets the bridge global
// `window.__TAMBERLYN__` (see bridge.js) before its own scripts run. Page
// calls arrive as POST requests on tamberlyn-call://call/<command>; each
// passes the access check by the calling window's label before the command
// handler sees it. Images come from the image handler at shot://<host>/<path>.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/shell.h"
#include "shell/protocol.h"
#include "util/expected.h"

namespace shell {

// A page of the program by its path ("/settings.html"); none when absent.
using PageLookup = std::function<std::optional<std::string>(std::string_view path)>;
// May the page in the window `label` call `command`? `own_page`: the page is
// one of the program's own.
using AccessCheck =
    std::function<bool(std::string_view command, std::string_view label, bool own_page)>;

struct Options {
    // The application id (the bundle identifier): names the data folder and
    // the tray indicator on the session bus (for the bus, letters, digits and
    // "_" are kept, everything else becomes "_").
    std::string app_id = "tamberlyn";
    // Call bodies above this size are answered with an error.
    std::size_t max_body = kDefaultMaxBody;
    // The web engine module, loaded with the first window; empty: the one
    // beside the program (see web_module_path). A program that links the
    // engine in (the target tamberlyn_shell) loads no module.
    std::string web_module;
    // How long the web context outlives the last window, in seconds: then
    // it goes, and WebKit's helper processes end with it. The next window
    // makes a new one.
    unsigned web_release_delay = 3;
    // How long a window's page may take to load. A page that has not loaded
    // by then is taken for dead with its web process (WebKit may end a
    // process without telling): the process is ended, and every window whose
    // page ran in it is loaded again in a fresh one.
    std::chrono::milliseconds page_load_wait{10000};
};

class GtkShell final : public app::Shell {
public:
    // Opens the display (GTK is initialised here when it is not yet). The web
    // engine with the program's schemes comes with the first window. Fails
    // when there is no usable display.
    static util::Expected<std::unique_ptr<GtkShell>, std::string> create(PageLookup pages,
                                                                         AccessCheck access,
                                                                         Options options = {});
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Runs the main loop. `setup` is called once on the main thread when the
    // loop is ready; its failure ends the loop and is returned. Otherwise
    // returns the code given to exit(). Closing windows never ends the loop.
    util::Expected<int, std::string> run(std::function<app::Status()> setup);

    // Ends the process with `code` once the loop is over, on the main thread:
    // flushes stdio, hands the clipboard image to the desktop's clipboard
    // keeper, removes the tray icon's folder and leaves with _exit. Library
    // and static teardown does not run, since detached worker threads may
    // still be inside Xlib or GTK calls; nothing of the program runs any more.
    [[noreturn]] void end_process(int code);

    // The part of end_process before _exit, for a process that replaces
    // itself with another program instead (the restart after an update).
    // Doing it twice does nothing more.
    void leave_desktop();

    // What a thread of spawn() runs: the task, and when it throws, one line
    // on stderr; the exception ends the task, never the program.
    static void run_task(const std::function<void()>& task);

    // app::Shell
    void on_main(std::function<void()> task) override;
    void spawn(std::function<void()> task) override;
    bool call_on_main(std::function<void()> task) override;
    util::Expected<std::filesystem::path, std::string> data_dir() const override;

    // Loads the web engine with the first window; fails, leaving nothing
    // behind, when it cannot be loaded.
    app::Status open_window(const app::WindowSpec& spec) override;
    bool has_window(const std::string& label) const override;
    app::Status show_window(const std::string& label) override;
    app::Status show_panel(const std::string& label, bool key) override;
    app::Status set_ignores_mouse(const std::string& label, bool ignore) override;
    app::Status hide_window(const std::string& label) override;
    app::Status focus_window(const std::string& label) override;
    app::Status close_window(const std::string& label) override;
    bool window_visible(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    app::Status emit(const std::string& label, const std::string& event,
                     const std::string& payload_json) override;
    app::Status restart_page(const std::string& label) override;
    void keep_web_warm(bool keep) override;

    void set_command_handler(std::function<void(const app::Call&, app::Respond)> handler) override;
    void set_image_handler(
        std::function<app::SchemeReply(const std::string& path)> handler) override;

    app::Status build_tray(const std::string& icon_rgba, std::uint32_t icon_w,
                           std::uint32_t icon_h, const std::string& tooltip,
                           const std::vector<app::MenuItem>& items,
                           std::function<void(const std::string& id)> on_menu) override;
    app::Status set_item_text(const std::string& id, const std::string& text) override;
    app::Status set_item_enabled(const std::string& id, bool enabled) override;
    app::Status set_item_checked(const std::string& id, bool checked) override;
    std::optional<bool> item_checked(const std::string& id) const override;
    app::Status set_tooltip(const std::string& text) override;

    void set_hotkey_handler(std::function<void(const app::Hotkey&, bool pressed)> handler) override;
    void set_hotkey_lost_handler(
        std::function<void(const app::Hotkey&, const std::optional<std::string>& error)> handler)
        override;
    app::Status register_hotkey(const app::Hotkey& key) override;
    app::Status unregister_hotkey(const app::Hotkey& key) override;
    bool hotkey_registered(const app::Hotkey& key) const override;

    std::optional<app::PixelPoint> pointer_position() const override;
    std::optional<app::DisplayArea> display_at(const app::PixelPoint& point) const override;
    std::optional<app::DisplayArea> primary_display() const override;

    app::Status copy_png(std::string_view png) override;

    void exit(int code) override;

    // Inspection for desktop tests: the X window of a label's window (0 when
    // it has none yet), the address its page shows, and the tray's bus path.
    std::uint64_t x_window(const std::string& label) const;
    std::string page_uri(const std::string& label) const;
    std::string tray_object_path() const;

    struct Impl;

private:
    explicit GtkShell(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace shell
