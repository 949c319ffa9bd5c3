// What the guide panel shows and where its parts go.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "guide/panel.h"

namespace guide {
namespace {

using permission::Permission;

// message fills in the app name it is given; Allowed reads the same for both permissions.
TEST(PanelTexts, PerPermissionAndMode) {
    struct Case {
        Permission p;
        PanelMode mode;
        std::string want;
    } cases[] = {
        {Permission::ScreenRecording, PanelMode::Instruct,
         "Shots cannot read the screen. Check that you are signed in to an X11 session and that "
         "Shots runs in it."},
        {Permission::ScreenRecording, PanelMode::Nudge,
         "Not allowed yet. Shots still cannot read the screen."},
        {Permission::Accessibility, PanelMode::Instruct,
         "Shots asked the desktop to turn on accessibility support. Waiting for it to start."},
        {Permission::Accessibility, PanelMode::Nudge,
         "Not allowed yet. Accessibility support is still off."},
        {Permission::ScreenRecording, PanelMode::Allowed, "Allowed"},
        {Permission::Accessibility, PanelMode::Allowed, "Allowed"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(c.p, c.mode, "Shots"), c.want);
    // The name is kept verbatim, braces included, with the fixed sentence appended.
    EXPECT_EQ(row_label("Shots {}"), "Shots {}. Drag it to copy its launcher.");
    // Nudge text is semibold and Instruct text is not.
    EXPECT_TRUE(message_style(PanelMode::Nudge).semibold);
    EXPECT_FALSE(message_style(PanelMode::Instruct).semibold);
}

// The 26 x 26 check and the label share one row, 8 points apart: 143 + 26 + 8 = 177 in both cases.
// The check stays at y 39, which is (104 − 26) / 2.
TEST(PanelLayout, AllowedCentresCheckAndLabelTogether) {
    struct Case {
        double lw, lh;
        Frame check, label;
    } cases[] = {
        {60, 18, {143, 39, 26, 26}, {177, 43, 60, 18}},
        // (346 - 61) / 2 = 142.5 rounds away from zero; (104 - 19) / 2 = 42.5 too.
        {61, 19, {143, 39, 26, 26}, {177, 42, 61, 19}},
    };
    for (const Case& c : cases) {
        const AllowedLayout l = allowed_layout(c.lw, c.lh);
        EXPECT_EQ(l.check, c.check) << c.lw;
        EXPECT_EQ(l.label, c.label) << c.lw;
    }
}

// The 44-high row, a 6-point gap and the message form one block centred in the 104-high panel. The
// message starts 50 below the block's top, and the arrow is exactly as tall as the block. Close,
// icon and grip keep fixed frames whatever the text heights.
TEST(PanelLayout, TheBlockOfRowAndMessageIsCentredAndTheArrowSpansIt) {
    struct Case {
        const char* what;
        double th, nh;
        double top;
        double name_y;
    } cases[] = {
        {"one line", 15, 16, 20, 14},        // block 65: (104 - 65) / 2 = 19.5 -> 20
        {"two lines", 30, 17, 12, 13},       // block 80: 12; name (44 - 17) / 2 = 13.5 -> 14 up
        {"three lines", 45, 16, 5, 14},      // block 95: 4.5 -> 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstructLayout l = instruct_layout(c.th, c.nh);
        const double block = 44 + 6 + c.th;
        EXPECT_EQ(l.arrow, (Frame{14, c.top, 24, block}));
        EXPECT_EQ(l.row, (Frame{46, c.top, 290, 44}));
        EXPECT_EQ(l.message, (Frame{52, c.top + 50, 312, c.th}));
        EXPECT_EQ(l.close, (Frame{352, 8, 20, 20}));
        EXPECT_EQ(l.icon, (Frame{8, 6, 32, 32}));
        EXPECT_EQ(l.name, (Frame{50, c.name_y, 212, c.nh}));
        EXPECT_EQ(l.grip, (Frame{266, 14, 12, 16}));
    }
}

// The lift rises from 0 to 4 at 0.8 s and is back at 0 at 1.6 s, then repeats; negative times give
// 0.
TEST(PanelBounce, UpFourPointsAndBackEverySixteenTenths) {
    struct Case {
        double t, lift;
    } cases[] = {
        {0, 0}, {0.4, 2}, {0.8, 4}, {1.2, 2}, {1.6, 0}, {2.0, 2}, {2.4, 4}, {-1, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(bounce_offset(c.t), c.lift, 1e-6) << c.t;
    // Eases in and out: slow near the ends, fastest in the middle.
    EXPECT_LT(bounce_offset(0.08), 0.1);
    // A 0.08 s step in the middle of the rise covers more than the same step at its start.
    EXPECT_GT(bounce_offset(0.48) - bounce_offset(0.4), bounce_offset(0.08) - bounce_offset(0.0));
    // Over the first 0.8 s the lift never decreases, checked every 0.01 s.
    for (double t = 0; t < 0.8; t += 0.01) EXPECT_LE(bounce_offset(t), bounce_offset(t + 0.01)) << t;
}

// In light mode the card is opaque white with a 0.12 shadow. In dark mode the card is white at
// alpha 0.12 over a dark background, with a stronger 0.35 shadow.
TEST(PanelPalette, CardIsOpaqueInLightAndFaintInDark) {
    const Palette light = palette(false), dark = palette(true);
    EXPECT_EQ(light.card, (Rgba{1, 1, 1, 1.0}));
    EXPECT_EQ(light.card_shadow.a, 0.12);
    EXPECT_EQ(dark.card, (Rgba{1, 1, 1, 0.12}));
    EXPECT_EQ(dark.card_shadow.a, 0.35);
    EXPECT_LT(dark.background.r, 0.5);
    EXPECT_GT(light.background.r, 0.5);
}

// An executable in a bin directory takes the directory above bin as its prefix, and only that
// prefix is tried. So /srv/bin leads to a missing file and no result, although /usr/local has one.
// An executable elsewhere uses the configured prefix.
TEST(DesktopFile, UnderTheInstallationPrefixWhenItExists) {
    const std::set<std::string> present = {
        "/opt/tam/share/applications/org.example.shots.desktop",
        "/usr/local/share/applications/org.example.shots.desktop",
    };
    // Existence is answered from the set, so no real file is touched.
    auto exists = [&](const std::filesystem::path& p) { return present.count(p.string()) > 0; };
    struct Case {
        const char* what;
        std::string executable;
        std::string prefix;
        std::optional<std::string> want;
    } cases[] = {
        {"installed", "/opt/tam/bin/tamberlyn-screenshot", "/usr/local",
         "/opt/tam/share/applications/org.example.shots.desktop"},
        {"installed, file missing", "/srv/bin/tamberlyn-screenshot", "/usr/local", std::nullopt},
        {"a build folder: the configured prefix", "/home/me/src/build/tamberlyn-screenshot",
         "/usr/local", "/usr/local/share/applications/org.example.shots.desktop"},
        {"a build folder, nothing installed", "/home/me/src/build/tamberlyn-screenshot", "/opt/none",
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = desktop_file(c.executable, c.prefix, "org.example.shots", exists);
        // Compared as optional strings, so the failure message shows both the path and its
        // absence.
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want) << c.what;
    }
}

}  // namespace
}  // namespace guide
