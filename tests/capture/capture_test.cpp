// The capture rules and operations against a fake desktop and fake capture
// tools (small shell scripts).
#include "capture/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>

#include "support/ceiling.h"

namespace fs = std::filesystem;
using namespace capture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The fake reports this same value from own_pid(), so windows built with kOwnPid count as windows
// of the capturing process itself.
const std::int32_t kOwnPid = static_cast<std::int32_t>(getpid());

// A display list of two side-by-side 1920x1080 displays and a third at scale 2
// to the left.
std::vector<DisplayInfo> three_displays() {
    // Each entry is bounds in points, the width in pixels, then the display id. The third entry's
    // scale is 2880 / 1440 = 2.0, and the first two have scale 1.0.
    return {
        {{0, 0, 1920, 1080}, 1920, 101},
        {{1920, 0, 1920, 1080}, 1920, 202},
        {{-1440, 0, 1440, 900}, 2880, 303},
    };
}

// Layer defaults to 0, the only layer the front-window rule accepts.
WindowRecord window(std::string owner, std::optional<std::string> title, PointRect bounds,
                    std::uint32_t number, std::int32_t pid, std::int32_t layer = 0) {
    return {std::move(owner), std::move(title), bounds, number, pid, layer};
}

// A scripted Platform: list and pointer answers come from its public fields, and each call is
// recorded. Tool runs, though, start real processes from the script path held in `tool`.
class FakePlatform : public Platform {
public:
    // Tests set either a window list or an error text here, and window_list returns it as is.
    util::Expected<std::vector<WindowRecord>, std::string> windows = std::vector<WindowRecord>{};
    // Either a display list or an integer error code, which the capture code reports as an
    // XRRGetMonitors error.
    util::Expected<std::vector<DisplayInfo>, std::int32_t> displays = three_displays();
    std::optional<Point> pointer_at;
    std::map<std::int32_t, std::string> exes;
    // A path that cannot exist until SetUp replaces it with the "writes" script.
    std::string tool = "/nonexistent/screencapture";
    // While this is empty, start_tool returns nullptr, so no tool is ever started ahead.
    std::string waiting_tool;  // started ahead when set

    // Each window_list call appends its options here, so tests can check how many list reads
    // happened and with which flags.
    std::vector<std::uint32_t> window_list_calls;
    int display_calls = 0;
    // The full argument vector of every run_tool call, including the output path, which is always
    // last.
    std::vector<std::vector<std::string>> runs;

