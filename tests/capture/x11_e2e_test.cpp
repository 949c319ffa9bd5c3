// Real captures on an X server with a window manager (run under
// tests/e2e/harness.sh): the window list, the displays, the pointer, process
// names and the capture tool, checked pixel for pixel against test windows.
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
// clang-format on
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <xcb/xcb.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "capture/capture.h"
#include "capture/x11/connection.h"
#include "capture/x11/x11_platform.h"
#include "capture/x11/xcb_connection.h"
#include "pattern.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace capture;
using capture_test::pattern;
using capture_test::Rgb;

namespace {

// One running capture_test_window; closed (and reaped) on destruction.
class TestWindow {
public:
    explicit TestWindow(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), TEST_WINDOW_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int err = posix_spawn(&pid_, TEST_WINDOW_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (err != 0) {
            ADD_FAILURE() << "cannot start the test window";
            pid_ = 0;
            close(out[0]);
            return;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        id_ = std::strtoul(line.c_str(), nullptr, 10);
        EXPECT_NE(id_, 0u) << "the test window did not start";
    }
    ~TestWindow() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t id() const { return static_cast<std::uint32_t>(id_); }
    std::int32_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    unsigned long id_ = 0;
};

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const auto* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Image> decode(const std::string& png) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
    img.format = PNG_FORMAT_RGB;
    Image out;
    out.width = img.width;
    out.height = img.height;
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// The number of pixels of `image` at (ox, oy) that differ from the pattern,
// over `w` x `h`.
long pattern_mismatches(const Image& image, std::int64_t ox, std::int64_t oy, std::uint32_t w,
                        std::uint32_t h) {
    long bad = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            if (!(image.at(static_cast<std::uint32_t>(ox + x), static_cast<std::uint32_t>(oy + y)) ==
                  pattern(x, y))) {
                ++bad;
            }
        }
    }
    return bad;
}

// Swaps the process's Xlib error handler in and out, as the GTK program does
// on its main thread around each of its error traps, and counts the X errors
// that reach its handler. The capture operations check each request on its
// own, so none of their errors may ever arrive here, whoever's handler is in
// place at the time.
class ErrorHandlerSwapper {
public:
    ErrorHandlerSwapper() : thread_([this] { run(); }) {}
    ~ErrorHandlerSwapper() {
        stop_ = true;
        thread_.join();
    }
    ErrorHandlerSwapper(const ErrorHandlerSwapper&) = delete;
    ErrorHandlerSwapper& operator=(const ErrorHandlerSwapper&) = delete;

    int errors_seen() const { return seen_.load(); }

private:
    static int trap(::Display*, XErrorEvent*) {
        ++seen_;
        return 0;
    }
    void run() {
        while (!stop_) {
            XErrorHandler previous = XSetErrorHandler(trap);
            std::this_thread::yield();
            XSetErrorHandler(previous);
            std::this_thread::yield();
        }
    }
    static inline std::atomic<int> seen_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    auto a = x11::answer(c, xcb_intern_atom_reply,
                         xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()),
                                         name.data()));
    return a ? a->atom : XCB_NONE;
}

void set_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                  std::uint8_t format, const void* data, std::size_t count) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format,
                        static_cast<std::uint32_t>(count), data);
}

void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
              const std::string& text) {
    set_property(c, w, property, type, 8, text.data(), text.size());
}

