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
};

class Shell {
public:
    virtual ~Shell() = default;

    // Threads. on_main and spawn may be called from any thread; every other
    // operation runs on the main thread.
    virtual void on_main(std::function<void()> task) = 0;
    virtual void spawn(std::function<void()> task) = 0;

    // Windows by label.
    virtual Status open_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Status show_window(const std::string& label) = 0;
    virtual Status hide_window(const std::string& label) = 0;
    virtual Status focus_window(const std::string& label) = 0;
    virtual Status close_window(const std::string& label) = 0;
    virtual bool window_visible(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // Told the label of every window that is destroyed, whether the user or
    // the program closed it.
    virtual void set_window_closed_handler(
        std::function<void(const std::string& label)> handler) = 0;
    // Sends a named event with a JSON payload to the window's page listeners.
    virtual Status emit(const std::string& label, const std::string& event,
                        const std::string& payload_json) = 0;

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
    virtual Status register_hotkey(const Hotkey& key) = 0;
    virtual Status unregister_hotkey(const Hotkey& key) = 0;
    virtual bool hotkey_registered(const Hotkey& key) const = 0;

    // Clipboard: an RGBA image.
    virtual Status copy_image(const std::string& rgba, std::uint32_t w, std::uint32_t h) = 0;

    // Ends the run loop with an exit code.
    virtual void exit(int code) = 0;
};

}  // namespace app