    util::Expected<std::vector<WindowRecord>, std::string> window_list(
        std::uint32_t options) override {
        window_list_calls.push_back(options);
        return windows;
    }
    util::Expected<std::vector<DisplayInfo>, std::int32_t> active_displays() override {
        ++display_calls;
        return displays;
    }
    std::optional<Point> pointer() override { return pointer_at; }
    std::optional<std::string> exe_name(std::int32_t pid) override {
        auto it = exes.find(pid);
        if (it == exes.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // Records the arguments first, so a failed run still counts in `runs`.
    ToolRun run_tool(const std::vector<std::string>& args) override {
        runs.push_back(args);
        return run_program(tool, args);
    }
    std::unique_ptr<WaitingTool> start_tool(const std::vector<std::string>& args) override {
        if (waiting_tool.empty()) {
            return nullptr;
        }
        return start_waiting_program(waiting_tool, args);
    }
    // Fixed to the test process id, so the front-window rule skips windows tagged kOwnPid.
    std::int32_t own_pid() override { return kOwnPid; }
    util::Expected<std::string, std::string> take_tool_output(const std::string& path) override {
        return take_file(path);
    }
};

// A fresh folder that serves as the temporary folder of the capture tool, and
// a second one holding the fake tools.
class CaptureTest : public ::testing::Test {
protected:
    // Makes a private folder under the current TMPDIR, or /tmp when TMPDIR is unset or empty.
    // TMPDIR is then pointed at its "tmp" subfolder, so every tool output file lands where
    // temp_files() can check that none is left behind.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old) {
            saved_tmpdir_ = old;
        }
        std::string base = (old && *old ? std::string(old) : std::string("/tmp")) +
                           "/capture-test-XXXXXX";
        // mkdtemp fills in the XXXXXX part of `base` in place, which is why `base` is read back as
        // the folder name.
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        root_ = base;
        fs::create_directory(root_ / "tmp");
        fs::create_directory(root_ / "tools");
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        // The default tool writes 8 fixed bytes, a NUL, and then all its arguments joined by
        // spaces to its output path. A test can therefore compare the returned image with the
        // command line it saw.
        fake.tool = tool("writes", "printf '\\211PNG\\r\\n\\032\\n\\000%s' \"$*\" > \"$last\"");
    }
    // Puts TMPDIR back, or unsets it, so later tests see the environment they started with.
    void TearDown() override {
        if (saved_tmpdir_) {
            setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing when the folder is partly gone.
        fs::remove_all(root_, ec);
    }

    // A shell script with `$last` set to its last argument (the output path).
    std::string tool(const std::string& name, const std::string& body) {
        // The `for last` loop walks the positional parameters and leaves `last` on the final one.
        fs::path p = root_ / "tools" / name;
        std::ofstream(p) << "#!/bin/sh\nfor last; do :; done\n" << body << "\n";
        // Mode 0755 makes the script executable, so run_program can exec it.
        chmod(p.c_str(), 0755);
        return p.string();
    }

    // The names of whatever is left in the tool's temporary folder. Every capture path must leave
    // this empty, on success and on failure.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    // `granted` stands in for the Screen Recording permission check, and the lambda copies it.
    Context ctx(bool granted = true) {
        return Context{fake, [granted] { return granted; }};
    }

    fs::path root_;
    std::optional<std::string> saved_tmpdir_;
    FakePlatform fake;
};

// Returns the text of an Other error, or a marker that cannot match an expected text when the
// error is of another kind.
std::string other_text(const CaptureError& e) {
    const auto* o = std::get_if<Other>(&e.kind);
    return o ? o->text : "<not Other>";
}

// ---- rules -------------------------------------------------------------

TEST(PointsToPixels, RoundsHalvesAwayFromZeroAndSaturates) {
    // Worked cases: 1.25 x 2 = 2.5 rounds to 3, and -2.5 rounds to -3, away from zero. A negative
    // size clamps to 0. NaN in either factor gives 0. 3e9 overflows int32 and so clamps to
    // INT32_MAX as a coordinate, yet still fits as a uint32 size. 5e9 and infinity clamp both.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, scale;
        std::int32_t coord;
        std::uint32_t size;
    } cases[] = {
        {1.25, 2.0, 3, 3},
        {-1.25, 2.0, -3, 0},
        {2.5, 1.0, 3, 3},
        {-2.5, 1.0, -3, 0},
        {2.4, 1.0, 2, 2},
        {-0.4, 1.0, 0, 0},
        {nan, 1.0, 0, 0},
        {1.0, nan, 0, 0},
        {inf, 1.0, 2147483647, 4294967295u},
        {-inf, 1.0, -2147483648, 0},
        {3e9, 1.0, 2147483647, 3000000000u},
        {5e9, 1.0, 2147483647, 4294967295u},
        {-3e9, 1.0, -2147483648, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " x " << c.scale);
        EXPECT_EQ(to_pixel_coord(c.value, c.scale), c.coord);
        EXPECT_EQ(to_pixel_size(c.value, c.scale), c.size);
    }
}

TEST(PointsToPixels, ScalesTheOriginLikeTheSize) {
    // Origin and size are scaled and rounded separately. 1920.5 x 2 = 3841, 10.25 x 2 = 20.5
    // rounds to 21, 100.5 x 2 = 201, and 0.2 x 2 = 0.4 rounds to 0.
    EXPECT_EQ(to_pixels({-1440, 0, 1440, 900}, 2.0), (PixelRect{-2880, 0, 2880, 1800}));
    EXPECT_EQ(to_pixels({1920.5, 10.25, 100.5, 0.2}, 2.0), (PixelRect{3841, 21, 201, 0}));
}

// A display holds a point on its left and top edges but not on its right and bottom ones. A point
// on no display, or no pointer at all, falls back to the first display in the list.
TEST(DisplayChoice, LeftAndTopEdgesInsideRightAndBottomOutside) {
    std::vector<Display> displays{
        {{0, 0, 1920, 1080}, 1, 1.0, 10},
        {{1920, 0, 1920, 1080}, 2, 1.0, 20},
    };
    struct Case {
        std::optional<Point> point;
        std::uint32_t id;
    } cases[] = {
        {Point{0, 0}, 10},
        {Point{1919.999, 1079.999}, 10},
        {Point{1920, 500}, 20},       // the shared edge belongs to the right-hand display
        {Point{3839.5, 0}, 20},
        {Point{3840, 500}, 10},       // right of everything: the first display
        {Point{500, 1080}, 10},       // below everything
        {Point{-0.001, 500}, 10},
        {Point{2000, -1}, 10},
        {std::nullopt, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_at(displays, c.point).id, c.id)
            << (c.point ? std::to_string(c.point->x) + "," + std::to_string(c.point->y) : "none");
    }
}

