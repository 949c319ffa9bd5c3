// The one interface between the application module and the desktop: windows
// by label hosting pages, events to pages, the page bridge's calls, tray,
// hotkeys, clipboard, the main thread and worker threads, application folders.
// The GTK/WebKitGTK shell implements it; tests use a fake whose main thread is
// a queue that the test drains.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace app {

using Status = util::Expected<void, std::string>;

// A window that hosts one page of the embedded page store.
struct WindowSpec {
    enum class Kind {
        Normal,  // decorated, resizable, with shadow
        // A floating panel: kept above every window, on every workspace, never
        // activates the program, no decorations, no shadow, not resizable,
        // created hidden, accepts the first click.
        Panel,
        Hidden,  // never shown (the footer renderer)
    };
    std::string label;
    std::string page;  // "settings.html", "preview.html?id=..", relative to the app origin
    std::string title;
    Kind kind = Kind::Normal;
    double width = 800;   // inner size in logical points
    double height = 600;
    std::optional<double> x;  // position in global points; none: centred on the primary display
    std::optional<double> y;
    bool focused = true;
    bool skip_taskbar = false;
    std::string init_script;  // runs before the page's own scripts
    // A panel only: once its page has loaded it is mapped out of sight (an
    // empty shape, no input), so its page is laid out and drawn at its size
    // before it is asked to show; show_panel then shows it as soon as its
    // page reports a frame drawn with all its images, also when show_panel
    // came before the page had loaded. Until then nothing of it is on screen.
    bool drawn_unseen = false;
    // Told once, on the main thread, when this window is destroyed, whether
    // the user or the program closed it. A later window with the same label
    // has a handler of its own, so an old window's end is never mistaken for
    // its successor's.
    std::function<void()> on_destroyed;
    // Told once, on the main thread, when this window first shows: a window
    // appears with its page loaded, so this is when its page is on screen.
    std::function<void()> on_shown;
};

// A display in global pixels with its scale (pixels per logical point).
struct DisplayArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1;
    bool operator==(const DisplayArea&) const = default;
};

// A position in global pixels.
struct PixelPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PixelPoint&) const = default;
};

struct MenuItem {
    enum class Kind { Plain, Check, Separator };
    std::string id;
    std::string text;
    Kind kind = Kind::Plain;
    bool enabled = true;
    bool checked = false;
};

struct Hotkey {
    enum Modifier : unsigned { Control = 1, Shift = 2, Alt = 4, Super = 8 };
    unsigned modifiers = 0;
    std::string key;  // "1", "2", "3" (the digit row's physical keys) or "Escape"
    bool operator==(const Hotkey&) const = default;
};

// One call of a page command over the bridge, after the access check passed.
struct Call {
    std::string window;   // label of the calling window
    std::string command;  // as the page sent it
    bool raw = false;     // true: `body` is raw bytes; false: a JSON text
    std::string body;
};

struct Answer {
    bool ok = true;
    bool raw = false;   // raw bytes (image/png) instead of JSON
    std::string body;   // JSON text, raw bytes, or the error text when !ok

    static Answer json(std::string text) { return {true, false, std::move(text)}; }
    static Answer bytes(std::string data) { return {true, true, std::move(data)}; }
    static Answer error(std::string text) { return {false, false, std::move(text)}; }
};

// Answers a call once; may be called from any thread.
using Respond = std::function<void(Answer)>;

// The answer of the image scheme "shot".
struct SchemeReply {
    int status = 200;
    std::string content_type;
    std::string body;
    // Set when the image is not there yet: the shell calls it at once with a
    // function that answers the request later, once, on the main thread;
    // status, type and body above are then unused. A request whose answer
    // function is dropped unanswered gets status 404.
    std::function<void(std::function<void(SchemeReply)> answer)> later = nullptr;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Threads. on_main, spawn, call_on_main and data_dir may be called from
    // any thread; every other operation runs on the main thread.
    virtual void on_main(std::function<void()> task) = 0;
    virtual void spawn(std::function<void()> task) = 0;
    // Runs `task` on the main thread and returns once it has run: true, or
    // false when it could not run (the loop has ended or is ending). This is
    // how a worker thread makes a shell call and waits for its answer. On the
    // main thread itself it runs the task at once.
    virtual bool call_on_main(std::function<void()> task) = 0;

