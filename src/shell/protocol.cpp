/*
 * Plain string rules for the page bridge, with no GTK involved: they build and check addresses of
 * the program's pages, map page names to page store keys and content types, turn call paths into
 * command names, write hotkeys as accelerator text and build the script that hands events to a
 * page. decode_path is the shared gate: page_key and call_command refuse whatever it refuses.
 */
#include "shell/protocol.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace shell {

namespace {

// substr clamps to the text, so a prefix longer than the text compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A JavaScript string literal holding `text`; bytes that are not UTF-8
// become U+FFFD, and everything outside ASCII is escaped.
std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true,
                                                  nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_address(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    std::string uri(kPageOrigin);
    uri += '/';
    uri += page;
    return uri;
}

bool is_own_page(std::string_view uri) {
    std::string prefix(kPageOrigin);
    prefix += '/';
    // The trailing "/" keeps a host such as "appx" from passing as "app".
    return starts_with(uri, prefix);
}

bool navigation_allowed(std::string_view uri) {
    return is_own_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::string_view content_policy() {
    return "default-src tamberlyn: shot: tamberlyn-call: blob: data:; "
           "script-src tamberlyn:; "
           "style-src tamberlyn: 'unsafe-inline'";
}

std::optional<std::string> page_key(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    // The query and fragment are cut before decoding: "preview.html?id=1#top" gives
    // "/preview.html", while an encoded "%3F" stays part of the path.
    page = page.substr(0, page.find_first_of("?#"));
    std::optional<std::string> path = decode_path(page);
    if (!path || path->empty()) return std::nullopt;
    return "/" + *path;
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view suffix;
        std::string_view type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // Suffixes are matched case-sensitively, so "A.HTML" falls through to
    // application/octet-stream.
    for (const Type& t : types) {
        if (ends_with(path, t.suffix)) return t.type;
    }
    return "application/octet-stream";
}

std::optional<std::string> decode_path(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // Two hex digits must follow each '%': in "a%2" (size 3) i is 1 and i+2 is 3, so it is
        // refused.
        if (i + 2 >= encoded.size()) return std::nullopt;
        int hi = g_ascii_xdigit_value(encoded[i + 1]);
        int lo = g_ascii_xdigit_value(encoded[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%41" gives 4*16+1 = 65, the letter 'A'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // NUL is checked after decoding, so "%00" is refused as well as a raw NUL.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    // Checked on the decoded bytes, so "%C3%A9" passes while a lone "%FF" fails.
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
    return out;
}

std::optional<std::string> call_command(std::string_view encoded_path) {
    // Without the leading "/" there is no command; "/" alone decodes to an empty name and is
    // refused too.
    if (!starts_with(encoded_path, "/")) return std::nullopt;
    encoded_path.remove_prefix(1);
    auto name = decode_path(encoded_path);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::string> accelerator(const app::Hotkey& key) {
    using M = app::Hotkey::Modifier;
    constexpr unsigned known = M::Control | M::Shift | M::Alt | M::Super;
    // Any modifier bit outside the four known ones makes the hotkey unusable rather than silently
    // dropped.
    if (key.key.empty() || (key.modifiers & ~known) != 0) return std::nullopt;
    std::string text;
    // Modifiers are written in a fixed order, so Shift|Control with key "1" always gives
    // "<Ctrl><Shift>1".
    if (key.modifiers & M::Control) text += "<Ctrl>";
    if (key.modifiers & M::Shift) text += "<Shift>";
    if (key.modifiers & M::Alt) text += "<Alt>";
    if (key.modifiers & M::Super) text += "<Super>";
    text += key.key;
    return text;
}

std::optional<std::string> dispatch_script(std::string_view event, std::string_view payload_json) {
    // The payload is passed as a string literal, so the page receives the JSON text and not a
    // parsed object; the guard makes the script do nothing until the page has set its dispatcher.
    if (!nlohmann::json::accept(payload_json)) return std::nullopt;
    std::string script = "window.__TAMBERLYN_DISPATCH__ && window.__TAMBERLYN_DISPATCH__(";
    script += js_string(event);
    script += ", ";
    script += js_string(payload_json);
    script += ");";
    return script;
}

}  // namespace shell