// Window 1 is skipped because it belongs to this process, and window 2 because it is on layer 20.
// Window 3 wins even with an empty owner, no title and zero size.
TEST(FrontWindowRule, FirstWindowOfAnotherProcessOnLayerZero) {
    std::vector<WindowRecord> list{
        window("Us", "panel", {0, 0, 10, 10}, 1, kOwnPid),
        window("Dock", "dock", {0, 0, 10, 10}, 2, 500, 20),
        window("", std::nullopt, {0, 0, 0, 0}, 3, 600),
        window("Editor", "doc", {0, 0, 10, 10}, 4, 700),
    };
    auto w = pick_front_window(list, kOwnPid);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->number, 3u);  // no test of size, title or owner name

    // After the erase only the own-process and layer-20 windows remain, so no window qualifies,
    // just as with an empty list.
    list.erase(list.begin() + 2, list.end());
    EXPECT_FALSE(pick_front_window(list, kOwnPid));
    EXPECT_FALSE(pick_front_window({}, kOwnPid));
}

// These are wait statuses. The exit code sits in the second byte (1 << 8 is exit 1), and a low
// byte alone is a signal number. A zero status gives no text.
TEST(ExitStatusText, NamesCodeOrSignal) {
    EXPECT_EQ(exit_status_text(0), std::nullopt);
    EXPECT_EQ(exit_status_text(1 << 8), "exit status: 1");
    EXPECT_EQ(exit_status_text(255 << 8), "exit status: 255");
    EXPECT_EQ(exit_status_text(9), "signal: 9 (SIGKILL)");
    EXPECT_EQ(exit_status_text(15), "signal: 15 (SIGTERM)");
}

TEST(TempFolder, TmpdirElseTmp) {
    const char* old = std::getenv("TMPDIR");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    // The trailing slash in TMPDIR does not produce a doubled slash in the path. The path is the
    // folder, a fixed prefix, the pid, and then the given number.
    setenv("TMPDIR", "/var/x/", 1);
    EXPECT_EQ(tool_output_path(42, 1700000000123456789ull),
              "/var/x/tamberlyn-capture-42-1700000000123456789.png");
    // An empty TMPDIR is treated like an unset one.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(temp_folder(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(tool_output_path(7, 0), "/tmp/tamberlyn-capture-7-0.png");
    if (saved) {
        setenv("TMPDIR", saved->c_str(), 1);
    }
}

// ---- display list ----------------------------------------------------------

TEST_F(CaptureTest, DisplayListGivesOrdinalsAndScales) {
    // Scale is pixel width divided by point width. 2880 / 1440 = 2.0 and 1000 / 800 = 1.25. When
    // either width is 0 the scale falls back to 1.0. Ordinals are 1-based list positions.
    fake.displays = std::vector<DisplayInfo>{
        {{0, 0, 1440, 900}, 2880, 1},
        {{1440, 0, 1920, 1080}, 0, 2},  // pixel width 0
        {{0, 900, 0, 1080}, 1920, 3},   // bounds width 0
        {{-800, 0, 800, 600}, 1000, 4},
    };
    auto displays = active_displays(fake);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 4u);
    EXPECT_EQ((*displays)[0], (Display{{0, 0, 1440, 900}, 1, 2.0, 1}));
    EXPECT_EQ((*displays)[1], (Display{{1440, 0, 1920, 1080}, 2, 1.0, 2}));
    EXPECT_EQ((*displays)[2], (Display{{0, 900, 0, 1080}, 3, 1.0, 3}));
    EXPECT_EQ((*displays)[3], (Display{{-800, 0, 800, 600}, 4, 1.25, 4}));
}

TEST_F(CaptureTest, DisplayListSeesAtMost32) {
    std::vector<DisplayInfo> many;
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Forty 100-point displays side by side with ids 1 to 40, so only the first 32 are kept,
        // and the last one kept has ordinal 32 and id 32.
        many.push_back({{i * 100.0, 0, 100, 100}, 100, i + 1});
    }
    fake.displays = many;
    auto displays = active_displays(fake);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 32u);
    EXPECT_EQ(displays->back().ordinal, 32u);
    EXPECT_EQ(displays->back().id, 32u);
}