// Windows of this process made and destroyed in a loop on a connection of
// their own, a few alive at any time: each has a title of its own, the class
// "Churn", type normal, 64x48 pixels. The pid is set last, so a window that
// shows a pid has all the rest.
class Churn {
public:
    Churn() {
        conn_ = x11::XcbConnection::open();
        if (!conn_) {
            ADD_FAILURE() << "no X connection for the churn";
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Churn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    // The title given to a window of the churn; none for other windows.
    std::optional<std::string> title_of(std::uint32_t id) const {
        std::lock_guard lock(mutex_);
        auto it = titles_.find(id);
        if (it == titles_.end()) return std::nullopt;
        return it->second;
    }
    unsigned made() const { return made_.load(); }

private:
    void run() {
        xcb_connection_t* c = conn_->get();
        const xcb_atom_t net_name = intern(c, "_NET_WM_NAME");
        const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
        const xcb_atom_t type = intern(c, "_NET_WM_WINDOW_TYPE");
        const xcb_atom_t normal = intern(c, "_NET_WM_WINDOW_TYPE_NORMAL");
        const xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        const std::string klass("churn\0Churn\0", 12);
        std::deque<xcb_window_t> alive;
        for (unsigned n = 0; !stop_; ++n) {
            const xcb_window_t w = xcb_generate_id(c);
            const std::string title = "churn " + std::to_string(n);
            {
                std::lock_guard lock(mutex_);
                titles_[w] = title;
            }
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, conn_->root(),
                              static_cast<std::int16_t>(40 + (n % 20) * 70), 600, 64, 48, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            set_text(c, w, net_name, utf8, title);
            set_text(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
            set_text(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, klass);
            set_property(c, w, type, XCB_ATOM_ATOM, 32, &normal, 1);
            set_property(c, w, pid_atom, XCB_ATOM_CARDINAL, 32, &pid, 1);
            xcb_map_window(c, w);
            alive.push_back(w);
            if (alive.size() > 8) {
                xcb_destroy_window(c, alive.front());
                alive.pop_front();
            }
            // One round trip per window keeps the churn at the server's pace;
            // the pause lets a window manager take each window up.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            ++made_;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (xcb_window_t w : alive) xcb_destroy_window(c, w);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<x11::XcbConnection> conn_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::string> titles_;
    std::atomic<unsigned> made_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Lists the windows over and over while the churn runs and the error handler
// is swapped: every window of the churn that is listed must come with exactly
// what it was given; a window that went away while it was read is left out,
// never listed with made-up fields.
void list_under_churn(x11::X11Platform& platform) {
    ErrorHandlerSwapper swapper;
    Churn churn;
    while (churn.made() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int32_t own_pid = static_cast<std::int32_t>(getpid());
    long listed = 0;
    // At least 300 lists, and more until a window manager has taken up one
    // window of the churn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 300 || (listed == 0 && std::chrono::steady_clock::now() < deadline);
         ++i) {
        auto list = platform.window_list(i % 2 == 0 ? kOnScreenWindows : kAllWindows);
        ASSERT_TRUE(list) << list.error();
        for (const auto& w : *list) {
            auto title = churn.title_of(w.number);
            if (!title) continue;
            ++listed;
            SCOPED_TRACE(*title);
            ASSERT_EQ(w.title, *title);
            ASSERT_EQ(w.owner, "Churn");
            ASSERT_EQ(w.pid, own_pid);
            ASSERT_EQ(w.layer, 0);
            ASSERT_EQ(w.bounds.width, 64);
            ASSERT_EQ(w.bounds.height, 48);
        }
    }
    EXPECT_GT(listed, 0) << "no window of the churn was ever listed";
    EXPECT_EQ(swapper.errors_seen(), 0) << "X errors of the capture went to the process's handler";
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/e2e/harness.sh";
        unsetenv("GDK_SCALE");
    }
    void TearDown() override { unsetenv("GDK_SCALE"); }

    // The window list once the window shows up in it with the wanted size
    // (the window manager places a new window after it is mapped); none when
    // it has not within two minutes, far more than a loaded machine needs.
    std::optional<WindowRecord> wait_for(std::uint32_t id, double width, double height,
                                         std::uint32_t options = kOnScreenWindows) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < end) {
            auto list = platform.window_list(options);
            if (list) {
                for (const auto& w : *list) {
                    if (w.number == id && w.bounds.width == width && w.bounds.height == height) {
                        return w;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    void warp_pointer(int x, int y) {
        auto conn = x11::Connection::open();
        ASSERT_TRUE(conn);
        XWarpPointer(conn->get(), None, conn->root(), 0, 0, 0, 0, x, y);
        ASSERT_EQ(conn->sync(), 0);
    }

    x11::X11Platform platform{SCREENCAPTURE_PATH};
    Context ctx{platform, [] { return true; }};
};

TEST_F(X11Capture, WindowListFrontToBackWithItsFields) {
    TestWindow dock({"--type", "dock", "--title", "Panel", "--class", "PanelApp", "--geometry",
                     "1920x30+0+0"});
    TestWindow back({"--title", "Back", "--geometry", "300x200+50+300"});
    ASSERT_TRUE(wait_for(dock.id(), 1920, 30));
    ASSERT_TRUE(wait_for(back.id(), 300, 200));
    TestWindow front({"--title", "Grüße – front", "--class", "PatternApp", "--geometry",
                      "200x150+400+200"});
    TestWindow legacy({"--legacy-title", "Caf\xe9 legacy", "--geometry", "70x40+800+500"});
    TestWindow compound({"--compound-title", "Caf\xe9 \x1b$)B\xc6\xfc\xcb\xdc", "--geometry",
                         "70x40+820+520"});
    TestWindow bare({"--no-title", "--no-class", "--geometry", "50x40+900+600"});
    TestWindow above({"--above", "--title", "On top", "--geometry", "90x40+1000+700"});
    TestWindow minimized({"--iconic", "--title", "Minimized", "--geometry", "80x80+10+10"});
    ASSERT_TRUE(wait_for(front.id(), 200, 150));
    auto legacy_rec = wait_for(legacy.id(), 70, 40);
    ASSERT_TRUE(legacy_rec);
    auto compound_rec = wait_for(compound.id(), 70, 40);
    ASSERT_TRUE(compound_rec);
    auto bare_rec = wait_for(bare.id(), 50, 40);
    ASSERT_TRUE(bare_rec);
    auto above_rec = wait_for(above.id(), 90, 40);
    ASSERT_TRUE(above_rec);

    auto list = platform.window_list(kOnScreenWindows);
    ASSERT_TRUE(list) << list.error();
    auto index = [&](std::uint32_t id) -> long {
        for (size_t i = 0; i < list->size(); ++i) {
            if ((*list)[i].number == id) return static_cast<long>(i);
        }
        return -1;
    };
    ASSERT_GE(index(front.id()), 0);
    ASSERT_GE(index(back.id()), 0);
    ASSERT_GE(index(dock.id()), 0);
    EXPECT_LT(index(front.id()), index(back.id()));
    EXPECT_LT(index(dock.id()), index(back.id()));  // docks stay above normal windows

    const WindowRecord& f = (*list)[static_cast<size_t>(index(front.id()))];
    EXPECT_EQ(f.owner, "PatternApp");
    EXPECT_EQ(f.title, "Grüße – front");
    EXPECT_EQ(f.pid, front.pid());
    EXPECT_EQ(f.layer, 0);
    EXPECT_EQ(f.bounds.width, 200);
    EXPECT_EQ(f.bounds.height, 150);

    const WindowRecord& d = (*list)[static_cast<size_t>(index(dock.id()))];
    EXPECT_EQ(d.owner, "PanelApp");
    EXPECT_EQ(d.layer, x11::kDockLayer);
    EXPECT_EQ(d.bounds, (PointRect{0, 0, 1920, 30}));

    // No WM_CLASS: the process's command name; no name at all: no title.
    EXPECT_EQ(bare_rec->owner, "capture_test_wi");
    EXPECT_EQ(bare_rec->title, std::nullopt);
    // Only WM_NAME, in Latin-1.
    EXPECT_EQ(legacy_rec->title, "Café legacy");
    // Only WM_NAME, in compound text.
    EXPECT_EQ(compound_rec->title, "Café 日本");
    // Kept above the others: not an ordinary application window.
    EXPECT_EQ(above_rec->layer, x11::kKeptAboveLayer);

    // The front window of another application is the newest one on layer 0;
    // neither the dock nor the window kept above counts.
    auto chosen = front_window(platform);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(*chosen);
    EXPECT_EQ((*chosen)->number, bare.id());

    // Option 0 also lists windows that are not on screen.
    auto hidden = wait_for(minimized.id(), 80, 80, kAllWindows);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->title, "Minimized");
    auto on_screen = platform.window_list(kOnScreenWindows);
    ASSERT_TRUE(on_screen);
    for (const auto& w : *on_screen) EXPECT_NE(w.number, minimized.id());
}

TEST_F(X11Capture, WindowCaptureIsTheWindowPixelForPixel) {
    TestWindow win({"--title", "Pattern", "--class", "PatternApp", "--geometry",
                    "240x160+333+222"});
    auto rec = wait_for(win.id(), 240, 160);
    ASSERT_TRUE(rec);

    auto cap = capture::capture(ctx, Mode::Window);
    ASSERT_TRUE(cap) << cap.error().display();
    EXPECT_EQ(cap->mode, Mode::Window);
    EXPECT_EQ(cap->app_name, "PatternApp");
    EXPECT_EQ(cap->exe_name, "capture_test_window");
    EXPECT_EQ(cap->window_title, "Pattern");
    EXPECT_EQ(cap->pid, win.pid());
    EXPECT_EQ(cap->area, to_pixels(rec->bounds, 1.0));
    EXPECT_EQ(cap->monitor, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ(cap->scale_factor, 1.0);
    EXPECT_NE(cap->monitor_id, 0u);

    auto image = decode(cap->png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 240u);
    ASSERT_EQ(image->height, 160u);
    EXPECT_EQ(pattern_mismatches(*image, 0, 0, 240, 160), 0);
}

// A window's process is its client's, as the X server knows it, whatever the
// window claims: no process, another program's, or the capturing program's
// own. The window capture takes such a window when it is in front.
TEST_F(X11Capture, WindowProcessIsTheClientsWhateverTheWindowClaims) {
    TestWindow back({"--title", "Back", "--geometry", "300x200+50+300"});
    ASSERT_TRUE(wait_for(back.id(), 300, 200));
    const struct {
        const char* what;
        std::vector<std::string> claim;
    } cases[] = {
        {"no _NET_WM_PID", {"--no-pid"}},
        {"the pid of the window behind", {"--pid", std::to_string(back.pid())}},
        {"the capturing program's pid", {"--pid", std::to_string(getpid())}},
        {"a pid no process has", {"--pid", "2147483647"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.claim;
        args.insert(args.end(), {"--title", "Claims", "--geometry", "240x160+333+222"});
        TestWindow win(args);
        auto rec = wait_for(win.id(), 240, 160);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->pid, win.pid());

        auto cap = capture::capture(ctx, Mode::Window);
        ASSERT_TRUE(cap) << cap.error().display();
        EXPECT_EQ(cap->window_title, "Claims");
        EXPECT_EQ(cap->pid, win.pid());
        EXPECT_EQ(cap->exe_name, "capture_test_window");
        EXPECT_EQ(cap->area, to_pixels(rec->bounds, 1.0));
        auto image = decode(cap->png);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, 240u);
        EXPECT_EQ(pattern_mismatches(*image, 0, 0, 240, 160), 0);
    }
}

TEST_F(X11Capture, DisplayCaptureShowsTheWindowWhereTheListSaysItIs) {
    TestWindow win({"--title", "Pattern", "--geometry", "128x96+700+500"});
    auto rec = wait_for(win.id(), 128, 96);
    ASSERT_TRUE(rec);

    auto cap = capture::capture(ctx, Mode::Screen);
    ASSERT_TRUE(cap) << cap.error().display();
    EXPECT_EQ(cap->mode, Mode::Screen);
    EXPECT_EQ(cap->area, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ(cap->monitor, cap->area);
    EXPECT_EQ(cap->window_title, "Pattern");
    EXPECT_EQ(cap->pid, win.pid());
    auto image = decode(cap->png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1920u);
    ASSERT_EQ(image->height, 1080u);
    EXPECT_EQ(pattern_mismatches(*image, static_cast<std::int64_t>(rec->bounds.x),
                                 static_cast<std::int64_t>(rec->bounds.y), 128, 96),
              0);
}

// With every top-level window redirected off screen (as a compositing manager
// does; here nobody paints them back, so the screen does not show them) the
// window's own pixels still come out.
TEST_F(X11Capture, RedirectedWindowIsReadFromItsPixmap) {
    auto compositor = x11::Connection::open();
    ASSERT_TRUE(compositor);
    XCompositeRedirectSubwindows(compositor->get(), compositor->root(), CompositeRedirectManual);
    ASSERT_EQ(compositor->sync(), 0);

    TestWindow win({"--title", "Redirected", "--geometry", "180x120+500+400"});
    auto rec = wait_for(win.id(), 180, 120);
    ASSERT_TRUE(rec);
    auto screen = screencapture(platform, display_args(1));
    ASSERT_TRUE(screen) << screen.error();
    auto shown = decode(*screen);
    ASSERT_TRUE(shown);
    ASSERT_GT(pattern_mismatches(*shown, static_cast<std::int64_t>(rec->bounds.x),
                                 static_cast<std::int64_t>(rec->bounds.y), 180, 120),
              0)
        << "the screen shows the redirected window";

    auto cap = capture::capture(ctx, Mode::Window);
    ASSERT_TRUE(cap) << cap.error().display();
    auto image = decode(cap->png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 180u);
    ASSERT_EQ(image->height, 120u);
    EXPECT_EQ(pattern_mismatches(*image, 0, 0, 180, 120), 0);
}

TEST_F(X11Capture, WindowPartlyOffScreenKeepsItsSizeWithTheHiddenPartBlack) {
    TestWindow win({"--title", "Edge", "--geometry", "200x100+1800+300"});
    auto rec = wait_for(win.id(), 200, 100);
    ASSERT_TRUE(rec);
    const auto visible = static_cast<std::uint32_t>(1920 - rec->bounds.x);
    ASSERT_LT(visible, 200u) << "the window manager moved the window fully on screen";

    auto png = screencapture(platform, window_args(win.id()));
    ASSERT_TRUE(png) << png.error();
    auto image = decode(*png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 200u);
    EXPECT_EQ(pattern_mismatches(*image, 0, 0, visible, 100), 0);
    EXPECT_EQ(image->at(visible, 50), (Rgb{0, 0, 0}));
    EXPECT_EQ(image->at(199, 99), (Rgb{0, 0, 0}));
}

TEST_F(X11Capture, ScaledDesktopMeasuresInPoints) {
    TestWindow win({"--title", "Pattern", "--geometry", "240x160+333+222"});
    auto rec = wait_for(win.id(), 240, 160);
    ASSERT_TRUE(rec);
    setenv("GDK_SCALE", "2", 1);
    auto displays = active_displays(platform);
    ASSERT_TRUE(displays);
    EXPECT_EQ((*displays)[0].bounds, (PointRect{0, 0, 960, 540}));
    EXPECT_EQ((*displays)[0].scale, 2.0);
    auto cap = capture::capture(ctx, Mode::Window);
    ASSERT_TRUE(cap) << cap.error().display();
    EXPECT_EQ(cap->area, to_pixels(rec->bounds, 1.0));  // the same pixels as unscaled
    EXPECT_EQ(cap->monitor, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ(cap->scale_factor, 2.0);
}

TEST_F(X11Capture, ExecutableNames) {
    TestWindow win({"--unmapped"});
    EXPECT_EQ(platform.exe_name(win.pid()), "capture_test_window");
    EXPECT_EQ(platform.exe_name(static_cast<std::int32_t>(getpid())), "capture_x11_e2e");
    EXPECT_EQ(platform.exe_name(0), std::nullopt);
    EXPECT_EQ(platform.exe_name(2147483647), std::nullopt);
}

TEST_F(X11Capture, ToolFailuresLeaveNoFile) {
    // A folder of the test's own: a program killed during a capture leaves its
    // file in the shared one, under a process id this test may have now.
    test_support::TempDir tmp;
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    auto png = screencapture(platform, window_args(1));  // not a window
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "screencapture exited with exit status: 1");
    png = screencapture(platform, display_args(9));
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "screencapture exited with exit status: 1");
    auto gone = capture_monitor_id(ctx, 0xFFFFFFF0u);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "Capture failed: the monitor of the region is gone");
    for (const auto& e : fs::directory_iterator(tmp.path())) ADD_FAILURE() << e.path();
}

// Started to wait, the tool prepares its read and reads the screen only when
// told to: a window mapped meanwhile is in its image. Not told, it ends
// without a file.
TEST_F(X11Capture, WaitingToolReadsTheScreenWhenTold) {
    const fs::path dir = fs::path(temp_folder()) / ("capture-wait-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string told = (dir / "told.png").string();
    const std::string dropped = (dir / "dropped.png").string();
    auto first = platform.start_tool({"-x", "-t", "png", "-D", "1", told});
    auto second = platform.start_tool({"-x", "-t", "png", "-D", "1", dropped});
    ASSERT_TRUE(first && second);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // both have prepared

    TestWindow win({"--title", "Pattern", "--geometry", "128x96+700+500"});
    auto rec = wait_for(win.id(), 128, 96);
    ASSERT_TRUE(rec);
    ToolRun run = first->go();
    EXPECT_EQ(exit_status_text(run.wait_status), std::nullopt);
    auto png = take_file(told);
    ASSERT_TRUE(png) << png.error();
    auto image = decode(*png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1920u);
    EXPECT_EQ(pattern_mismatches(*image, static_cast<std::int64_t>(rec->bounds.x),
                                 static_cast<std::int64_t>(rec->bounds.y), 128, 96),
              0);

    second.reset();
    EXPECT_FALSE(fs::exists(dropped));
    fs::remove_all(dir);
}

// The tool run directly: it never writes through an existing name, and it
// removes a file it could not finish.
TEST_F(X11Capture, ToolWritesOnlyANewCompleteFile) {
    const fs::path dir = fs::path(temp_folder()) / ("capture-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "target";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, dir / "link.png");
    auto status = [](const ToolRun& run) { return exit_status_text(run.wait_status); };

    for (const char* name : {"target", "link.png"}) {
        ToolRun run = run_program(SCREENCAPTURE_PATH, {"-x", "-t", "png", "-D", "1",
                                                       (dir / name).string()});
        EXPECT_EQ(status(run), "exit status: 1") << name;
    }
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep");

    // A file size limit of 4 KiB with SIGXFSZ ignored: the writes fail.
    const std::string out = (dir / "partial.png").string();
    ToolRun run = run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"",
                                          SCREENCAPTURE_PATH, "-x", "-t", "png", "-D", "1", out});
    EXPECT_EQ(status(run), "exit status: 1");
    EXPECT_FALSE(fs::exists(out));

    ToolRun ok = run_program(SCREENCAPTURE_PATH, {"-x", "-t", "png", "-D", "1", out});
    EXPECT_EQ(status(ok), std::nullopt);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(dir);
}

TEST_F(X11Capture, XErrorsDoNotEndTheProcess) {
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn);
    XWindowAttributes attrs;
    EXPECT_EQ(XGetWindowAttributes(conn->get(), 0x7fffff0, &attrs), 0);
    XMapWindow(conn->get(), 0x7fffff1);  // an error that arrives later
    EXPECT_EQ(conn->sync(), BadWindow);
    EXPECT_EQ(conn->sync(), 0);
    // A window that vanishes is left out of the list, not an error.
    auto win = std::make_unique<TestWindow>(std::vector<std::string>{"--geometry", "10x10+0+0"});
    win.reset();
    EXPECT_TRUE(platform.window_list(kOnScreenWindows));
}

// Titles of megabytes come back whole: a _NET_WM_NAME of 1 MiB, and a Latin-1
// WM_NAME of 4.2 MB on a window without _NET_WM_NAME.
TEST_F(X11Capture, LongTitlesAreReadWhole) {
    auto conn = x11::XcbConnection::open();
    ASSERT_TRUE(conn);
    xcb_connection_t* c = conn->get();
    const xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    const auto repeat = [](const std::string& unit, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += unit;
        return out;
    };
    struct Case {
        xcb_atom_t property, type;
        std::string bytes, title;
    };
    const std::string utf8_title = repeat("Grüße – 😀 ", 1u << 20);
    const std::vector<Case> cases{
        {intern(c, "_NET_WM_NAME"), intern(c, "UTF8_STRING"), utf8_title, utf8_title},
        {XCB_ATOM_WM_NAME, XCB_ATOM_STRING, repeat("Caf\xe9 ", 4200000),
         repeat("Café ", 4200000 / 5 * 6)},
    };
    std::vector<xcb_window_t> windows;
    for (const Case& k : cases) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, conn->root(),
                          static_cast<std::int16_t>(100 + 100 * windows.size()), 100, 64, 48, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        set_text(c, w, k.property, k.type, k.bytes);
        set_property(c, w, pid_atom, XCB_ATOM_CARDINAL, 32, &pid, 1);
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto rec = wait_for(windows[i], 64, 48);
        ASSERT_TRUE(rec) << "window " << i << " is not listed";
        ASSERT_TRUE(rec->title) << "window " << i;
        EXPECT_EQ(rec->title->size(), cases[i].title.size()) << "window " << i;
        EXPECT_TRUE(*rec->title == cases[i].title) << "window " << i;
    }
    for (xcb_window_t w : windows) xcb_destroy_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST_F(X11Capture, WindowListUnderChurnWhileTheErrorHandlerIsSwapped) {
    list_under_churn(platform);
}

// A server that goes away under an open connection: calls fail, the process
// lives on. (A second, private server, so the harness's stays.)
TEST_F(X11Capture, LostServerDoesNotEndTheProcess) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t server = 0;
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());

    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", (":" + number).c_str(), 1);
    auto conn = x11::Connection::open();
    auto xcb = x11::XcbConnection::open();
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(xcb);
    EXPECT_EQ(conn->sync(), 0);
    kill(server, SIGTERM);
    int status;
    waitpid(server, &status, 0);
    XWindowAttributes attrs;
    XGetWindowAttributes(conn->get(), conn->root(), &attrs);
    EXPECT_EQ(conn->sync(), -1);
    EXPECT_TRUE(conn->broken());
    conn.reset();
    // The capture operations' connection: the request fails as lost.
    auto tree = x11::answer(xcb->get(), xcb_query_tree_reply,
                            xcb_query_tree(xcb->get(), xcb->root()));
    EXPECT_FALSE(tree);
    EXPECT_EQ(tree.error, -1);
    EXPECT_TRUE(xcb->broken());
    xcb.reset();
    EXPECT_TRUE(platform.window_list(kOnScreenWindows));  // the harness's server still answers
}

TEST_F(X11Capture, DefaultToolPath) {
    setenv("TAMBERLYN_SCREENCAPTURE", "/opt/x/screencapture", 1);
    EXPECT_EQ(x11::default_tool_path(), "/opt/x/screencapture");
    unsetenv("TAMBERLYN_SCREENCAPTURE");
    // This test program is no installed program and has no libexec folder
    // beside it: the installed place is named.
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(x11::default_tool_path(),
              (exe.parent_path() / ".." / "libexec/tamberlyn-screenshot/screencapture")
                  .lexically_normal()
                  .string());
}

// Without a display every operation that needs one fails with its own text,
// and the display bounds are empty.
TEST_F(X11Capture, WithoutADisplayTheOperationsFail) {
    const std::string saved = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    auto list = platform.window_list(kAllWindows);
    auto window = capture::capture(ctx, Mode::Window);
    auto screen = capture::capture(ctx, Mode::Screen);
    auto bounds = display_bounds(platform);
    auto pointer = platform.pointer();
    setenv("DISPLAY", saved.c_str(), 1);

    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "XOpenDisplay returned null");
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().display(), "Capture failed: XOpenDisplay returned null");
    ASSERT_FALSE(screen);
    EXPECT_EQ(screen.error().display(), "Capture failed: XRRGetMonitors error -1");
    EXPECT_TRUE(bounds.empty());
    EXPECT_FALSE(pointer);
}

// ---- no window manager (harness --no-wm) ------------------------------------------

class NoWindowManager : public X11Capture {
protected:
    void SetUp() override {
        X11Capture::SetUp();
        auto conn = x11::Connection::open();
        ASSERT_TRUE(conn);
        Atom check = XInternAtom(conn->get(), "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (check != None) {
            XGetWindowProperty(conn->get(), conn->root(), check, 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &after, &data);
        }
        if (data) XFree(data);
        if (count != 0) GTEST_SKIP() << "needs the harness with --no-wm";
    }
};

// The list comes from the root window's children, read from the top.
TEST_F(NoWindowManager, WindowListFromTheRootWindowsChildren) {
    TestWindow dock({"--type", "dock", "--title", "Panel", "--geometry", "1920x30+0+0"});
    TestWindow back({"--title", "Back", "--geometry", "300x200+50+300"});
    TestWindow front({"--title", "Front", "--class", "PatternApp", "--geometry",
                      "160x120+400+200"});
    TestWindow hidden({"--unmapped", "--title", "Hidden", "--geometry", "40x40+5+5"});
    ASSERT_TRUE(wait_for(front.id(), 160, 120));

    auto list = platform.window_list(kOnScreenWindows);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::uint32_t> order;
    for (const auto& w : *list) order.push_back(w.number);
    EXPECT_THAT(order, ::testing::ElementsAre(front.id(), back.id(), dock.id()));

    const WindowRecord& f = list->front();
    EXPECT_EQ(f.owner, "PatternApp");
    EXPECT_EQ(f.title, "Front");
    EXPECT_EQ(f.pid, front.pid());
    EXPECT_EQ(f.layer, 0);
    EXPECT_EQ(f.bounds, (PointRect{400, 200, 160, 120}));
    EXPECT_EQ(list->back().layer, x11::kDockLayer);

    auto all = platform.window_list(kAllWindows);
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(std::any_of(all->begin(), all->end(),
                            [&](const WindowRecord& w) { return w.number == hidden.id(); }));

    auto cap = capture::capture(ctx, Mode::Window);
    ASSERT_TRUE(cap) << cap.error().display();
    EXPECT_EQ(cap->window_title, "Front");
    EXPECT_EQ(cap->area, (PixelRect{400, 200, 160, 120}));
    auto image = decode(cap->png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 160u);
    EXPECT_EQ(pattern_mismatches(*image, 0, 0, 160, 120), 0);
}

TEST_F(NoWindowManager, WindowListUnderChurnWhileTheErrorHandlerIsSwapped) {
    list_under_churn(platform);
}

// A window manager's lists can name windows that are gone by the time they
// are read: those entries are left out, and a check window that is gone means
// no window manager. Their errors never reach the process's handler.
TEST_F(NoWindowManager, WindowsThatAreGoneAreLeftOut) {
    auto conn = x11::XcbConnection::open();
    ASSERT_TRUE(conn);
    xcb_connection_t* c = conn->get();
    const xcb_window_t root = conn->root();
    const xcb_atom_t check = intern(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t stacking = intern(c, "_NET_CLIENT_LIST_STACKING");
    auto make_window = [&] {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        return w;
    };
    const xcb_window_t gone = make_window();
    const xcb_window_t gone_wm = make_window();
    xcb_destroy_window(c, gone);
    xcb_destroy_window(c, gone_wm);
    const xcb_window_t wm = make_window();
    set_property(c, wm, check, XCB_ATOM_WINDOW, 32, &wm, 1);
    struct Cleanup {
        xcb_connection_t* c;
        xcb_window_t root, wm;
        xcb_atom_t check, stacking;
        ~Cleanup() {
            xcb_delete_property(c, root, check);
            xcb_delete_property(c, root, stacking);
            xcb_destroy_window(c, wm);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    } cleanup{c, root, wm, check, stacking};

    TestWindow back({"--title", "Back", "--geometry", "100x80+10+10"});
    TestWindow front({"--title", "Front", "--geometry", "100x80+200+10"});
    ASSERT_TRUE(wait_for(front.id(), 100, 80));
    ErrorHandlerSwapper swapper;

    // A live window manager whose stacking list names two windows that are gone.
    const std::uint32_t listed[] = {gone, back.id(), gone_wm, front.id(), gone};
    set_property(c, root, check, XCB_ATOM_WINDOW, 32, &wm, 1);
    set_property(c, root, stacking, XCB_ATOM_WINDOW, 32, listed, std::size(listed));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    for (int i = 0; i < 50; ++i) {
        for (std::uint32_t options : {kAllWindows, kOnScreenWindows}) {
            auto list = platform.window_list(options);
            ASSERT_TRUE(list) << list.error();
            std::vector<std::uint32_t> order;
            for (const auto& w : *list) order.push_back(w.number);
            ASSERT_THAT(order, ::testing::ElementsAre(front.id(), back.id()));
            ASSERT_EQ(list->front().title, "Front");
        }
    }

    // The root names a check window that is gone: the root's children count.
    set_property(c, root, check, XCB_ATOM_WINDOW, 32, &gone_wm, 1);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    auto list = platform.window_list(kOnScreenWindows);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::uint32_t> order;
    for (const auto& w : *list) order.push_back(w.number);
    EXPECT_THAT(order, ::testing::ElementsAre(front.id(), back.id()));
    EXPECT_EQ(swapper.errors_seen(), 0) << "X errors of the capture went to the process's handler";
}

// ---- two monitors side by side (harness --monitors 2) ----------------------------

class TwoMonitors : public X11Capture {
protected:
    void SetUp() override {
        X11Capture::SetUp();
        const char* n = std::getenv("TAMBERLYN_E2E_MONITORS");
        if (!n || std::string(n) != "2") GTEST_SKIP() << "needs the harness with --monitors 2";
    }
};

TEST_F(TwoMonitors, DisplaysAndTheDisplayOfAWindow) {
    auto displays = active_displays(platform);
    ASSERT_TRUE(displays) << displays.error().display();
    ASSERT_EQ(displays->size(), 2u);
    EXPECT_EQ((*displays)[0], (capture::Display{{0, 0, 1920, 1080}, 1, 1.0, (*displays)[0].id}));
    EXPECT_EQ((*displays)[1], (capture::Display{{1920, 0, 1920, 1080}, 2, 1.0, (*displays)[1].id}));
    EXPECT_NE((*displays)[0].id, (*displays)[1].id);
    EXPECT_THAT(display_bounds(platform),
                ::testing::ElementsAre(PointRect{0, 0, 1920, 1080}, PointRect{1920, 0, 1920, 1080}));

    TestWindow win({"--title", "Right", "--geometry", "160x120+2600+400"});
    auto rec = wait_for(win.id(), 160, 120);
    ASSERT_TRUE(rec);
    ASSERT_GT(rec->bounds.x, 1920);
    auto cap = capture::capture(ctx, Mode::Window);
    ASSERT_TRUE(cap) << cap.error().display();
    EXPECT_EQ(cap->monitor_id, (*displays)[1].id);
    EXPECT_EQ(cap->monitor, (PixelRect{1920, 0, 1920, 1080}));
    auto image = decode(cap->png);
    ASSERT_TRUE(image);
    EXPECT_EQ(pattern_mismatches(*image, 0, 0, 160, 120), 0);

    // Every display, in list order: the window is on the second.
    auto all = capture_monitors(ctx);
    ASSERT_TRUE(all) << all.error().display();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].area, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ((*all)[1].area, (PixelRect{1920, 0, 1920, 1080}));
    auto right = decode((*all)[1].png);
    ASSERT_TRUE(right);
    ASSERT_EQ(right->width, 1920u);
    EXPECT_EQ(pattern_mismatches(*right, static_cast<std::int64_t>(rec->bounds.x) - 1920,
                                 static_cast<std::int64_t>(rec->bounds.y), 160, 120),
              0);

    auto by_id = capture_monitor_id(ctx, (*displays)[1].id);
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->area, (PixelRect{1920, 0, 1920, 1080}));
    EXPECT_EQ(by_id->png, (*all)[1].png);
}

TEST_F(TwoMonitors, DisplayUnderThePointer) {
    auto displays = active_displays(platform);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 2u);
    struct Case {
        int x, y;
        size_t display;
    } cases[] = {{100, 100, 0}, {1919, 1079, 0}, {1920, 0, 1}, {3000, 700, 1}};
    for (const auto& c : cases) {
        warp_pointer(c.x, c.y);
        auto cap = capture::capture(ctx, Mode::Screen);
        ASSERT_TRUE(cap) << cap.error().display();
        EXPECT_EQ(cap->monitor_id, (*displays)[c.display].id) << c.x << "," << c.y;
        EXPECT_EQ(cap->area, to_pixels((*displays)[c.display].bounds, 1.0));
    }
}

}  // namespace
