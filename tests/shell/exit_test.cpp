// How the program ends: the probe program (exit_probe.cpp) quits through the
// shell while its worker threads are busy. Runs inside tests/e2e/harness.sh;
// TAMBERLYN_EXIT_PROBE names the probe.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

// Passed to posix_spawn so the probe inherits this test's environment, including DISPLAY and
// XDG_RUNTIME_DIR.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Empty when the variable is unset; SetUp refuses to run the tests then.
std::string probe() {
    const char* path = std::getenv("TAMBERLYN_EXIT_PROBE");
    return path ? path : "";
}

// Starts the probe with `args`, its stderr going to `err`.
pid_t start_probe(const std::vector<std::string>& args, const fs::path& err) {
    // argv[0] is also the file that gets run: posix_spawn does not search PATH, so the variable
    // must hold a path to the probe.
    std::vector<std::string> all{probe()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // stdout is thrown away, and stderr is truncated so each file holds only the errors of the run
    // that wrote it.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; every failure becomes -1,
    // which the tests reject with ASSERT_GT.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or 128 + the signal that ended it.
int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // For example, a probe ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

// Lies outside every value status_of can return (0 to 255, 128 plus a signal, or -1), so a hang is
// never mistaken for an exit status.
constexpr int kHung = -2;

// Waits for the probe: its status, or kHung when it has not ended within 60 s
// (it is then killed).
int wait_probe(pid_t pid) {
    // waitpid has no timeout, so the probe is polled with WNOHANG every 10 ms until the deadline.
    const auto end = std::chrono::steady_clock::now() + 60s;
    int ws = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &ws, WNOHANG) == pid) return status_of(ws);
        usleep(10000);
    }
    // Killed and then reaped, so a hung probe neither stays on the display nor is left as a
    // zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &ws, 0);
    return kHung;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the tray leaves in the runtime folder.
std::vector<std::string> tray_folders() {
    std::vector<std::string> found;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return found;
    for (const auto& entry : fs::directory_iterator(runtime)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 only matches at the start, so this is a prefix test.
        if (name.rfind("tamberlyn-tray-", 0) == 0) found.push_back(name);
    }
    return found;
}

class Exit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(probe().empty()) << "TAMBERLYN_EXIT_PROBE is not set";
        ASSERT_TRUE(std::getenv("DISPLAY")) << "runs inside tests/e2e/harness.sh";
        // Leftover tray folders would make the checks after the runs fail on their own, so the
        // folder must be clean before any probe starts.
        ASSERT_TRUE(tray_folders().empty());
    }
    test_support::TempDir dir;
};

TEST_F(Exit, QuittingWithBusyWorkersAlwaysEndsWithStatusZero) {
    // A few at a time; the moment of quitting moves from run to run.
    constexpr int kRuns = 200;
    // 200 runs in batches of 4. Run i quits i % 25 ms after setup, and odd runs also copy; run 27,
    // for example, copies and quits after 2 ms.
    constexpr int kAtOnce = 4;
    std::vector<std::string> failures;
    for (int first = 0; first < kRuns; first += kAtOnce) {
        std::vector<std::pair<pid_t, int>> running;
        for (int i = first; i < first + kAtOnce && i < kRuns; ++i) {
            std::vector<std::string> args{"--tray", "--after-ms", std::to_string(i % 25)};
            if (i % 2) args.push_back("--copy");
            pid_t pid = start_probe(args, dir.path() / ("err-" + std::to_string(i)));
            ASSERT_GT(pid, 0);
            running.emplace_back(pid, i);
        }
        // Waits in start order, and the next batch only starts once all four have ended; one hung
        // probe can add up to 60 s.
        for (auto [pid, i] : running) {
            const int status = wait_probe(pid);
            if (status != 0) {
                // Keeps the run's stderr with its status, so the first failure shown carries its
                // own error text.
                failures.push_back("run " + std::to_string(i) + ": " +
                                   (status == kHung ? "hung" : "status " + std::to_string(status)) +
                                   " " + read_text(dir.path() / ("err-" + std::to_string(i))));
            }
        }
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRuns << " runs failed; first: "
                                  << (failures.empty() ? "" : failures[0]);
    // Checked only once every probe has been reaped, so no probe can still be removing its folder.
    EXPECT_TRUE(tray_folders().empty()) << "the tray icon's folder is left behind";
}

TEST_F(Exit, AFailedSetupEndsWithStatusOneAndLeavesNoTrayFolder) {
    // The tray is built before the setup fails, so the probe must remove the tray's folder on this
    // failure path as well.
    pid_t pid = start_probe({"--tray", "--fail-setup"}, dir.path() / "err");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_probe(pid), 1);
    EXPECT_NE(read_text(dir.path() / "err").find("setup failed on purpose"), std::string::npos);
    EXPECT_TRUE(tray_folders().empty());
}

// ---- a clipboard keeper ------------------------------------------------------

