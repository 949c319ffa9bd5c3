// The accessibility reader against a real GTK window over AT-SPI. Runs
// inside tests/e2e/harness.sh (a private X server, session bus and
// accessibility bus); the untrusted cases run with the service switched off.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text/atspi/reader.h"
#include "text/source.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The fixture window in a process of its own.
class FixtureApp {
public:
    // `as_browser` starts it as if a desktop launcher had started the
    // distribution's Firefox.
    FixtureApp(std::vector<std::string> args, bool as_browser) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (as_browser) {
                setenv("GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/firefox-esr.desktop", 1);
                setenv("GIO_LAUNCHED_DESKTOP_FILE_PID", std::to_string(getpid()).c_str(), 1);
            }
            std::vector<char*> argv;
            std::string path = A11Y_FIXTURE;
            argv.push_back(path.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        read_geometry();
    }

    ~FixtureApp() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    const Rect& rect(const std::string& name) const { return rects_.at(name); }

private:
    void read_geometry() {
        std::string buffer;
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char chunk[512];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                std::istringstream line(buffer.substr(0, nl));
                buffer.erase(0, nl + 1);
                std::string name;
                Rect r;
                line >> name >> r.x >> r.y >> r.width >> r.height;
                if (name == "ready") {
                    ready_ = true;
                    return;
                }
                rects_[name] = r;
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
    std::map<std::string, Rect> rects_;
};

text::SourceDescription source(pid_t pid, const Rect& area, std::string title = "") {
    text::SourceDescription s;
    s.pid = pid;
    s.window_title = std::move(title);
    s.x = area.x;
    s.y = area.y;
    s.width = area.width;
    s.height = area.height;
    return s;
}

text::Source read(const text::SourceDescription& s, std::chrono::milliseconds budget = 10s) {
    return text::a11y::read(s, Clock::now() + budget);
}

// The processor time a process has used so far (user and system), in clock
// ticks; -1 when it cannot be read.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long used = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) used += std::stol(field);
    }
    return used;
}

// Waits until the application's window can be read.
bool registered(const FixtureApp& app) {
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
        if (read(source(app.pid(), app.rect("window"))).reason != "no_source_window") return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The reader has the shape the text extraction expects.
[[maybe_unused]] const text::A11yReader kReader = &text::a11y::read;

class A11yDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = new FixtureApp({}, false);
        ok_ = app_->ready() && registered(*app_);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_) << "the fixture window did not come up"; }

    static FixtureApp* app_;
    static bool ok_;
};

FixtureApp* A11yDesktop::app_ = nullptr;
bool A11yDesktop::ok_ = false;

TEST_F(A11yDesktop, WholeWindowGivesItsVisibleTextsInDocumentOrder) {
    auto s = read(source(app_->pid(), app_->rect("window")));
    EXPECT_EQ(s.text,
              "Tamberlyn Fixture https://fixture.test/page First label Second label "
              "typed entry text Third label");
    EXPECT_EQ(s.reason, "");
    EXPECT_EQ(s.text.find("hunter2"), std::string::npos);
    EXPECT_EQ(s.url, "");
    EXPECT_EQ(s.url_source, "none");
    EXPECT_EQ(s.url_reason, "not_browser");
}

TEST_F(A11yDesktop, AreaKeepsOnlyTheElementsInside) {
    const Rect& second = app_->rect("second");
    const Rect& entry = app_->rect("entry");
    Rect area{second.x, second.y, second.width, entry.y + entry.height - second.y};
    auto s = read(source(app_->pid(), area));
    EXPECT_EQ(s.text, "Tamberlyn Fixture Second label typed entry text");
    EXPECT_EQ(s.reason, "");

    // The password field alone gives nothing but the window's title.
    s = read(source(app_->pid(), app_->rect("password")));
    EXPECT_EQ(s.text, "Tamberlyn Fixture");
}

TEST_F(A11yDesktop, WindowFoundByTitleOutsideTheAreaHasNoText) {
    Rect away{1700, 1000, 100, 50};
    auto s = read(source(app_->pid(), away, "Tamberlyn Fixture"));
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.reason, "no_text_in_area");
}

TEST_F(A11yDesktop, NoMatchingWindowOrNoAccessibleApplication) {
    Rect away{1700, 1000, 100, 50};
    auto s = read(source(app_->pid(), away, "Tamberlyn"));
    EXPECT_EQ(s.reason, "no_source_window");
    EXPECT_EQ(s.url_reason, "not_browser");

    // This test program has no accessible application at all.
    s = read(source(getpid(), app_->rect("window")));
    EXPECT_EQ(s.reason, "no_source_window");
    EXPECT_EQ(s.url_source, "none");
}

TEST_F(A11yDesktop, BrowserAddressComesFromTheAddressBar) {
    FixtureApp browser({}, true);
    ASSERT_TRUE(browser.ready() && registered(browser));
    auto s = read(source(browser.pid(), browser.rect("first")));
    EXPECT_EQ(s.text, "Tamberlyn Fixture First label");
    EXPECT_EQ(s.url, "https://fixture.test/page");
    EXPECT_EQ(s.url_source, "address_bar");
    EXPECT_EQ(s.url_reason, "");

    Rect away{1700, 1000, 100, 50};
    s = read(source(browser.pid(), away));
    EXPECT_EQ(s.reason, "no_source_window");
    EXPECT_EQ(s.url_reason, "address_bar_unreadable");
}