TEST_F(CaptureTest, DisplayListErrors) {
    // An error code from the platform is shown with the "Capture failed:" prefix and the code as
    // given.
    fake.displays = util::unexpected(std::int32_t{-3});
    auto failed = active_displays(fake);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Capture failed: XRRGetMonitors error -3");
    EXPECT_THAT(display_bounds(fake), IsEmpty());

    // An empty display list is also an error, reported as code 0. display_bounds gives an empty
    // list on both kinds of failure rather than an error.
    fake.displays = std::vector<DisplayInfo>{};
    EXPECT_EQ(other_text(active_displays(fake).error()), "XRRGetMonitors error 0");
    EXPECT_THAT(display_bounds(fake), IsEmpty());

    fake.displays = three_displays();
    EXPECT_THAT(display_bounds(fake),
                ElementsAre(PointRect{0, 0, 1920, 1080}, PointRect{1920, 0, 1920, 1080},
                            PointRect{-1440, 0, 1440, 900}));
}

// ---- the tool ------------------------------------------------------------

TEST_F(CaptureTest, ToolRunsWithItsCommandLineAndItsFileIsReadAndDeleted) {
    // Display 2 is captured through the real fake-tool process, and everything below checks what
    // that process saw and wrote.
    auto png = screencapture(fake, display_args(2));
    ASSERT_TRUE(png) << png.error();
    ASSERT_EQ(fake.runs.size(), 1u);
    const auto& args = fake.runs[0];
    // Six arguments: five fixed flags and the output path as the last one.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(args.begin(), args.end() - 1),
                ElementsAre("-x", "-t", "png", "-D", "2"));
    const std::string dir = (root_ / "tmp").string() + "/";
    // The output file name is the temporary folder, a prefix, the pid and a 19-digit number.
    EXPECT_TRUE(std::regex_match(args.back(), std::regex(dir + "tamberlyn-capture-" +
                                                         std::to_string(kOwnPid) +
                                                         "-[0-9]{19}\\.png")))
        << args.back();
    // Every byte as the tool wrote it, NUL included.
    EXPECT_EQ(*png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1, '\0') +
                        "-x -t png -D 2 " + args.back());
    // The image was read into memory and its file deleted.
    EXPECT_THAT(temp_files(), IsEmpty());

    fake.runs.clear();
    // A window capture swaps "-D <ordinal>" for "-o -l <window number>".
    ASSERT_TRUE(screencapture(fake, window_args(4242)));
    EXPECT_THAT(std::vector<std::string>(fake.runs[0].begin(), fake.runs[0].end() - 1),
                ElementsAre("-x", "-t", "png", "-o", "-l", "4242"));
}

// Each script either writes a partial file and then fails, or writes nothing. Both the error text
// and the empty temporary folder are checked for each.
TEST_F(CaptureTest, ToolFailuresAreReportedAfterTheFileIsGone) {
    struct Case {
        std::string name, body, text;
    } cases[] = {
        {"exits1", "printf partial > \"$last\"; exit 1", "screencapture exited with exit status: 1"},
        {"killed", "printf partial > \"$last\"; kill -KILL $$",
         "screencapture exited with signal: 9 (SIGKILL)"},
        {"writes-nothing", "exit 0", "screencapture wrote no image: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.tool = tool(c.name, c.body);
        auto png = screencapture(fake, display_args(1));
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error(), c.text);
        EXPECT_THAT(temp_files(), IsEmpty());
    }
}

// What stands at the image's name in the shared temporary folder may be
// anyone's: a FIFO there must not stall the capture.
TEST_F(CaptureTest, AFifoInPlaceOfTheImageIsRefusedWithoutWaiting) {
    // The script leaves a FIFO where the image should be, and opening a FIFO for reading can block
    // until a writer appears.
    fake.tool = tool("fifo", "mkfifo \"$last\"");
    const auto got = test_support::within_ceiling([&] {
        auto png = screencapture(fake, display_args(1));
        return png ? std::string("an image") : png.error();
    });
    // If within_ceiling yields no value, it reads as "hung", so a capture that stalls fails this
    // comparison instead of hanging the suite.
    EXPECT_EQ(got.value_or("hung"), "screencapture wrote no image: not a regular file");
    EXPECT_THAT(temp_files(), IsEmpty());
}

