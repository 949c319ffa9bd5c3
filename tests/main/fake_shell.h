// A shell without a desktop: its main thread is a queue the test drains,
// worker threads are a list the test runs, and windows, tray, hotkeys and
// events are plain records the test reads. Failures are injected by setting
// the `*_error` fields.
//
// Work that a worker thread hands to the main thread with call_on_main runs
// at once under one lock, which stands in for the main thread: a test that
// runs workers on threads of its own reaches the shell the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "main/shell.h"

namespace app::test {

class FakeShell : public Shell {
public:
    struct Window {
        WindowSpec spec;
        bool visible = false;
        int shown = 0;    // show_window calls
        int focused = 0;  // focus_window calls
        int keyed = 0;    // show_panel calls that gave the keyboard focus
        bool ignores_mouse = false;
        bool loaded = true;  // its page has loaded (see hold_pages)
        bool on_screen = false;
    };
    struct Event {
        std::string label;
        std::string event;
        std::string payload;
        bool operator==(const Event&) const = default;
    };

    // --- main thread and workers -------------------------------------------------------
    void on_main(std::function<void()> task) override {
        std::lock_guard lock(main_mutex);
        main_queue.push_back(std::move(task));
    }
    void spawn(std::function<void()> task) override {
        std::lock_guard lock(main_mutex);
        spawned.push_back(std::move(task));
    }
    // The test thread plays both the main thread and the workers, so a call
    // made for a worker runs at once (unless the loop is said to be gone).
    bool call_on_main(std::function<void()> task) override {
        std::lock_guard lock(main_mutex);
        ++main_calls;
        note("main-call");
        if (main_gone) return false;
        task();
        return true;
    }
    // Adds a line to `log`; any thread.
    void note(const std::string& line) {
        std::lock_guard lock(main_mutex);
        log.push_back(line);
    }
    util::Expected<std::filesystem::path, std::string> data_dir() const override {
        if (data_dir_error) return util::unexpected(*data_dir_error);
        return data_folder;
    }

    // Runs main-thread tasks until none is left (tasks may post more).
    void drain() {
        while (!main_queue.empty()) {
            auto task = std::move(main_queue.front());
            main_queue.pop_front();
            task();
        }
    }
    // Runs the worker tasks started so far, in order.
    void run_spawned() {
        auto tasks = std::move(spawned);
        spawned.clear();
        for (auto& t : tasks) t();
    }