    // The program's per-user data folder ($XDG_DATA_HOME/<application id>,
    // else ~/.local/share/<application id>); not created here.
    virtual util::Expected<std::filesystem::path, std::string> data_dir() const = 0;

    // Windows by label. Opening fails, with the reason, when the page is not
    // one of the program's pages or the label is taken.
    virtual Status open_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Status show_window(const std::string& label) = 0;
    // Shows a floating panel; `key`: it also takes the keyboard focus, which a
    // panel otherwise never does.
    virtual Status show_panel(const std::string& label, bool key) = 0;
    // Lets pointer events pass through the panel to what lies below it.
    virtual Status set_ignores_mouse(const std::string& label, bool ignore) = 0;
    virtual Status hide_window(const std::string& label) = 0;
    virtual Status focus_window(const std::string& label) = 0;
    virtual Status close_window(const std::string& label) = 0;
    virtual bool window_visible(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // Sends a named event with a JSON payload to the window's page listeners.
    virtual Status emit(const std::string& label, const std::string& event,
                        const std::string& payload_json) = 0;
    // Loads the window's page again, in a web process started for it: for a
    // page that did not answer in time, whose process may have ended without
    // a word. That process is ended, and every other window whose page ran
    // in it is loaded again with it.
    virtual Status restart_page(const std::string& label) = 0;
    // While kept, the web engine's process is started (when it is not
    // running) and stays even while no window is open: a capture is under
    // way, and its windows (overlays, countdown, preview, footer renderer)
    // follow, some only after seconds. Once let go, it ends a while after
    // the last window, as it does without this.
    virtual void keep_web_warm(bool keep) = 0;

    // Page commands (after the access check) and the image scheme "shot".
    virtual void set_command_handler(std::function<void(const Call&, Respond)> handler) = 0;
    virtual void set_image_handler(std::function<SchemeReply(const std::string& path)> handler) = 0;

    // Tray icon with its menu; the check item toggles itself before `on_menu`.
    virtual Status build_tray(const std::string& icon_rgba, std::uint32_t icon_w,
                              std::uint32_t icon_h, const std::string& tooltip,
                              const std::vector<MenuItem>& items,
                              std::function<void(const std::string& id)> on_menu) = 0;
    virtual Status set_item_text(const std::string& id, const std::string& text) = 0;
    virtual Status set_item_enabled(const std::string& id, bool enabled) = 0;
    virtual Status set_item_checked(const std::string& id, bool checked) = 0;
    virtual std::optional<bool> item_checked(const std::string& id) const = 0;
    virtual Status set_tooltip(const std::string& text) = 0;

    // Global hotkeys; `on_hotkey` gets the hotkey and true for a press.
    virtual void set_hotkey_handler(std::function<void(const Hotkey&, bool pressed)> handler) = 0;
    // Called on the main thread when a registered hotkey was lost, with why:
    // the key moved to other keycodes on the keyboard, and the shell could
    // not take them (another program holds them, or the key is no longer
    // there); and with none when its key can be taken again (the keyboard
    // map changed back). A lost hotkey stays registered meanwhile.
    virtual void set_hotkey_lost_handler(
        std::function<void(const Hotkey&, const std::optional<std::string>& error)> handler) = 0;
    virtual Status register_hotkey(const Hotkey& key) = 0;
    virtual Status unregister_hotkey(const Hotkey& key) = 0;
    virtual bool hotkey_registered(const Hotkey& key) const = 0;

    // Displays and pointer, in global pixels; none when the desktop cannot
    // tell.
    virtual std::optional<PixelPoint> pointer_position() const = 0;
    virtual std::optional<DisplayArea> display_at(const PixelPoint& point) const = 0;
    virtual std::optional<DisplayArea> primary_display() const = 0;

    // Clipboard: an image given as a PNG that decodes. A paste as PNG gets
    // these bytes unchanged; every other image format offered is converted
    // from them when a paste asks for it. The program keeps offering the
    // image until another program takes the clipboard, and hands it to the
    // desktop's clipboard keeper when it ends.
    virtual Status copy_png(std::string_view png) = 0;

    // Ends the run loop with an exit code.
    virtual void exit(int code) = 0;
};

}  // namespace app
