#include "main/tray.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "main/app.h"
#include "main/settings_window.h"
#include "main/updates.h"
#include "main/workflow.h"
#include "settings/settings.h"

namespace app {

namespace {

constexpr std::size_t kStatusChars = 80;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The byte length of the well-formed UTF-8 sequence at `i`, or 0 when the
// bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b = byte(i);
    if (b < 0x80) return 1;
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

// Appends up to `limit` characters of `s` to `out`; returns whether all of
// `s` was taken.
bool append_chars(std::string& out, std::string_view s, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < limit; ++n) {
        const std::size_t len = sequence_length(s, i);
        if (len == 0) {
            out.append(kReplacement);
            i += 1;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return i >= s.size();
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_chars(out, s, s.size());
    return out;
}

Hotkey capture_key(const char* digit) {
    return Hotkey{Hotkey::Control | Hotkey::Shift, digit};
}

}  // namespace

std::string status_item_text(std::string_view text) {
    std::string out;
    if (!append_chars(out, text, kStatusChars)) out.append(kEllipsis);
    return out;
}

std::string status_tooltip(std::string_view product_name, std::string_view hotkey_note,
                           std::string_view text) {
    std::string out;
    for (std::string_view line : {product_name, hotkey_note, text}) {
        if (line.empty()) continue;
        if (!out.empty()) out.push_back('\n');
        out.append(valid_utf8(line));
    }
    return out;
}

void set_status(App& app, std::string_view text) {
    if (!app.tray) return;
    (void)app.shell.set_item_text(app.tray->status, status_item_text(text));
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
        if (std::optional<bool> checked = app.shell.item_checked(item)) s.delay = *checked;
        auto dir = settings::config_dir(app.config.bundle_identifier);
        if (!dir) {
            set_status(app, "Error: settings not saved: " + dir.error());
            return;
        }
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

void register_hotkeys(App& app) {
    std::vector<std::string> failures;
    for (const HotkeyRow& row : hotkeys()) {
        if (Status registered = app.shell.register_hotkey(row.key); !registered) {
            failures.push_back(row.label + " (" + registered.error() + ")");
        }
    }
    if (!failures.empty()) app.state.hotkey_note.set(hotkey_note(failures));
}

void on_shortcut(App& app, const Hotkey& key, bool pressed) {
    if (!pressed) return;
    on_main(app, [key](App& a) { on_hotkey_press(a, key); });
}

void on_hotkey_press(App& app, const Hotkey& key) {
    if (key == escape_hotkey()) {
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
    if (app.shell.hotkey_registered(esc) == wanted) return;
    if (wanted) {
        (void)app.shell.register_hotkey(esc);
    } else {
        (void)app.shell.unregister_hotkey(esc);
    }
}

}  // namespace app