// The exec error is reported with the tool's name and the system's message, and no output file is
// left.
TEST_F(CaptureTest, ToolThatCannotStart) {
    fake.tool = (root_ / "tools" / "missing").string();
    auto png = screencapture(fake, display_args(1));
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "screencapture: No such file or directory");

    // A folder as the program path fails exec with permission denied.
    fake.tool = (root_ / "tools").string();
    EXPECT_EQ(screencapture(fake, display_args(1)).error(), "screencapture: Permission denied");
    EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(CaptureTest, ToolSeesNoDescriptorOfTheCaller) {
    int fd = open((root_ / "tools").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 creates descriptor 77 without close-on-exec, so it would reach the tool unless the
    // runner closes it itself.
    ASSERT_EQ(dup2(fd, 77), 77);  // not close-on-exec
    // The script writes "open" or "closed" into the image file, so the returned bytes show what
    // the child inherited.
    fake.tool = tool("fds", "if [ -e /proc/self/fd/77 ]; then echo open; else echo closed; fi > \"$last\"");
    auto listing = screencapture(fake, display_args(1));
    // Closed only after the capture returns, so 77 was open for the whole run.
    close(77);
    close(fd);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(*listing, "closed\n");
}

// ---- window capture ----------------------------------------------------------

TEST_F(CaptureTest, WindowCaptureTakesTheFrontWindowOfAnotherApp) {
    // Four windows: one of this process, one on layer 20, the expected front window 77, and window
    // 78 behind it.
    fake.windows = std::vector<WindowRecord>{
        window("Us", "settings", {0, 0, 500, 500}, 1, kOwnPid),
        window("Panel", "top bar", {0, 0, 1920, 30}, 2, 321, 20),
        window("Editor", "notes.txt", {-1000.25, 100, 400.5, 300}, 77, 654),
        window("Other", "behind", {0, 0, 100, 100}, 78, 655),
    };
    fake.exes[654] = "editor-bin";
    auto cap = capture_window(ctx());
    ASSERT_TRUE(cap) << cap.error().display();
    // A single window list read, made with the on-screen option.
    EXPECT_THAT(fake.window_list_calls, ElementsAre(kOnScreenWindows));
    ASSERT_EQ(fake.runs.size(), 1u);
    // Skips the three fixed leading flags and the output path, leaving the window selection
    // arguments.
    EXPECT_THAT(std::vector<std::string>(fake.runs[0].begin() + 3, fake.runs[0].end() - 1),
                ElementsAre("-o", "-l", "77"));
    EXPECT_EQ(cap->png.substr(0, 4), "\x89PNG");
    EXPECT_EQ(cap->app_name, "Editor");
    EXPECT_EQ(cap->exe_name, "editor-bin");
    EXPECT_EQ(cap->window_title, "notes.txt");
    EXPECT_EQ(cap->pid, 654);
    // The centre (-800, 250) lies on the scale-2 display left of the others.
    EXPECT_EQ(cap->area, (PixelRect{-2001, 200, 801, 600}));
    // The area is the window's points doubled. x -1000.25 gives -2000.5, which rounds away from
    // zero to -2001, and width 400.5 gives 801. The monitor is display 303's bounds doubled.
    EXPECT_EQ(cap->monitor, (PixelRect{-2880, 0, 2880, 1800}));
    EXPECT_EQ(cap->scale_factor, 2.0);
    EXPECT_EQ(cap->monitor_id, 303u);
    EXPECT_EQ(cap->mode, Mode::Window);
    EXPECT_THAT(temp_files(), IsEmpty());
}

// The window's centre picks the display. x 1820 + 200 / 2 = 1920 lies on the shared edge and goes
// to 202, while 1819 gives 1919 and stays on 101. A zero-size window at -1440 sits on the left
// edge of 303.
TEST_F(CaptureTest, WindowCaptureDisplayChoiceByCentre) {
    struct Case {
        PointRect bounds;
        std::uint32_t monitor_id;
    } cases[] = {
        {{1820, 0, 200, 100}, 202},       // centre exactly on the shared edge: right-hand display
        {{1819, 0, 200, 100}, 101},
        {{5000, 5000, 100, 100}, 101},    // centre on no display: the first
        {{-1440, 0, 0, 0}, 303},
    };
    for (const auto& c : cases) {
        fake.windows = std::vector<WindowRecord>{window("A", "t", c.bounds, 9, 99)};
        auto cap = capture_window(ctx());
        ASSERT_TRUE(cap) << cap.error().display();
        EXPECT_EQ(cap->monitor_id, c.monitor_id) << c.bounds.x;
    }
    // A window off every display is measured with the first display's scale.
    fake.displays = std::vector<DisplayInfo>{{{0, 0, 100, 100}, 300, 1}, {{100, 0, 100, 100}, 100, 2}};
    // Scale 300 / 100 = 3.0 from the first display. 500 x 3 = 1500, and 10.5 x 3 = 31.5 rounds to
    // 32.
    fake.windows = std::vector<WindowRecord>{window("A", "t", {500, 500, 10.5, 10}, 9, 99)};
    auto cap = capture_window(ctx());
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->scale_factor, 3.0);
    EXPECT_EQ(cap->area, (PixelRect{1500, 1500, 32, 30}));
    EXPECT_EQ(cap->monitor, (PixelRect{0, 0, 300, 300}));
}

