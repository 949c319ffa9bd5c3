/*
 * Tests flow::meta, which merges a shutter record holding an id and a time, a capture, the
 * capturing user's name and client details into one metadata record. window_capture fills every
 * optional source field, so each test clears only the fields it examines. The mode becomes a word
 * through mode_word, and the selection word depends on both the mode and whether the capture has
 * an owning app.
 */
#include <gtest/gtest.h>

#include "flow/flow.h"

namespace {

// A monitor at negative x checks that signed bounds pass through unchanged.
capture::Capture window_capture() {
    capture::Capture c;
    c.png = "not looked at";
    c.app_name = "Editor";
    c.exe_name = "editor-bin";
    c.window_title = "notes.txt";
    c.pid = 4321;
    c.area = {11, 22, 333, 444};
    c.monitor = {-2880, 0, 2880, 1800};
    c.scale_factor = 2.0;
    c.monitor_id = 77;
    c.mode = capture::Mode::Window;
    return c;
}

record::Client some_client() {
    return {"linux", "6.1.0", "Tamberlyn Screenshot", "0.2.0", "Europe/Berlin", -60};
}

TEST(Meta, CopiesShutterCaptureAndClient) {
    record::Shutter shutter{"018bcfe5-687b-7abc-8def-0123456789ab", "2023-11-14T22:13:20.123Z"};
    // The name contains a CR LF pair and must come back unchanged, so meta neither trims nor
    // cleans it.
    auto m = flow::meta(shutter, window_capture(), "Jane\r\nDoe", some_client());
    EXPECT_EQ(m.id, shutter.id);
    EXPECT_EQ(m.captured_at_utc, shutter.captured_at_utc);
    EXPECT_EQ(m.captured_by, "Jane\r\nDoe");
    EXPECT_EQ(m.mode, "window");
    EXPECT_EQ(m.source.app_name, "Editor");
    EXPECT_EQ(m.source.process.pid, 4321u);
    EXPECT_EQ(m.source.process.exe_name, "editor-bin");
    EXPECT_EQ(m.source.window_title, "notes.txt");
    EXPECT_EQ(m.source.selection, "frontmost");
    EXPECT_EQ(m.monitor.id, 77u);
    EXPECT_EQ(m.monitor.bounds.x, -2880);
    EXPECT_EQ(m.monitor.bounds.y, 0);
    EXPECT_EQ(m.monitor.bounds.width, 2880u);
    EXPECT_EQ(m.monitor.bounds.height, 1800u);
    EXPECT_EQ(m.monitor.scale_factor, 2.0);
    EXPECT_EQ(m.client.os_version, "6.1.0");
    EXPECT_EQ(m.client.timezone, "Europe/Berlin");
    EXPECT_EQ(m.client.timezone_offset_minutes, -60);
}

// Screen mode is reported as "monitor". With an app, window mode gives "frontmost" and the other
// two modes give "frontmost_unchecked". Without an app, every mode gives "none" and an empty app
// name.
TEST(Meta, ModeAndSelectionWords) {
    struct Case {
        capture::Mode mode;
        bool has_app;
        const char* mode_word;
        const char* selection;
    };
    const Case cases[] = {
        {capture::Mode::Region, true, "region", "frontmost_unchecked"},
        {capture::Mode::Screen, true, "monitor", "frontmost_unchecked"},
        {capture::Mode::Window, true, "window", "frontmost"},
        {capture::Mode::Region, false, "region", "none"},
        {capture::Mode::Screen, false, "monitor", "none"},
        {capture::Mode::Window, false, "window", "none"},
    };
    for (const auto& c : cases) {
        auto cap = window_capture();
        cap.mode = c.mode;
        if (!c.has_app) cap.app_name.reset();
        auto m = flow::meta({"id", "t"}, cap, "", some_client());
        EXPECT_EQ(m.mode, c.mode_word);
        EXPECT_STREQ(flow::mode_word(c.mode), c.mode_word);
        EXPECT_EQ(m.source.selection, c.selection) << c.mode_word << " " << c.has_app;
        if (!c.has_app) {
            EXPECT_EQ(m.source.app_name, "");
        }
    }
}

// An absent app name or title becomes an empty string, while pid and exe name stay absent, so only
// the process fields keep that difference.
TEST(Meta, MissingSourceFieldsStayEmptyOrAbsent) {
    capture::Capture cap = window_capture();
    cap.mode = capture::Mode::Screen;
    cap.app_name.reset();
    cap.exe_name.reset();
    cap.window_title.reset();
    cap.pid.reset();
    auto m = flow::meta({"id", "t"}, cap, "", some_client());
    EXPECT_EQ(m.source.app_name, "");
    EXPECT_EQ(m.source.window_title, "");
    EXPECT_FALSE(m.source.process.pid.has_value());
    EXPECT_FALSE(m.source.process.exe_name.has_value());

    // An owner with an empty name is still an owner.
    cap.app_name = "";
    // Selection depends on whether the name is present, not on its text.
    EXPECT_EQ(flow::meta({"id", "t"}, cap, "", some_client()).source.selection,
              "frontmost_unchecked");
}

}  // namespace
