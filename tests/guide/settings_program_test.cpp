// How the settings program is recognised: its display, its process name and
// what is drawn of its window.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guide/settings_program.h"

namespace guide {
namespace {

// The host part must match literally, so "localhost:1" and "unix:1" differ from ":1". The display
// number must match whole, so ":1" is not ":10", while a screen number after the dot is ignored.
// Two empty names count as the same; an empty and a non-empty one do not.
TEST(SettingsProgram, SameDisplay) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {":1", ":1", true},
        {":1", ":1.0", true},
        {":1.0", ":1.1", true},  // another screen of the same server
        {":0", ":1", false},
        {":1", ":10", false},
        {"host.example.org:1.0", "host.example.org:1", true},
        {"localhost:1", ":1", false},
        {"unix:1", ":1", false},
        {"", ":1", false},
        {"", "", true},
    };
    // Every pair is checked in both orders, so same_display must be symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(same_display(c.a, c.b), c.same) << c.a << " and " << c.b;
        EXPECT_EQ(same_display(c.b, c.a), c.same) << c.b << " and " << c.a;
    }
}

// comm_may_be accepts an exact match only for names short enough to be kept whole. For the 20-byte
// executable name, only its first 15 bytes match; the full name, other 15 bytes or a shorter
// prefix do not. Two empty names never match.
TEST(SettingsProgram, ProcessName) {
    struct Case {
        const char* comm;
        const char* executable;
        bool may_be;
    } cases[] = {
        // The kernel keeps the first 15 bytes of a longer name.
        {"gnome-control-c", "gnome-control-center", true},
        {"gnome-control-center", "gnome-control-center", false},
        {"gnome-control-d", "gnome-control-center", false},
        {"gnome-control", "gnome-control-center", false},
        {"settings", "settings", true},
        {"setting", "settings", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comm_may_be(c.comm, c.executable), c.may_be) << c.comm << " for " << c.executable;
    }

    struct Link {
        const char* target;
        const char* name;
    } links[] = {
        {"/usr/bin/gnome-control-center", "gnome-control-center"},
        {"/usr/bin/gnome-control-center (deleted)", "gnome-control-center"},
        {"gnome-control-center", "gnome-control-center"},
        {"/usr/bin/", ""},
    };
    // The name is the part after the last slash with a " (deleted)" suffix dropped; a target
    // ending in a slash gives an empty name.
    for (const Link& l : links) EXPECT_EQ(executable_file_name(l.target), l.name) << l.target;
}

// Each extent is divided by the scale and taken off its side. At scale 2, {20, 20, 10, 30} gives x
// 100 + 10, y 50 + 5, width 900 − 20 and height 640 − 20. A width or height reaching 0, other than
// four numbers, or a scale of 0 gives nothing.
TEST(SettingsProgram, FrameExtentsCutTheWindowAtTheScale) {
    const Rect window{100, 50, 900, 640};
    struct Case {
        const char* what;
        std::vector<std::uint32_t> extents;  // left, right, top, bottom, pixels
        double scale;
        std::optional<Rect> want;
    } cases[] = {
        {"pixels are points at scale 1", {20, 20, 10, 30}, 1, Rect{120, 60, 860, 600}},
        {"pixels are halved at scale 2", {20, 20, 10, 30}, 2, Rect{110, 55, 880, 620}},
        {"uneven pixels give fractions", {3, 1, 1, 3}, 2, Rect{101.5, 50.5, 898, 638}},
        {"no extents", {0, 0, 0, 0}, 1, window},
        {"extents as wide as the window leave nothing", {450, 450, 0, 0}, 1, std::nullopt},
        {"extents as high as the window leave nothing", {0, 0, 640, 0}, 1, std::nullopt},
        {"just under the height leaves a sliver", {0, 0, 639, 0}, 1, Rect{100, 689, 900, 1}},
        {"not four numbers", {20, 20, 10}, 1, std::nullopt},
        {"no scale", {20, 20, 10, 30}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inside_frame_extents(window, c.extents, c.scale), c.want) << c.what;
    }
}

}  // namespace
}  // namespace guide
