/*
 * Tests the JSON forms of Permission and PermissionStatus, and how granted and permission_status
 * combine a Platform's callbacks. FakeSystem supplies window_list, preflight, trusted and own_pid,
 * logging each call in order so the tests can check which checks ran and in what sequence. Screen
 * recording walks the window list and falls back to the preflight, accessibility asks only the
 * trust callback, and the combined status asks screen recording first.
 */
#include "permission/permission.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace permission {
namespace {

using capture::WindowRecord;

TEST(PermissionJson, WritesAndReadsBothWords) {
    // The numeric values are pinned to 0 and 1, alongside the round trip through to_json and
    // permission_from_json.
    EXPECT_EQ(static_cast<int>(Permission::ScreenRecording), 0);
    EXPECT_EQ(static_cast<int>(Permission::Accessibility), 1);
    for (Permission p : {Permission::ScreenRecording, Permission::Accessibility}) {
        auto back = permission_from_json(to_json(p));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, p);
    }
    EXPECT_EQ(to_json(Permission::ScreenRecording), "\"screen_recording\"");
    EXPECT_EQ(to_json(Permission::Accessibility), "\"accessibility\"");
}

TEST(PermissionJson, RefusesEverythingElse) {
    struct Case {
        std::string json;
        std::string error;
    };
    // The column is where the parser stopped: "\"camera\"" is 8 characters, so column 8. For the
    // map, the 25 characters of the whole object give column 25, and a lone 0 gives column 1.
    const std::vector<Case> cases = {
        {"\"camera\"",
         "unknown variant `camera`, expected `screen_recording` or `accessibility` at line 1 "
         "column 8"},
        {"\"Accessibility\"",
         "unknown variant `Accessibility`, expected `screen_recording` or `accessibility` at "
         "line 1 column 15"},
        {"\"screen-recording\"",
         "unknown variant `screen-recording`, expected `screen_recording` or `accessibility` "
         "at line 1 column 18"},
        {"\"\"", "unknown variant ``, expected `screen_recording` or `accessibility` at line 1 "
                 "column 2"},
        {"0", "invalid type: integer `0`, expected string at line 1 column 1"},
        {"null", "invalid type: null, expected string at line 1 column 4"},
        {"{\"screen_recording\":null}", "invalid type: map, expected string at line 1 column 25"},
    };
    for (const auto& c : cases) {
        auto p = permission_from_json(c.json);
        ASSERT_FALSE(p) << c.json;
        EXPECT_EQ(p.error(), c.error) << c.json;
    }
}

TEST(PermissionJson, ValueReaderGivesTheBareDescription) {
    // The page bridge puts this text into its own invalid-argument message.
    auto v = util::json::parse(R"({"permission":"microphone"})");
    ASSERT_TRUE(v);
    // Reading from an already parsed value gives the same description without the line and column
    // suffix.
    auto p = permission_from_json(v->members.at(0).value);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(),
              "unknown variant `microphone`, expected `screen_recording` or `accessibility`");
}

TEST(PermissionStatusJson, CompactWithFixedKeyOrder) {
    // Keys always come out screen_recording first, with no spaces.
    EXPECT_EQ(to_json(PermissionStatus{true, true}),
              R"({"screen_recording":true,"accessibility":true})");
    EXPECT_EQ(to_json(PermissionStatus{true, false}),
              R"({"screen_recording":true,"accessibility":false})");
    EXPECT_EQ(to_json(PermissionStatus{false, true}),
              R"({"screen_recording":false,"accessibility":true})");
    EXPECT_EQ(to_json(PermissionStatus{false, false}),
              R"({"screen_recording":false,"accessibility":false})");
}

// A platform whose answers the test sets, and which records what was asked.
struct FakeSystem {
    // A fixed pid that lets cases build windows counted as this process's own.
    static constexpr std::int32_t kOwnPid = 4242;
    // The window list defaults to an empty list rather than an error.
    util::Expected<std::vector<WindowRecord>, capture::CaptureError> windows =
        std::vector<WindowRecord>{};
    bool preflight = false;
    bool trusted = false;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> options;

    // The callbacks capture this, so the FakeSystem must outlive the Platform and everything it
    // answers.
    Platform platform() {
        Platform p;
        p.window_list = [this](std::uint32_t opts)
            -> util::Expected<std::vector<WindowRecord>, capture::CaptureError> {
            calls.push_back("window_list");
            options.push_back(opts);
            return windows;
        };
        p.preflight = [this] {
            calls.push_back("preflight");
            return preflight;
        };
        p.trusted = [this] {
            calls.push_back("trusted");
            return trusted;
        };
        p.own_pid = [] { return kOwnPid; };
        return p;
    }
};