TEST_F(A11yDesktop, NotebookPageIsReadWithoutItsTabRow) {
    FixtureApp app({"--notebook"}, false);
    ASSERT_TRUE(app.ready() && registered(app));
    // The area holds the visible page and nothing of the tab row above it.
    auto s = read(source(app.pid(), app.rect("page")));
    EXPECT_EQ(s.text, "Tamberlyn Fixture Invoice total Paid in full");
    EXPECT_EQ(s.reason, "");

    // The tab row alone gives the tabs' names and nothing of the pages.
    const Rect& notebook = app.rect("notebook");
    const Rect& page = app.rect("page");
    s = read(source(app.pid(), {notebook.x, notebook.y, notebook.width, page.y - notebook.y}));
    EXPECT_EQ(s.text, "Tamberlyn Fixture Summary Details");
}

double overlap(const Rect& a, const Rect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return std::max(w, 0.0) * std::max(h, 0.0);
}

// Shaped like a browser window: a hidden tool bar without a field before the
// address tool bar, and a background page that still reports a place on the
// visible page.
TEST_F(A11yDesktop, WhatIsNotShownGivesNeitherTextNorAddress) {
    FixtureApp browser({"--browser"}, true);
    ASSERT_TRUE(browser.ready() && registered(browser));
    const Rect& page = browser.rect("page");
    ASSERT_GT(overlap(browser.rect("background"), page), 0) << "the fixture lost its fault";

    auto s = read(source(browser.pid(), page));
    EXPECT_EQ(s.text, "Tamberlyn Fixture Invoice total Paid in full");
    EXPECT_EQ(s.url, "https://fixture.test/page");
    EXPECT_EQ(s.url_source, "address_bar");
    EXPECT_EQ(s.url_reason, "");

    s = read(source(browser.pid(), browser.rect("window")));
    EXPECT_EQ(s.text,
              "Tamberlyn Fixture https://fixture.test/page First label Second label "
              "typed entry text Third label Summary Invoice total Paid in full Details");
    EXPECT_EQ(s.url, "https://fixture.test/page");
}

// The window list is asked for and times out, with a budget shorter than
// the request time-out and with a longer one. How long the requests wait
// is tested with given times (RequestWait); here, that the read ends.
TEST_F(A11yDesktop, HangingApplicationEndsTheReadWithoutItsWindow) {
    ASSERT_EQ(kill(app_->pid(), SIGSTOP), 0);
    for (auto budget : {300ms, 3000ms}) {
        auto s = read(source(app_->pid(), app_->rect("window")), budget);
        EXPECT_EQ(s.reason, "no_source_window");
        EXPECT_EQ(s.url_reason, "not_browser");
    }
    ASSERT_EQ(kill(app_->pid(), SIGCONT), 0);
    EXPECT_TRUE(registered(*app_));
}

// The application stops answering in the middle of the walk: the read ends
// with what it gathered before. The walk over the grid's rows costs the
// application about two seconds of processor time; it stops once it has spent
// a tenth of that on the read, whatever the machine's load: long after its
// window was picked, with rows still to be read. Should the deadline come
// first, the read ends the same way.
TEST_F(A11yDesktop, ApplicationThatHangsDuringTheWalkEndsTheReadWithWhatItGathered) {
    FixtureApp big({"--grid", "3000"}, false);
    ASSERT_TRUE(big.ready() && registered(big));
    const pid_t pid = big.pid();
    const long before = cpu_ticks(pid);
    ASSERT_GE(before, 0);
    const long ticks = sysconf(_SC_CLK_TCK) / 5;
    std::atomic<bool> read_ended{false};
    std::thread stopper([&] {
        while (!read_ended && cpu_ticks(pid) - before < ticks) std::this_thread::sleep_for(10ms);
        if (!read_ended) kill(pid, SIGSTOP);
    });
    auto s = text::a11y::read(source(pid, big.rect("window")), Clock::now() + 3000ms);
    read_ended = true;
    stopper.join();
    EXPECT_EQ(s.reason, "timeout");
    EXPECT_EQ(s.text.rfind("Tamberlyn Fixture https://fixture.test/page First label", 0), 0u)
        << s.text.substr(0, 200);
}

TEST(A11yUntrusted, ServiceSwitchedOffGivesNoPermission) {
    FixtureApp browser({}, true);
    ASSERT_TRUE(browser.ready());
    auto s = read(source(browser.pid(), browser.rect("window")));
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.reason, "no_accessibility_permission");
    EXPECT_EQ(s.url_source, "none");
    EXPECT_EQ(s.url_reason, "no_accessibility_permission");

    s = read(source(getpid(), browser.rect("window")));
    EXPECT_EQ(s.reason, "no_accessibility_permission");
    EXPECT_EQ(s.url_reason, "not_browser");
}

}  // namespace