// The smallest clipboard keeper: owns CLIPBOARD_MANAGER and, when a program
// asks it to save the clipboard (SAVE_TARGETS), fetches the clipboard's
// image/png and then tells that program it is done.
class Keeper {
public:
    Keeper() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        manager_ = atom("CLIPBOARD_MANAGER");
        save_ = atom("SAVE_TARGETS");
        clipboard_ = atom("CLIPBOARD");
        png_ = atom("image/png");
        data_ = atom("KEEPER_DATA");
        // The keeper owns CLIPBOARD_MANAGER, and XSync makes that ownership take effect before any
        // probe is started.
        XSetSelectionOwner(display_, manager_, window_, CurrentTime);
        XSync(display_, False);
    }
    ~Keeper() {
        if (display_) XCloseDisplay(display_);
    }
    bool owns_manager() const {
        return display_ && XGetSelectionOwner(display_, manager_) == window_;
    }

    // Serves until `pid` has ended (or 30 s): returns its wait status.
    int serve_until_exit(pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        int ws = -1;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(display_)) handle();
            if (waitpid(pid, &ws, WNOHANG) == pid) return ws;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, 50);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        return ws;
    }

    std::string png;           // what the clipboard held
    int save_requests = 0;

private:
    // With False as the last argument, the atom is created when it does not yet exist.
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    void handle() {
        XEvent e;
        XNextEvent(display_, &e);
        // A SAVE_TARGETS request on the manager: the asker is remembered, and the clipboard's
        // owner is asked for image/png into KEEPER_DATA on the keeper's window. The answer comes
        // back as a SelectionNotify for CLIPBOARD.
        if (e.type == SelectionRequest && e.xselectionrequest.selection == manager_ &&
            e.xselectionrequest.target == save_) {
            ++save_requests;
            // Only one asker is held at a time; the reply below goes to this request's window and
            // property.
            asker_ = e.xselectionrequest;
            XConvertSelection(display_, clipboard_, png_, data_, window_, CurrentTime);
            XFlush(display_);
        } else if (e.type == SelectionNotify && e.xselection.selection == clipboard_) {
            // A refused conversion arrives without the property, and png then stays empty.
            if (e.xselection.property == data_) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* bytes = nullptr;
                // The length is counted in 32-bit units, and True deletes the property once it has
                // been read; for format 8, count is a number of bytes.
                XGetWindowProperty(display_, window_, data_, 0, 1 << 24, True, AnyPropertyType,
                                   &type, &format, &count, &after, &bytes);
                if (bytes && type == png_ && format == 8) {
                    png.assign(reinterpret_cast<char*>(bytes), count);
                }
                if (bytes) XFree(bytes);
            }
            // Saved (or not): the asking program may go.
            XEvent done{};
            done.xselection.type = SelectionNotify;
            done.xselection.requestor = asker_.requestor;
            done.xselection.selection = manager_;
            done.xselection.target = save_;
            // Falls back to the SAVE_TARGETS atom when the request named no property, so the reply
            // always carries a property.
            done.xselection.property = asker_.property ? asker_.property : save_;
            done.xselection.time = asker_.time;
            // NoEventMask sends the event to the client that created the requestor window.
            XSendEvent(display_, asker_.requestor, False, NoEventMask, &done);
            XFlush(display_);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    Atom manager_ = 0, save_ = 0, clipboard_ = 0, png_ = 0, data_ = 0;
    XSelectionRequestEvent asker_{};
};

TEST_F(Exit, TheClipboardKeeperGetsTheImageWhenTheProgramEnds) {
    Keeper keeper;
    ASSERT_TRUE(keeper.owns_manager());
    // The probe copies first and quits 100 ms after setup. At that exit the shell must ask the
    // keeper to save, exactly once, before the process ends.
    pid_t pid = start_probe({"--copy", "--after-ms", "100"}, dir.path() / "err");
    ASSERT_GT(pid, 0);
    int ws = keeper.serve_until_exit(pid);
    EXPECT_EQ(status_of(ws), 0) << read_text(dir.path() / "err");
    EXPECT_EQ(keeper.save_requests, 1);
    ASSERT_FALSE(keeper.png.empty()) << "the keeper got no image";

    // The PNG the keeper got is decoded here, and its size and alpha are checked against the
    // probe's 3 x 2 image.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(keeper.png.data()),
                                        keeper.png.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(image), 3);
    ASSERT_EQ(gdk_pixbuf_get_height(image), 2);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
    std::string pixels;
    for (int y = 0; y < 2; ++y) {
        // Rows can be padded beyond their pixels, so each row starts at its rowstride and only its
        // 3 pixels of 4 bytes are taken.
        const guchar* row = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
        pixels.append(reinterpret_cast<const char*>(row), 3 * 4);
    }
    // The probe's image, byte for byte.
    EXPECT_EQ(pixels, std::string("\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff"
                                  "\xff\xff\xff\x80\x00\x00\x00\xff\x80\x80\x80\x40",
                                  24));
    // The loader owns the pixbuf taken from it, so this also releases the image.
    g_object_unref(loader);
}

}  // namespace
