/*
 * Checks the pure text functions of shell/protocol.h. They turn page names into addresses and
 * lookup keys, judge navigation targets, decode call commands from paths, pick content types by
 * file name, spell hotkeys as accelerator strings, and build the script that hands an event to a
 * page. Each test pairs inputs with expected outputs, including the inputs refused with
 * `std::nullopt`.
 */
#include "shell/protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

TEST(PageAddress, IsRelativeToTheProgramsOrigin) {
    // One, two or no leading slashes all land directly under the program's origin, and the query
    // is kept as it is.
    EXPECT_EQ(page_address("settings.html"), "tamberlyn://app/settings.html");
    EXPECT_EQ(page_address("/preview.html?id=a&scale=2"), "tamberlyn://app/preview.html?id=a&scale=2");
    EXPECT_EQ(page_address("//overlay.html?m=0"), "tamberlyn://app/overlay.html?m=0");
}

TEST(Navigation, StaysOnTheProgramsPages) {
    struct Case {
        const char* uri;
        bool own;
        bool allowed;
    };
    // Only the exact lowercase scheme with host `app` counts as an own page. `about:blank` and
    // `about:srcdoc` may be loaded without being own pages. Every other scheme is refused,
    // including the program's image and call schemes, as is the empty string.
    const Case cases[] = {
        {"tamberlyn://app/settings.html", true, true},
        {"tamberlyn://app/", true, true},
        {"tamberlyn://apps/settings.html", false, false},
        {"tamberlyn://evil/x.html", false, false},
        {"tamberlyn:/app/x", false, false},
        {"TAMBERLYN://app/x", false, false},
        {"about:blank", false, true},
        {"about:srcdoc", false, true},
        {"about:config", false, false},
        {"shot://localhost/frozen-0", false, false},
        {"tamberlyn-call://call/get_settings", false, false},
        {"http://example.invalid/", false, false},
        {"file:///etc/passwd", false, false},
        {"data:text/html,<p>x", false, false},
        {"blob:tamberlyn://app/1234", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
        EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
    }
}

TEST(PageKey, IsThePathBeforeTheQuery) {
    // The key drops the query and fragment, collapses leading slashes and percent-decodes the
    // path. So `a%20b.html` keys as `/a b.html`, and a bad escape in the query does not matter.
    EXPECT_EQ(page_key("settings.html"), "/settings.html");
    EXPECT_EQ(page_key("preview.html?id=a&scale=2"), "/preview.html");
    EXPECT_EQ(page_key("//overlay.html?m=0#x"), "/overlay.html");
    EXPECT_EQ(page_key("renderer.html#top"), "/renderer.html");
    EXPECT_EQ(page_key("a%20b.html?x=%zz"), "/a b.html");
    // Refused: an empty path, a bare slash, only a query or fragment, a bad escape in the path, or
    // an escape that decodes to a NUL byte.
    for (const char* bad : {"", "/", "?m=0", "#x", "%zz.html", "a%00.html"}) {
        EXPECT_EQ(page_key(bad), std::nullopt) << bad;
    }
}

TEST(CallCommand, IsTheDecodedPathAfterTheSlash) {
    EXPECT_EQ(call_command("/get_settings"), "get_settings");
    EXPECT_EQ(call_command("/listen"), "listen");
    // The name is percent-decoded as UTF-8, so `%C3%BC` becomes `ü`.
    EXPECT_EQ(call_command("/a%20b%C3%BC"), "a bü");
    EXPECT_EQ(call_command("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
    // Refused: no path, an empty name, no leading slash, a short or non-hex escape, a NUL byte, or
    // bytes that are not valid UTF-8, such as `%ff%fe`.
    for (const char* bad : {"", "/", "get_settings", "/%", "/%4", "/%zz", "/%00x", "/%ff%fe"}) {
        EXPECT_EQ(call_command(bad), std::nullopt) << bad;
    }
}

TEST(ContentType, FollowsTheFileName) {
    EXPECT_EQ(content_type_for("/settings.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/footer.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/a.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/icon.png"), "image/png");
    // `/html` has no dotted extension, so it falls back to octet-stream.
    EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

TEST(Accelerator, NamesModifiersAndTheKey) {
    using H = app::Hotkey;
    EXPECT_EQ(accelerator(H{H::Control | H::Shift, "1"}), "<Ctrl><Shift>1");
    // The modifiers come out in one fixed order, whatever order the flags were combined in.
    EXPECT_EQ(accelerator(H{H::Shift | H::Control, "3"}), "<Ctrl><Shift>3");
    EXPECT_EQ(accelerator(H{0, "Escape"}), "Escape");
    EXPECT_EQ(accelerator(H{H::Alt | H::Super, "x"}), "<Alt><Super>x");
    // An empty key name, or the mask 16 below, gives no accelerator at all.
    EXPECT_EQ(accelerator(H{H::Control, ""}), std::nullopt);
    EXPECT_EQ(accelerator(H{16, "1"}), std::nullopt);
}

TEST(DispatchScript, CarriesNameAndPayloadAsStringLiterals) {
    auto script = dispatch_script("de\"lay", R"({"a":"</script>\u2028ü"})");
    ASSERT_TRUE(script);
    // Both arguments are JSON string literals, so nothing in them can end the
    // call or the script early.
    const std::string head = "window.__TAMBERLYN_DISPATCH__ && window.__TAMBERLYN_DISPATCH__(";
    ASSERT_EQ(script->rfind(head, 0), 0u);
    ASSERT_EQ(script->substr(script->size() - 2), ");");
    // The text between the head and `);` is wrapped in brackets, so both arguments parse as one
    // JSON array; the parse throws if either is anything but a JSON value.
    std::string args = "[" + script->substr(head.size(), script->size() - head.size() - 2) + "]";
    auto parsed = nlohmann::json::parse(args);
    EXPECT_EQ(parsed[0], "de\"lay");
    // The payload reaches the page as a string holding JSON, so it is parsed twice: once as the
    // literal and once as the payload itself.
    EXPECT_EQ(nlohmann::json::parse(parsed[1].get<std::string>()),
              nlohmann::json::parse(R"({"a":"</script>\u2028ü"})"));
    // Every byte must be below 0x80, so `ü` and U+2028 can only arrive escaped.
    for (unsigned char c : *script) EXPECT_LT(c, 0x80) << "only ASCII reaches the page";

    EXPECT_EQ(dispatch_script("delay", "true"),
              "window.__TAMBERLYN_DISPATCH__ && window.__TAMBERLYN_DISPATCH__(\"delay\", \"true\");");
    // The payload must itself be valid JSON; both `{nope` and the empty string are refused.
    EXPECT_EQ(dispatch_script("x", "{nope"), std::nullopt);
    EXPECT_EQ(dispatch_script("x", ""), std::nullopt);
}

}  // namespace
}  // namespace shell