    // --- windows ------------------------------------------------------------------------
    Status open_window(const WindowSpec& spec) override {
        if (open_error) return util::unexpected(*open_error);
        if (auto it = open_errors.find(spec.label); it != open_errors.end()) {
            return util::unexpected(it->second);
        }
        if (windows.count(spec.label)) {
            return util::unexpected("a window labelled " + spec.label + " is already open");
        }
        Window w;
        w.spec = spec;
        w.visible = spec.kind == WindowSpec::Kind::Normal;
        w.loaded = !hold_pages;
        windows[spec.label] = w;
        opened.push_back(spec.label);
        note("open:" + spec.label);
        if (on_open) on_open(spec);
        reach_screen(spec.label);
        return {};
    }
    // With hold_pages, the page of a window opened now loads only when the
    // test says so; a window asked to show reaches the screen then.
    void load_page(const std::string& label) {
        windows.at(label).loaded = true;
        reach_screen(label);
    }
    bool has_window(const std::string& label) const override { return windows.count(label) > 0; }
    Status show_window(const std::string& label) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        it->second.visible = true;
        ++it->second.shown;
        note("show:" + label);
        reach_screen(label);
        return {};
    }
    Status show_panel(const std::string& label, bool key) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        it->second.visible = true;
        ++it->second.shown;
        if (key) ++it->second.keyed;
        reach_screen(label);
        return {};
    }
    Status set_ignores_mouse(const std::string& label, bool ignore) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        it->second.ignores_mouse = ignore;
        return {};
    }
    Status hide_window(const std::string& label) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        it->second.visible = false;
        note("hide:" + label);
        return {};
    }
    Status focus_window(const std::string& label) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        ++it->second.focused;
        return {};
    }
    // Destroys the window at once and tells its own handler.
    Status close_window(const std::string& label) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        std::function<void()> handler = std::move(it->second.spec.on_destroyed);
        windows.erase(it);
        closed.push_back(label);
        note("close:" + label);
        if (handler) handler();
        return {};
    }
    bool window_visible(const std::string& label) const override {
        auto it = windows.find(label);
        return it != windows.end() && it->second.visible;
    }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, w] : windows) out.push_back(label);
        return out;
    }
    Status emit(const std::string& label, const std::string& event,
                const std::string& payload_json) override {
        if (!has_window(label)) return util::unexpected(std::string("no window ") + label);
        events.push_back({label, event, payload_json});
        return {};
    }
    // The page loads again: `on_open` runs for it as for a window opened.
    Status restart_page(const std::string& label) override {
        auto it = windows.find(label);
        if (it == windows.end()) return util::unexpected(std::string("no window ") + label);
        restarted.push_back(label);
        note("restart:" + label);
        if (on_open) on_open(it->second.spec);
        return {};
    }
    void keep_web_warm(bool keep) override { web_kept = keep; }

    // --- bridge -------------------------------------------------------------------------
    void set_command_handler(std::function<void(const Call&, Respond)> handler) override {
        command_handler = std::move(handler);
    }
    void set_image_handler(std::function<SchemeReply(const std::string&)> handler) override {
        image_handler = std::move(handler);
    }

    // --- tray ---------------------------------------------------------------------------
    Status build_tray(const std::string& icon_rgba, std::uint32_t icon_w, std::uint32_t icon_h,
                      const std::string& tooltip_text, const std::vector<MenuItem>& menu,
                      std::function<void(const std::string&)> on_menu) override {
        if (tray_error) return util::unexpected(*tray_error);
        icon_bytes = icon_rgba.size();
        icon_size = {icon_w, icon_h};
        tooltip = tooltip_text;
        items = menu;
        menu_handler = std::move(on_menu);
        tray_built = true;
        return {};
    }
    Status set_item_text(const std::string& id, const std::string& text) override {
        MenuItem* item = find(id);
        if (!item) return util::unexpected(std::string("no item ") + id);
        item->text = text;
        return {};
    }
    Status set_item_enabled(const std::string& id, bool enabled) override {
        MenuItem* item = find(id);
        if (!item) return util::unexpected(std::string("no item ") + id);
        item->enabled = enabled;
        return {};
    }
    Status set_item_checked(const std::string& id, bool checked) override {
        MenuItem* item = find(id);
        if (!item) return util::unexpected(std::string("no item ") + id);
        item->checked = checked;
        return {};
    }
    std::optional<bool> item_checked(const std::string& id) const override {
        for (const MenuItem& item : items) {
            if (item.id == id && item.kind == MenuItem::Kind::Check) return item.checked;
        }
        return std::nullopt;
    }
    Status set_tooltip(const std::string& text) override {
        tooltip = text;
        return {};
    }

    // A click as the desktop delivers it: a check item toggles first.
    void click(const std::string& id) {
        if (MenuItem* item = find(id); item && item->kind == MenuItem::Kind::Check) {
            item->checked = !item->checked;
        }
        menu_handler(id);
    }
    const MenuItem* item(const std::string& id) const {
        for (const MenuItem& i : items) {
            if (i.id == id) return &i;
        }
        return nullptr;
    }

    // --- hotkeys ------------------------------------------------------------------------
    void set_hotkey_handler(std::function<void(const Hotkey&, bool)> handler) override {
        hotkey_handler = std::move(handler);
    }
    void set_hotkey_lost_handler(
        std::function<void(const Hotkey&, const std::optional<std::string>&)> handler) override {
        hotkey_lost_handler = std::move(handler);
    }
    Status register_hotkey(const Hotkey& key) override {
        if (auto it = hotkey_errors.find(key.key); it != hotkey_errors.end()) {
            return util::unexpected(it->second);
        }
        registered.insert(name(key));
        ++registrations;
        return {};
    }
    Status unregister_hotkey(const Hotkey& key) override {
        if (registered.erase(name(key)) == 0) return util::unexpected(std::string("not bound"));
        return {};
    }
    bool hotkey_registered(const Hotkey& key) const override {
        return registered.count(name(key)) > 0;
    }
    static std::string name(const Hotkey& key) {
        return std::to_string(key.modifiers) + ":" + key.key;
    }

    // --- displays and clipboard ----------------------------------------------------------
    std::optional<PixelPoint> pointer_position() const override { return pointer; }
    std::optional<DisplayArea> display_at(const PixelPoint& p) const override {
        for (const DisplayArea& d : displays) {
            if (p.x >= d.x && p.y >= d.y && p.x < double(d.x) + d.width &&
                p.y < double(d.y) + d.height) {
                return d;
            }
        }
        return std::nullopt;
    }
    std::optional<DisplayArea> primary_display() const override {
        if (displays.empty()) return std::nullopt;
        return displays.front();
    }

    Status copy_png(std::string_view png) override {
        if (clipboard_error) return util::unexpected(*clipboard_error);
        clipboard = std::string(png);
        return {};
    }

    void exit(int code) override { exit_code = code; }

    // --- records ------------------------------------------------------------------------
    std::deque<std::function<void()>> main_queue;
    std::vector<std::function<void()>> spawned;
    int main_calls = 0;      // call_on_main calls
    bool main_gone = false;  // call_on_main fails, as after the loop ended
    std::filesystem::path data_folder = "/nonexistent/data";
    std::optional<std::string> data_dir_error;

    std::optional<PixelPoint> pointer;
    std::vector<DisplayArea> displays;  // the first is the primary one
    std::optional<std::string> clipboard;  // the PNG bytes
    std::optional<std::string> clipboard_error;

    std::map<std::string, Window> windows;
    std::vector<std::string> opened;
    std::vector<std::string> closed;
    std::vector<Event> events;
    std::optional<std::string> open_error;
    std::map<std::string, std::string> open_errors;  // by label: the error text
    // Pages of windows opened from now on load only with load_page; by
    // default a page loads as its window opens.
    bool hold_pages = false;
    // Runs after a window was opened or its page restarted (the page
    // "loading"), on the thread that asked.
    std::function<void(const WindowSpec&)> on_open;
    std::vector<std::string> restarted;  // restart_page calls, in order
    bool web_kept = false;               // keep_web_warm's last word
    // What happened, in order: "main-call", "open:<label>", "close:<label>",
    // "hide:<label>", "show:<label>", "restart:<label>", and the lines of
    // `note`.
    std::vector<std::string> log;
    std::recursive_mutex main_mutex;

    std::function<void(const Call&, Respond)> command_handler;
    std::function<SchemeReply(const std::string&)> image_handler;

    bool tray_built = false;
    std::optional<std::string> tray_error;
    std::size_t icon_bytes = 0;
    std::pair<std::uint32_t, std::uint32_t> icon_size{};
    std::string tooltip;
    std::vector<MenuItem> items;
    std::function<void(const std::string&)> menu_handler;

    std::function<void(const Hotkey&, bool)> hotkey_handler;
    std::function<void(const Hotkey&, const std::optional<std::string>&)> hotkey_lost_handler;
    std::map<std::string, std::string> hotkey_errors;  // by key ("2"): the error text
    std::set<std::string> registered;
    int registrations = 0;

    std::optional<int> exit_code;

private:
    // A window asked to show whose page has loaded is on screen: its
    // on_shown handler runs, once, as the shell's does.
    void reach_screen(const std::string& label) {
        auto it = windows.find(label);
        if (it == windows.end()) return;
        Window& w = it->second;
        if (!w.visible || !w.loaded || w.on_screen) return;
        w.on_screen = true;
        std::function<void()> handler = std::move(w.spec.on_shown);
        w.spec.on_shown = nullptr;
        if (handler) handler();
    }

    MenuItem* find(const std::string& id) {
        for (MenuItem& i : items) {
            if (i.id == id) return &i;
        }
        return nullptr;
    }
};

}  // namespace app::test
