/*
 * Turns tray menu clicks and global hotkey presses into captures, settings saves, update actions
 * or exit, and keeps the status item and tooltip current. The capture hotkeys come from the
 * three-row table in `hotkeys()`, which registration, lost-hotkey handling and press dispatch all
 * scan to map a key back to its mode and label. Registration failures live in
 * `app.hotkey_failures`, keyed by label; each change rebuilds the hotkey note in the shared state,
 * which `set_status` then reads into the tooltip. Escape is registered and released on its own by
 * `sync_esc`, following the capture phase.
 */
#include "main/tray.h"

#include <cstddef>
#include <optional>
#include <string>

#include "main/app.h"
#include "main/settings_window.h"
#include "main/updates.h"
#include "main/workflow.h"
#include "settings/settings.h"
#include "util/utf8.h"

namespace app {

namespace {

constexpr std::size_t kStatusChars = 80;

Hotkey capture_key(const char* digit) {
    return Hotkey{Hotkey::Control | Hotkey::Shift, digit};
}

}  // namespace

// Decoding first makes the cut count scalar values, not bytes, so a 100-character text keeps its
// first 80 and gains the ellipsis; re-encoding the decoded text also repairs ill-formed bytes when
// no cut is needed.
std::string status_item_text(std::string_view text) {
    std::u32string chars = util::utf8::decode_lossy(text);
    if (chars.size() <= kStatusChars) return util::utf8::encode(chars);
    chars.resize(kStatusChars);
    return util::utf8::encode(chars).append(kEllipsis);
}

std::string status_tooltip(std::string_view product_name, std::string_view hotkey_note,
                           std::string_view text) {
    std::string out;
    // Empty parts are skipped, so with no hotkey note the tooltip has two lines: the product name,
    // then the status text.
    for (std::string_view line : {product_name, hotkey_note, text}) {
        if (line.empty()) continue;
        if (!out.empty()) out.push_back('\n');
        out.append(util::utf8::repair(line));
    }
    return out;
}

void set_status(App& app, std::string_view text) {
    if (!app.tray) return;
    // The raw text is kept so `on_hotkey_lost` can redraw the tooltip with a new note and the same
    // status.
    app.status_text = text;
    (void)app.shell.set_item_text(app.tray->status, status_item_text(text));
    // The note is read at every call, so a note changed since the last status shows from the next
    // one on.
    const std::string note = app.state.hotkey_note.copy();
    (void)app.shell.set_tooltip(status_tooltip(app.config.product_name, note, text));
}

void on_menu(App& app, const std::string& id) {
    if (id == "region") {
        trigger(app, capture::Mode::Region);
    } else if (id == "window") {
        trigger(app, capture::Mode::Window);
    } else if (id == "screen") {
        trigger(app, capture::Mode::Screen);
    } else if (id == "delay") {
        // The check item has toggled itself already; store what it shows now.
        settings::Settings s = load_settings(app);
        const std::string item = app.tray ? app.tray->delay : Tray{}.delay;
        // When the shell gives no check state, the loaded value is kept and still saved.
        if (std::optional<bool> checked = app.shell.item_checked(item)) s.delay = *checked;
        auto dir = settings::config_dir(app.config.bundle_identifier);
        if (!dir) {
            set_status(app, "Error: settings not saved: " + dir.error());
            return;
        }
        // Both failures return before the emit, so the settings window only hears of a value that
        // was saved.
        if (auto saved = settings::save(*dir, s); !saved) {
            set_status(app, "Error: settings not saved: " + saved.error());
            return;
        }
        (void)app.shell.emit(std::string(kSettingsLabel), "delay", s.delay ? "true" : "false");
    } else if (id == "settings") {
        show_settings(app, kSettingsPage, settings_title(app.config.product_name),
                      kSettingsHeight);
    } else if (id == "update") {
        click_update(app);
    } else if (id == "quit") {
        app.shell.exit(0);
    }
}

std::vector<HotkeyRow> hotkeys() {
    std::vector<HotkeyRow> rows;
    const std::pair<capture::Mode, const char*> table[] = {
        {capture::Mode::Region, "1"},
        {capture::Mode::Window, "2"},
        {capture::Mode::Screen, "3"},
    };
    for (const auto& [mode, digit] : table) {
        // The label is also the key of `hotkey_failures`, so registration and later lost-hotkey
        // events must build the same text.
        rows.push_back({mode, capture_key(digit), std::string("Ctrl+Shift") + "+" + digit});
    }
    return rows;
}

Hotkey escape_hotkey() { return Hotkey{0, "Escape"}; }

std::string hotkey_note(const std::vector<std::string>& failures) {
    if (failures.empty()) return {};
    std::string list;
    for (const std::string& f : failures) {
        if (!list.empty()) list.append(", ");
        list.append(f);
    }
    return "Hotkey not available: " + list;
}

namespace {

// The note of the hotkeys not available now, in the order of the hotkeys.
void note_hotkey_failures(App& app) {
    std::vector<std::string> failures;
    // Walking the table, not the map, keeps the note in hotkey order: failures of keys 3 and 1 are
    // listed as "Ctrl+Shift+1 (…), Ctrl+Shift+3 (…)".
    for (const HotkeyRow& row : hotkeys()) {
        if (auto it = app.hotkey_failures.find(row.label); it != app.hotkey_failures.end()) {
            failures.push_back(row.label + " (" + it->second + ")");
        }
    }
    // An empty failure map stores an empty note, which drops that line from the tooltip.
    app.state.hotkey_note.set(hotkey_note(failures));
}

}  // namespace

void register_hotkeys(App& app) {
    for (const HotkeyRow& row : hotkeys()) {
        // A failure is recorded and the loop goes on, so one taken key does not stop the other two
        // from registering.
        if (Status registered = app.shell.register_hotkey(row.key); !registered) {
            app.hotkey_failures[row.label] = registered.error();
        }
    }
    // The note is written only when something failed.
    if (!app.hotkey_failures.empty()) note_hotkey_failures(app);
}

void on_hotkey_lost(App& app, const Hotkey& key, const std::optional<std::string>& error) {
    for (const HotkeyRow& row : hotkeys()) {
        // Keys outside the table, such as Escape, fall through and change nothing.
        if (row.key != key) continue;
        if (error) {
            app.hotkey_failures[row.label] = *error;
        } else {
            app.hotkey_failures.erase(row.label);
        }
        note_hotkey_failures(app);
        // Copied first, so the view handed to `set_status` does not point into the string it
        // assigns to.
        const std::string status = app.status_text;
        set_status(app, status);
        return;
    }
}

void on_shortcut(App& app, const Hotkey& key, bool pressed) {
    if (!pressed) return;
    // Only presses get here; the key is captured by value because the task runs later on the main
    // thread.
    on_main(app, [key](App& a) { on_hotkey_press(a, key); });
}

void on_hotkey_press(App& app, const Hotkey& key) {
    if (key == escape_hotkey()) {
        // The phase is read under the workflow lock, which is released before `cancel` runs.
        const std::uint8_t phase = app.state.workflow.with([](Flow& f) { return f.phase; });
        if (escape_wanted(phase)) cancel(app);
        return;
    }
    for (const HotkeyRow& row : hotkeys()) {
        if (row.key == key) {
            trigger(app, row.mode);
            return;
        }
    }
}

void sync_esc(App& app) {
    const std::uint8_t phase = app.state.workflow.with([](Flow& f) { return f.phase; });
    const bool wanted = escape_wanted(phase);
    const Hotkey esc = escape_hotkey();
    // Comparing with the shell's own registration turns repeated calls into no-ops instead of a
    // second register or unregister.
    if (app.shell.hotkey_registered(esc) == wanted) return;
    if (wanted) {
        (void)app.shell.register_hotkey(esc);
    } else {
        (void)app.shell.unregister_hotkey(esc);
    }
}

}  // namespace app
