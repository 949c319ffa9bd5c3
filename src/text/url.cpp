/*
 * Works out which browser an application is and reads the page address of its window through
 * accessibility attributes. browser() maps the identifier to a kind; resolve() then tries the
 * methods that kind allows, in a fixed order, through read_url(). It keeps the first text that is
 * not blank after trimming and tags it with source_word(). Every read shares the one deadline
 * passed in.
 */
#include "text/url.h"

#include <span>

#include "text/normalize_ws.h"

namespace text::url {
namespace {

// ASCII-only lowering, so identifiers compare without regard to case or locale; bytes outside A-Z
// stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The order matters: resolve() returns at the first method that gives text, so Chromium tries
// AXDocument before the address bar. The arrays are static, so the returned span stays valid after
// the call.
std::span<const Method> methods(Kind kind) {
    static constexpr Method chromium[] = {Method::Document, Method::AddressBar};
    static constexpr Method safari[] = {Method::WebArea, Method::AddressBar};
    static constexpr Method firefox[] = {Method::AddressBar};
    switch (kind) {
        case Kind::Chromium: return chromium;
        case Kind::Safari: return safari;
        case Kind::Firefox: return firefox;
    }
    // Reached only for a Kind value outside the enumerators; the empty span makes resolve() report
    // "address_bar_unreadable".
    return {};
}

// The word stored in Resolved::url_source for the method that gave the address.
const char* source_word(Method m) {
    switch (m) {
        case Method::Document: return "ax_document";
        case Method::WebArea: return "ax_web_area";
        case Method::AddressBar: return "address_bar";
    }
    return "none";
}

}  // namespace

// The bundle identifiers match as prefixes, so longer identifiers that begin with them count too;
// the executable names must match whole. "COM.Apple.Safari" matches once lowered.
std::optional<Kind> browser(std::string_view identifier) {
    const std::string id = ascii_lower(identifier);
    const std::string_view v = id;
    if (v.starts_with("com.google.chrome") || v.starts_with("com.microsoft.edgemac") ||
        v == "chrome.exe" || v == "msedge.exe") {
        return Kind::Chromium;
    }
    if (v.starts_with("com.apple.safari")) return Kind::Safari;
    if (v.starts_with("org.mozilla.firefox") || v == "org.mozilla.nightly" ||
        v == "firefox.exe") {
        return Kind::Firefox;
    }
    return std::nullopt;
}

std::optional<std::string> read_url(Method method, a11y::Element& window, Deadline deadline) {
    switch (method) {
        case Method::Document:
            return a11y::string(window, "AXDocument");
        case Method::WebArea: {
            a11y::ElementPtr area = a11y::find(window, {"AXWebArea"}, deadline);
            if (!area) return std::nullopt;
            auto v = a11y::attr(*area, "AXURL");
            if (!v) return std::nullopt;
            // The attribute may arrive as a URL value or as a plain string; any other kind of
            // value counts as no text.
            if (auto* u = std::get_if<a11y::Url>(&*v)) return std::move(u->text);
            if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
            return std::nullopt;
        }
        case Method::AddressBar: {
            // The first tool bar that holds a text field or combo box: a
            // browser's tab strip or menu bar may come before its address bar.
            a11y::ElementPtr field;
            a11y::find(window, {"AXToolbar"}, deadline, [&](a11y::Element& bar) {
                field = a11y::find(bar, {"AXTextField", "AXComboBox"}, deadline);
                return field != nullptr;
            });
            if (!field) return std::nullopt;
            return a11y::string(*field, "AXValue");
        }
    }
    return std::nullopt;
}

Resolved resolve(std::optional<Kind> kind, a11y::Element& window, Deadline deadline) {
    // The fields in order are url, url_source and url_reason.
    if (!kind) return {"", "none", "not_browser"};
    for (Method m : methods(*kind)) {
        auto text = read_url(m, window, deadline);
        // A method whose text is only whitespace is passed over just like one that gives none.
        if (!text) continue;
        std::string_view trimmed = trim_ws(*text);
        if (!trimmed.empty()) return {std::string(trimmed), source_word(m), ""};
    }
    // Every method gave nothing or only blank text.
    return {"", "none", "address_bar_unreadable"};
}

}  // namespace text::url