// An empty owner name is kept as a present empty string, a missing title stays missing, and pid 99
// has no entry in `exes`, so there is no exe name.
TEST_F(CaptureTest, WindowWithoutNameOrOwnerName) {
    fake.windows = std::vector<WindowRecord>{window("", std::nullopt, {10, 10, 100, 100}, 5, 99)};
    auto cap = capture_window(ctx());
    ASSERT_TRUE(cap);
    // An empty owner name is kept as a present empty string.
    EXPECT_EQ(cap->app_name, std::optional<std::string>(""));
    EXPECT_EQ(cap->window_title, std::nullopt);
    EXPECT_EQ(cap->exe_name, std::nullopt);
    EXPECT_EQ(cap->pid, 99);
}

// The only other-process windows are on layers 20 and 101, so no window qualifies and the tool
// never runs.
TEST_F(CaptureTest, NoWindowOfAnotherAppButDisplaysStillCapture) {
    fake.windows = std::vector<WindowRecord>{
        window("Us", "settings", {0, 0, 500, 500}, 1, kOwnPid),
        window("Panel", "top bar", {0, 0, 1920, 30}, 2, 321, 20),
        window("Menu", "File", {0, 0, 100, 300}, 3, 322, 101),
    };
    auto cap = capture_window(ctx());
    ASSERT_FALSE(cap);
    EXPECT_TRUE(std::holds_alternative<NoWindow>(cap.error().kind));
    EXPECT_EQ(cap.error().display(), "No window of another app is on screen.");
    EXPECT_TRUE(fake.runs.empty());

    // A screen capture still succeeds, with every window field empty.
    auto screen = capture::capture(ctx(), Mode::Screen);
    ASSERT_TRUE(screen) << screen.error().display();
    EXPECT_EQ(screen->app_name, std::nullopt);
    EXPECT_EQ(screen->exe_name, std::nullopt);
    EXPECT_EQ(screen->window_title, std::nullopt);
    EXPECT_EQ(screen->pid, std::nullopt);
}

// ---- permission and list failures ------------------------------------------------

TEST_F(CaptureTest, WithoutScreenRecordingNothingIsTried) {
    // With permission denied, each entry point fails with RecordingDenied before it touches the
    // platform at all: no window list read, no display list read and no tool run.
    auto denied = ctx(false);
    std::vector<CaptureError> errors;
    errors.push_back(capture::capture(denied, Mode::Window).error());
    errors.push_back(capture::capture(denied, Mode::Screen).error());
    errors.push_back(capture::capture(denied, Mode::Region).error());
    errors.push_back(capture_monitors(denied).error());
    errors.push_back(capture_monitor_id(denied, 101).error());
    for (const auto& e : errors) {
        EXPECT_TRUE(std::holds_alternative<RecordingDenied>(e.kind));
        EXPECT_EQ(e.display(), "Screen Recording is off. Allow it in Settings.");
    }
    EXPECT_TRUE(fake.window_list_calls.empty());
    EXPECT_EQ(fake.display_calls, 0);
    EXPECT_TRUE(fake.runs.empty());
}

// A failing window list read ends window, screen, all-display and by-id captures alike, and its
// text is passed on with the "Capture failed:" prefix.
TEST_F(CaptureTest, WindowListErrorEndsEveryKindBeforeTheToolRuns) {
    fake.windows = util::unexpected(std::string("XOpenDisplay returned null"));
    std::vector<CaptureError> errors;
    errors.push_back(capture::capture(ctx(), Mode::Window).error());
    errors.push_back(capture::capture(ctx(), Mode::Screen).error());
    errors.push_back(capture_monitors(ctx()).error());
    errors.push_back(capture_monitor_id(ctx(), 202).error());
    for (const auto& e : errors) {
        EXPECT_EQ(e.display(), "Capture failed: XOpenDisplay returned null");
    }
    EXPECT_TRUE(fake.runs.empty());
}

