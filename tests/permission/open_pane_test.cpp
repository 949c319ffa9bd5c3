/*
 * Tests open_pane against a Platform that carries only pane commands, and checks how it runs them.
 * Each command's argument vector is started directly rather than through a shell, and open_pane
 * waits for it to end. An exit status, a signal or a failure to start becomes a distinct error
 * text. When the platform sets enable_accessibility, the accessibility request calls that instead
 * of opening a page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "permission/permission.h"
#include "support/temp_dir.h"

namespace permission {
namespace {

using test_support::TempDir;

// Reads the whole file through its buffer.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The Platform is otherwise default; only the two pane commands are set.
Platform with_panes(std::vector<std::string> screen, std::vector<std::string> a11y) {
    Platform p;
    p.panes.screen_recording = std::move(screen);
    p.panes.accessibility = std::move(a11y);
    return p;
}

TEST(OpenPane, RunsThePermissionsCommandAndWaitsForIt) {
    TempDir dir;
    const auto out = dir.path() / "argv";
    // The opener records its arguments only after a pause: the file is
    // complete when open_pane returns only if it waited.
    const std::string script = "sleep 0.2; printf '%s\\n' \"$@\" > \"$0\"";
    Platform p = with_panes({"sh", "-c", script, out.string(), "privacy", "x y"},
                            {"/bin/sh", "-c", script, out.string(), "universal-access"});

    auto opened = open_pane(p, Permission::ScreenRecording);
    ASSERT_TRUE(opened) << opened.error();
    // "x y" arrives as one argument because the vector is passed as it is, without being split.
    EXPECT_EQ(read_file(out), "privacy\nx y\n");

    opened = open_pane(p, Permission::Accessibility);
    ASSERT_TRUE(opened) << opened.error();
    // The second run overwrites the file, so it holds only the accessibility command's arguments.
    EXPECT_EQ(read_file(out), "universal-access\n");
}

TEST(OpenPane, ReportsHowTheOpenerEnded) {
    struct Case {
        std::vector<std::string> command;
        std::string error;
    };
    // A normal exit reads "exit status: N" and a signal reads "signal: N (NAME)". A program that
    // cannot be started at all yields only the system's error text: /dev/null is not executable,
    // so it gives "Permission denied".
    const std::vector<Case> cases = {
        {{"sh", "-c", "exit 1"}, "open failed: exit status: 1"},
        {{"sh", "-c", "exit 255"}, "open failed: exit status: 255"},
        {{"sh", "-c", "kill -KILL $$"}, "open failed: signal: 9 (SIGKILL)"},
        {{"sh", "-c", "kill -TERM $$"}, "open failed: signal: 15 (SIGTERM)"},
        // Not started at all: the system's text, without a prefix.
        {{"tamberlyn-no-such-opener-program"}, "No such file or directory"},
        {{"/nonexistent/opener"}, "No such file or directory"},
        {{"/dev/null"}, "Permission denied"},
    };
    for (const auto& c : cases) {
        // The accessibility pane {"true"} is never run, because only screen recording is asked
        // for.
        auto opened = open_pane(with_panes(c.command, {"true"}), Permission::ScreenRecording);
        ASSERT_FALSE(opened) << c.command.back();
        EXPECT_EQ(opened.error(), c.error) << c.command.back();
    }
}

TEST(OpenPane, ShellCharactersInArgumentsAreNotInterpreted) {
    TempDir dir;
    const auto marker = dir.path() / "touched";
    // Handed to the opener as data; a shell would run the touch.
    Platform p = with_panes({"test", "-n", "; touch " + marker.string()}, {});
    ASSERT_TRUE(open_pane(p, Permission::ScreenRecording));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenPane, AccessibilityIsTurnedOnWhereThePlatformDoesThatItself) {
    TempDir dir;
    const auto marker = dir.path() / "opened";
    Platform p = with_panes({"true"}, {"touch", marker.string()});
    int turned_on = 0;
    util::Expected<void, std::string> answer{};
    // The callback counts its calls and returns whatever answer holds when it is called.
    p.enable_accessibility = [&]() {
        ++turned_on;
        return answer;
    };
    ASSERT_TRUE(open_pane(p, Permission::Accessibility));
    EXPECT_EQ(turned_on, 1);
    // The accessibility page command would create the marker, so its absence shows the page was
    // skipped in favour of the callback.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "no page is opened instead";

    answer = util::unexpected(std::string("Could not turn on accessibility support: denied"));
    auto opened = open_pane(p, Permission::Accessibility);
    ASSERT_FALSE(opened);
    // The callback's error comes back unchanged.
    EXPECT_EQ(opened.error(), "Could not turn on accessibility support: denied");

    // Screen capture still opens its page.
    ASSERT_TRUE(open_pane(p, Permission::ScreenRecording));
    // Still 2 after the screen-recording open, so that request never calls the callback.
    EXPECT_EQ(turned_on, 2);
}

}  // namespace
}  // namespace permission
