/*
 * Checks the command access rules: glob_match compares a pattern with a window label, and
 * default_access_table builds an AccessTable that maps each command to label patterns and answers
 * allowed and check for a command, a label and an own-page flag. The tests run every name a page
 * might send against many labels and compare the granted names as one set, so a missing, extra or
 * wrongly patterned grant shows up as a set difference. They also pin the table's size and last
 * entry, the refusal text, and that a page not flagged as the program's own is refused everything.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/product_config.h"

namespace {

using config::AccessTable;
using config::default_access_table;
using config::glob_match;

// The cases show that only "*" is special: it matches any run, including an empty one, so
// "overlay-*" takes "overlay-". Matching is whole-string and case-sensitive, and "?" and brackets
// match only themselves. "a*a" fails on "a" because its two literal a's need two characters.
TEST(GlobMatch, StarMatchesAnyRunAndEverythingElseOnlyItself) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        {"overlay-*", "overlay-0", true},
        {"overlay-*", "overlay-12", true},
        {"overlay-*", "overlay-", true},
        {"overlay-*", "overlay", false},
        {"overlay-*", "Overlay-0", false},
        {"overlay-*", "xoverlay-0", false},
        {"settings", "settings", true},
        {"settings", "settings2", false},
        {"settings", "setting", false},
        {"settings", "Settings", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"**", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a*b", "ab", true},
        {"a*b", "abcb", true},
        {"a*b", "abc", false},
        {"a*a", "a", false},
        {"*a", "bba", true},
        {"renderer-*", "renderer-7", true},
        {"re?derer-7", "renderer-7", false},  // "?" is an ordinary character
        {"[r]enderer-7", "renderer-7", false},
    };
    // Streaming the pattern and label names the failing case, since a failure inside the loop
    // otherwise reports only the shared line.
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
    }
}

// Every name a page might send: the 14 commands, the subscription, and
// built-in commands that no page may use.
const std::vector<std::string> kNames = {
    "finish_permission_setup", "get_settings",   "highlight_save", "highlight_start",
    "overlay_cancel",          "overlay_done",   "permission_status", "preview_original",
    "preview_state",           "render_input",   "render_opts",    "render_output",
    "set_settings",            "start_guide",    "listen",         "unlisten",
    "emit",                    "close",          "quit",           "GET_SETTINGS",
    "",
};

// Collects the names from kNames that the table lets this label call, so one set comparison checks
// both grants and refusals. own_page defaults to true because most tests ask about the program's
// own pages.
std::set<std::string> allowed_for(const AccessTable& table, const std::string& label,
                                  bool own_page = true) {
    std::set<std::string> out;
    for (const auto& name : kNames) {
        if (table.allowed(name, label, own_page)) out.insert(name);
    }
    return out;
}

// Only settings and preview may listen. Any suffix after "overlay-" or "renderer-", even an empty
// one, gets the same set. Bare "overlay" and "renderer", other letter cases, numbered settings or
// preview labels, "countdown" and the empty label get nothing.
TEST(AccessTable, EachWindowMayCallExactlyItsCommands) {
    const auto table = default_access_table();
    const std::set<std::string> settings = {"get_settings", "set_settings", "permission_status",
                                            "start_guide", "finish_permission_setup", "listen"};
    const std::set<std::string> preview = {"preview_state", "preview_original",
                                           "highlight_start", "highlight_save", "listen"};
    const std::set<std::string> overlay = {"overlay_done", "overlay_cancel"};
    const std::set<std::string> renderer = {"render_opts", "render_input", "render_output"};
    struct Case {
        std::string label;
        std::set<std::string> allowed;
    } cases[] = {
        {"settings", settings},
        {"preview", preview},
        {"overlay-0", overlay},
        {"overlay-12", overlay},
        {"overlay-", overlay},
        {"renderer-7", renderer},
        {"renderer-", renderer},
        {"countdown", {}},
        {"overlay", {}},
        {"Overlay-0", {}},
        {"renderer", {}},
        {"Settings", {}},
        {"settings-1", {}},
        {"preview-2", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed_for(table, c.label), c.allowed) << c.label;
    }
}

// With own_page false, even labels that hold grants get an empty set, so the page's origin is
// checked whatever the label.
TEST(AccessTable, PagesFromElsewhereAreRefusedEverywhere) {
    const auto table = default_access_table();
    for (const char* label : {"settings", "preview", "overlay-0", "renderer-1", "countdown"}) {
        EXPECT_TRUE(allowed_for(table, label, /*own_page=*/false).empty()) << label;
    }
}

// Fifteen entries with fifteen distinct command names means no command is listed twice, and each
// entry needs at least one pattern. The last entry must be the listen subscription, with its
// patterns in the order "preview", "settings".
TEST(AccessTable, HoldsFifteenEntriesOneGrantPerPattern) {
    const auto table = default_access_table();
    ASSERT_EQ(table.entries().size(), 15u);
    std::set<std::string> names;
    for (const auto& e : table.entries()) {
        names.insert(e.command);
        EXPECT_FALSE(e.patterns.empty()) << e.command;
    }
    EXPECT_EQ(names.size(), 15u);
    EXPECT_EQ(table.entries().back().command, config::kListenCommand);
    EXPECT_EQ(table.entries().back().patterns, (std::vector<std::string>{"preview", "settings"}));
}

// refusal puts the command into the text exactly as received, so an unknown mixed-case name such
// as "Overlay_Done" appears unchanged. check converts to true on a grant and otherwise carries the
// refusal text as its error.
TEST(AccessTable, RefusalNamesTheCommandAsSent) {
    const auto table = default_access_table();
    EXPECT_EQ(AccessTable::refusal("get_settings"), "Command get_settings not allowed by ACL");

    auto refused = table.check("get_settings", "preview", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command get_settings not allowed by ACL");

    auto unknown = table.check("Overlay_Done", "overlay-0", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command Overlay_Done not allowed by ACL");

    EXPECT_TRUE(table.check("render_output", "renderer-7", true));
    EXPECT_FALSE(table.check("render_output", "preview", true));
}

// A table built from an empty entry list grants nothing, so every grant comes from the entries
// themselves.
TEST(AccessTable, AnEmptyTableRefusesEverything) {
    const AccessTable empty({});
    EXPECT_TRUE(allowed_for(empty, "settings").empty());
}

}  // namespace