// With a front window available, the display list error alone stops every kind, and no tool runs.
TEST_F(CaptureTest, DisplayListErrorEndsEveryKind) {
    fake.windows = std::vector<WindowRecord>{window("A", "t", {0, 0, 10, 10}, 9, 99)};
    fake.displays = util::unexpected(std::int32_t{1});
    EXPECT_EQ(other_text(capture::capture(ctx(), Mode::Window).error()), "XRRGetMonitors error 1");
    EXPECT_EQ(other_text(capture::capture(ctx(), Mode::Region).error()), "XRRGetMonitors error 1");
    EXPECT_EQ(other_text(capture_monitors(ctx()).error()), "XRRGetMonitors error 1");
    EXPECT_EQ(other_text(capture_monitor_id(ctx(), 1).error()), "XRRGetMonitors error 1");
    EXPECT_TRUE(fake.runs.empty());
}

// ---- display captures --------------------------------------------------------

TEST_F(CaptureTest, DisplayUnderThePointer) {
    // Every display capture also records the front window's owner, exe name, title and pid.
    fake.windows = std::vector<WindowRecord>{window("Editor", "notes", {0, 0, 10, 10}, 9, 654)};
    fake.exes[654] = "editor-bin";
    struct Case {
        std::optional<Point> pointer;
        Mode mode;
        std::string ordinal;
        PixelRect rect;
        double scale;
        std::uint32_t id;
    } cases[] = {
        {Point{1920, 1079}, Mode::Screen, "2", {1920, 0, 1920, 1080}, 1.0, 202},
        {Point{-1, 0}, Mode::Region, "3", {-2880, 0, 2880, 1800}, 2.0, 303},
        {Point{-1, 901}, Mode::Screen, "1", {0, 0, 1920, 1080}, 1.0, 101},
        {std::nullopt, Mode::Region, "1", {0, 0, 1920, 1080}, 1.0, 101},
    };
    // fake.runs[0][4] is the argument after "-D", the 1-based display ordinal. Pointer (1920,
    // 1079) lands on display 2. (-1, 0) lands on the scale-2 display 3. (-1, 901) is below that
    // display's 900-point height, and no pointer at all, so both fall back to display 1. Area and
    // monitor are the same display rect.
    for (const auto& c : cases) {
        fake.pointer_at = c.pointer;
        fake.runs.clear();
        auto cap = capture::capture(ctx(), c.mode);
        ASSERT_TRUE(cap) << cap.error().display();
        ASSERT_EQ(fake.runs.size(), 1u);
        EXPECT_EQ(fake.runs[0][4], c.ordinal);
        EXPECT_EQ(cap->area, c.rect);
        EXPECT_EQ(cap->monitor, c.rect);
        EXPECT_EQ(cap->scale_factor, c.scale);
        EXPECT_EQ(cap->monitor_id, c.id);
        EXPECT_EQ(cap->mode, c.mode);
        EXPECT_EQ(cap->app_name, "Editor");
        EXPECT_EQ(cap->exe_name, "editor-bin");
        EXPECT_EQ(cap->window_title, "notes");
        EXPECT_EQ(cap->pid, 654);
    }
    EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(CaptureTest, AllDisplaysInListOrderWithOneWindowListRead) {
    fake.windows = std::vector<WindowRecord>{window("Editor", "notes", {0, 0, 10, 10}, 9, 654)};
    // $5 is the ordinal argument, so each image names the display it was captured from.
    fake.tool = tool("per-display", "printf 'display %s' \"$5\" > \"$last\"");
    auto caps = capture_monitors(ctx());
    ASSERT_TRUE(caps) << caps.error().display();
    ASSERT_EQ(caps->size(), 3u);
    // The window list is read once for all three captures.
    EXPECT_THAT(fake.window_list_calls, ElementsAre(kOnScreenWindows));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*caps)[i].png, "display " + std::to_string(i + 1));
        EXPECT_EQ((*caps)[i].mode, Mode::Region);
        EXPECT_EQ((*caps)[i].window_title, "notes");
    }
    EXPECT_EQ((*caps)[2].monitor_id, 303u);
    EXPECT_EQ((*caps)[2].area, (PixelRect{-2880, 0, 2880, 1800}));
    EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(CaptureTest, AFailureOnTheSecondDisplayEndsTheRun) {
    // The script exits with status 3 for display 2 before writing anything. The two recorded runs
    // show that display 3 was never tried.
    fake.tool = tool("second-fails", "[ \"$5\" = 2 ] && exit 3; printf ok > \"$last\"");
    auto caps = capture_monitors(ctx());
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().display(), "Capture failed: screencapture exited with exit status: 3");
    EXPECT_EQ(fake.runs.size(), 2u);
    EXPECT_THAT(temp_files(), IsEmpty());
}