// Only pid, layer and title vary; owner, bounds and number are fixed.
WindowRecord window(std::int32_t pid, std::int32_t layer, std::optional<std::string> title) {
    WindowRecord w;
    w.owner = "app";
    w.title = std::move(title);
    w.bounds = {10, 20, 300, 200};
    w.number = 7;
    w.pid = pid;
    w.layer = layer;
    return w;
}

TEST(ScreenRecordingTest, WalksTheListThenAsksThePreflight) {
    constexpr std::int32_t own = FakeSystem::kOwnPid;
    constexpr std::int32_t other = 77;
    struct Case {
        const char* what;
        std::vector<WindowRecord> windows;
        bool preflight;
        bool expected;
        bool preflight_asked;
    };
    const std::vector<Case> cases = {
        {"another app's titled normal window", {window(other, 0, "Doc")}, false, true, false},
        {"an empty title counts as present", {window(other, 0, "")}, false, true, false},
        {"no title readable: the preflight says no", {window(other, 0, std::nullopt)}, false,
         false, true},
        {"no title readable: the preflight says yes", {window(other, 0, std::nullopt)}, true,
         true, true},
        {"titled window on another layer", {window(other, 25, "Menu"), window(other, -1, "X")},
         false, false, true},
        {"our own titled window", {window(own, 0, "Settings")}, false, false, true},
        {"empty list", {}, false, false, true},
        {"a qualifying window behind others",
         {window(own, 0, "Ours"), window(other, 3, "Panel"), window(other, 0, std::nullopt),
          window(other, 0, "Editor")},
         false, true, false},
    };
    for (const auto& c : cases) {
        FakeSystem sys;
        sys.windows = c.windows;
        sys.preflight = c.preflight;
        EXPECT_EQ(granted(sys.platform(), Permission::ScreenRecording), c.expected) << c.what;
        std::vector<std::string> expected_calls = {"window_list"};
        if (c.preflight_asked) expected_calls.push_back("preflight");
        EXPECT_EQ(sys.calls, expected_calls) << c.what;
        // window_list is asked exactly once, with options 0.
        EXPECT_EQ(sys.options, std::vector<std::uint32_t>{0}) << c.what;
    }
}

TEST(ScreenRecordingTest, UnreadableListIsExactlyThePreflight) {
    for (bool preflight : {false, true}) {
        FakeSystem sys;
        // An unreadable list makes the answer exactly the preflight's, asked after the failed
        // list.
        sys.windows = util::unexpected(capture::CaptureError{capture::Other{"no list"}});
        sys.preflight = preflight;
        EXPECT_EQ(granted(sys.platform(), Permission::ScreenRecording), preflight);
        EXPECT_EQ(sys.calls, (std::vector<std::string>{"window_list", "preflight"}));
    }
}

TEST(AccessibilityTest, IsTheTrustTestAlone) {
    for (bool trusted : {false, true}) {
        FakeSystem sys;
        // A qualifying window and a yes from the preflight are set on purpose; neither is asked,
        // and only trusted decides.
        sys.windows = std::vector<WindowRecord>{window(77, 0, "Doc")};
        sys.preflight = true;
        sys.trusted = trusted;
        EXPECT_EQ(granted(sys.platform(), Permission::Accessibility), trusted);
        EXPECT_EQ(sys.calls, std::vector<std::string>{"trusted"});
    }
}

TEST(PermissionStatusTest, TestsScreenRecordingFirst) {
    FakeSystem sys;
    sys.windows = util::unexpected(capture::CaptureError{capture::Other{"no list"}});
    sys.preflight = true;
    sys.trusted = false;
    EXPECT_EQ(permission_status(sys.platform()), (PermissionStatus{true, false}));
    // Screen recording's checks run before the trust check.
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"window_list", "preflight", "trusted"}));

    // The log is cleared so the second status starts from nothing.
    sys.calls.clear();
    sys.preflight = false;
    sys.trusted = true;
    EXPECT_EQ(to_json(permission_status(sys.platform())),
              R"({"screen_recording":false,"accessibility":true})");
}

}  // namespace
}  // namespace permission
