// The tray menu's clicks, the status line and the global hotkeys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/types.h"
#include "main/shell.h"

namespace app {

class App;

// "…", which ends a status text that is cut or still going on.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Shows a status text: the status item gets the text cut to 80 characters
// (with "…" when cut), the tooltip the product name, the hotkey note and the
// whole text, one per line. Does nothing before the tray exists. Main thread.
void set_status(App& app, std::string_view text);

// The status item's text: the first 80 Unicode scalar values, followed by
// "…" when the text is longer. Bytes that are not UTF-8 are repaired first,
// as everywhere else: each maximal ill-formed run is one U+FFFD.
std::string status_item_text(std::string_view text);

// The tooltip: the non-empty ones of product name, hotkey note and status
// text, joined by line feeds.
std::string status_tooltip(std::string_view product_name, std::string_view hotkey_note,
                           std::string_view text);

// The handler of tray menu clicks, by item id. Main thread.
void on_menu(App& app, const std::string& id);

// One capture hotkey.
struct HotkeyRow {
    capture::Mode mode;
    Hotkey key;
    std::string label;  // "Ctrl+Shift+1"
};

// The three capture hotkeys: Ctrl+Shift and the digit keys 1, 2 and 3.
std::vector<HotkeyRow> hotkeys();

// Escape without modifiers; registered only while a region is being chosen
// or a countdown runs.
Hotkey escape_hotkey();

// "Hotkey not available: {}" with the failures ("{label} ({error})") joined
// by ", "; empty without failures.
std::string hotkey_note(const std::vector<std::string>& failures);

// Registers the three capture hotkeys and records the failures in the
// `hotkey_note` of the state. Main thread.
void register_hotkeys(App& app);

// The handler of every hotkey event: presses move to the main thread,
// releases are ignored.
void on_shortcut(App& app, const Hotkey& key, bool pressed);

// A capture hotkey that the shell lost after start-up (its key moved to
// keycodes another program holds) joins the hotkey note, and leaves it again
// when the shell holds it again (no error); the tooltip shows the note with
// the current status. Other hotkeys are not noted. Main thread.
void on_hotkey_lost(App& app, const Hotkey& key, const std::optional<std::string>& error);

// What a hotkey press does, on the main thread: Escape cancels a region
// choice or a countdown; a capture hotkey starts its capture.
void on_hotkey_press(App& app, const Hotkey& key);

// Registers Escape while the phase wants it and lets it go otherwise.
void sync_esc(App& app);

}  // namespace app