// Tools started ahead wait for their byte, then write what "the screen" (a
// file) shows then; a tool that is not needed sees its input end.
TEST_F(CaptureTest, ToolsStartedAheadReadTheScreenWhenTheCaptureAsks) {
    const std::string screen = (root_ / "screen").string();
    const std::string dropped = (root_ / "dropped").string();
    // The script blocks reading one byte from standard input. At end of input it appends its
    // ordinal to `dropped` and exits 1. Otherwise it fails with status 4 if the screen file says
    // "broken", or writes the screen text and its ordinal to the output path.
    fake.waiting_tool = tool("waits", "b=$(head -c1); if [ -z \"$b\" ]; then echo \"$5\" >> " +
                                          dropped + "; exit 1; fi; grep -q broken " + screen + " && exit 4; "
                                          "printf '%s %s' \"$(cat " + screen + ")\" \"$5\" > \"$last\"");
    // The run tool is used only when the started tools cannot be.
    fake.tool = tool("per-display", "printf 'run %s' \"$5\" > \"$last\"");
    auto displays = active_displays(fake);
    ASSERT_TRUE(displays);
    struct Case {
        std::string name;
        std::vector<DisplayInfo> now;  // the display list when the capture asks
        std::vector<std::string> images;
        std::string dropped;
    } cases[] = {
        {"same displays", three_displays(), {"after 1", "after 2", "after 3"}, ""},
        {"a display gone", {three_displays()[0], three_displays()[1]}, {"run 1", "run 2"},
         "1\n2\n3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dropped);
        fake.runs.clear();
        fake.displays = three_displays();
        std::ofstream(screen) << "before";
        {
            // The tools start while the screen says "before", and the screen is changed to "after"
            // before the capture. Images reading "after" therefore prove that the started tools
            // read the screen only when asked.
            DisplayTools ahead = start_display_tools(fake, *displays);
            std::ofstream(screen) << "after";
            fake.displays = c.now;
            // When the display list at capture time differs, every started tool is dropped and
            // each current display gets a fresh run. That is why `runs` is either 0 or the size of
            // the current list.
            auto caps = capture_monitors(ctx(), &ahead);
            ASSERT_TRUE(caps) << caps.error().display();
            std::vector<std::string> images;
            for (const auto& cap : *caps) images.push_back(cap.png);
            EXPECT_EQ(images, c.images);
            EXPECT_EQ(fake.runs.size(), c.dropped.empty() ? 0u : c.now.size());
        }
        // Read only after the block above has ended, which destroyed `ahead`.
        std::ifstream in(dropped);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.dropped);
        EXPECT_THAT(temp_files(), IsEmpty());
    }

    // A started tool that fails is reported as a run one.
    fake.displays = three_displays();
    DisplayTools ahead = start_display_tools(fake, *displays);
    // The started tools see "broken" and exit with status 4, which comes back as the capture
    // error.
    std::ofstream(screen) << "broken";
    auto failed = capture_monitors(ctx(), &ahead);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Capture failed: screencapture exited with exit status: 4");
    EXPECT_THAT(temp_files(), IsEmpty());
}

TEST_F(CaptureTest, DisplayById) {
    auto cap = capture_monitor_id(ctx(), 202);
    ASSERT_TRUE(cap) << cap.error().display();
    EXPECT_EQ(fake.runs[0][4], "2");
    EXPECT_EQ(cap->monitor_id, 202u);
    EXPECT_EQ(cap->area, (PixelRect{1920, 0, 1920, 1080}));
    EXPECT_EQ(cap->mode, Mode::Region);

    fake.runs.clear();
    fake.window_list_calls.clear();
    // The window list is made to fail on purpose. An unknown id still reports the missing monitor,
    // which shows the display lookup happens first.
    fake.windows = util::unexpected(std::string("unreadable"));
    auto gone = capture_monitor_id(ctx(), 404);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "Capture failed: the monitor of the region is gone");
    EXPECT_THAT(fake.window_list_calls, IsEmpty());  // the display is looked for first
    EXPECT_TRUE(fake.runs.empty());
}

TEST_F(CaptureTest, ToolErrorsBecomeOther) {
    fake.windows = std::vector<WindowRecord>{window("A", "t", {0, 0, 10, 10}, 9, 99)};
    // Exit status 2 from the tool comes back as an Other error in both window and screen mode.
    fake.tool = tool("exits2", "exit 2");
    EXPECT_EQ(capture::capture(ctx(), Mode::Window).error().display(),
              "Capture failed: screencapture exited with exit status: 2");
    EXPECT_EQ(capture::capture(ctx(), Mode::Screen).error().display(),
              "Capture failed: screencapture exited with exit status: 2");
    EXPECT_THAT(temp_files(), IsEmpty());
}

}  // namespace
