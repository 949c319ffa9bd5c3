// The running copy's X selection and the request over the session bus. The
// RunningCopyText cases need nothing; the others run on a harness desktop
// (an X server and a session bus), and start a second X server or a second
// session bus of their own where they need one.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/running_copy.h"
#include "support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

// Shaped like the output of `running_copy_selection` for user id 1, and shared by every test that
// needs a holder.
constexpr const char* kSelection = "org.tamberlyn.screenshot.u1";
// 32 hex characters; the 16-character prefix used below must be refused.
constexpr const char* kGuid = "0123456789abcdef0123456789abcdef";

// A process of the test with its standard output read line by line.
class Child {
public:
    // The env entries are set on top of the inherited environment, overwriting it. A descriptor in
    // fd3 is handed to the launcher, which makes it descriptor 3 in the child.
    explicit Child(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {}, int fd3 = -1) {
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        // Only standard output is piped; the child inherits the test's standard input and error.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        for (const auto& [name, value] : env) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        if (fd3 >= 0) g_subprocess_launcher_take_fd(launcher, fd3, 3);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
        g_object_unref(launcher);
        // A failed spawn fails the test and leaves `process_` null, so the destructor skips
        // cleanup and `line()` returns empty.
        EXPECT_NE(process_, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (process_) out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!process_) return;
        // The child is killed and then reaped before the stream and process are released, so no
        // child outlives its Child object.
        signal(SIGKILL);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(out_);
        g_object_unref(process_);
    }
    // The next line; empty at the end of the output.
    std::string line() {
        if (!out_) return {};
        // Blocks until a whole line or the end of output; the line comes without its newline.
        gchar* read = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
        std::string text = read ? read : "";
        g_free(read);
        return text;
    }
    void signal(int number) { g_subprocess_send_signal(process_, number); }
    void wait() { g_subprocess_wait(process_, nullptr, nullptr); }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
};

// A holder of `selection` on `display` (the harness's by default), with the
// session bus at `bus` (the harness's by default).
Child holder(const std::string& display = "", const std::string& bus = "",
             const std::string& selection = kSelection) {
    // Empty arguments keep the test's own values, because an entry is set only when it is
    // non-empty.
    std::map<std::string, std::string> env;
    if (!display.empty()) env["DISPLAY"] = display;
    if (!bus.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    // Child cannot be copied or moved; returning this prvalue works only through C++17's
    // guaranteed copy elision.
    return Child({HOLDER, selection}, env);
}

// The harness's display number: its DISPLAY is ":<number>".
std::string display_number() {
    const char* display = std::getenv("DISPLAY");
    const std::string text = display ? display : "";
    // Only `:` followed by digits is accepted. For example `:99` gives `99`, while `:99.0` or
    // `unix:99` fails the test and falls back to `0`.
    if (text.size() < 2 || text[0] != ':' ||
        text.find_first_not_of("0123456789", 1) != std::string::npos) {
        ADD_FAILURE() << "DISPLAY is not :<number> but " << text;
        return "0";
    }
    return text.substr(1);
}

// An X server of the test's own, without access control.
class SecondServer {
public:
    SecondServer() {
        int fds[2];
        // The launcher takes `fds[1]` and closes its copy when it is freed, so the test keeps only
        // the read end and a read that stops before a newline ends the number.
        if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        // With `-displayfd 3`, Xvfb picks a free display number and writes it, ending in a
        // newline, to descriptor 3; TCP is off and the screen is 64x64.
        server_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                     "-screen", "0", "64x64x24"},
            std::map<std::string, std::string>{}, fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        EXPECT_FALSE(number.empty()) << "Xvfb did not start";
        // For example `:7`, used as the DISPLAY of this server's holders and requests.
        display_ = ":" + number;
    }
    ~SecondServer() {
        // Ended, not killed, so that it removes its socket and lock file.
        server_->signal(SIGTERM);
        server_->wait();
    }
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

// A session bus of the test's own; prints its address.
class SecondBus {
public:
    // The XXXXXX becomes a unique suffix, so the bus socket gets a directory no other run shares.
    SecondBus() : dir_(g_dir_make_tmp("running-copy-XXXXXX", nullptr)) {
        // `--nofork` keeps the daemon as the child itself, so killing the child stops the bus;
        // `--print-address=1` writes the address to the piped output.
        daemon_ = std::make_unique<Child>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--nopidfile",
            std::string("--address=unix:path=") + dir_ + "/bus", "--print-address=1"});
        // Blocks until the daemon prints its address, so the bus listens before any holder is
        // started on it.
        address_ = daemon_->line();
        EXPECT_FALSE(address_.empty()) << "dbus-daemon did not start";
    }
    ~SecondBus() {
        // The daemon is killed and reaped first, and then the socket file is removed so that the
        // directory is empty for `g_rmdir`.
        daemon_.reset();
        g_remove((std::string(dir_) + "/bus").c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }
    const std::string& address() const { return address_; }

private:
    gchar* dir_;
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

TEST(RunningCopyText, TheSelectionNamesTheUser) {
    // The name is the prefix, `.u` and the user id.
    EXPECT_EQ(shell::running_copy_selection("org.tamberlyn.screenshot", 1000),
              "org.tamberlyn.screenshot.u1000");
    // 1000 and 100 must give different names even though one id's digits start with the other's.
    EXPECT_NE(shell::running_copy_selection("org.tamberlyn.screenshot", 1000),
              shell::running_copy_selection("org.tamberlyn.screenshot", 100));
}

TEST(RunningCopyText, APlaceIsAGuidAndAUniqueName) {
    const std::string guid = kGuid;
    // A valid place is the GUID, exactly one space and a unique name starting with `:`. Any other
    // spacing, trailing text, a short GUID or empty text is refused.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {guid + " :1.42", true},
        {guid + " org.tamberlyn.screenshot", false},  // a well-known name may change hands
        {guid + ":1.42", false},
        {guid + "  :1.42", false},
        {guid + " :1.42 ", false},
        {guid + " :1.42\n", false},
        {"0123456789abcdef " + std::string(":1.42"), false},
        {"", false},
        {" ", false},
    };
    for (const auto& c : cases) {
        const auto place = shell::parse_bus_place(c.text);
        EXPECT_EQ(place.has_value(), c.valid) << '"' << c.text << '"';
        if (place) {
            // What parses must print back exactly as it was given.
            EXPECT_EQ(shell::bus_place_text(*place), c.text);
        }
    }
}

TEST(RunningCopy, TheServerSpelledAnyWayFindsTheHolder) {
    const std::string n = display_number();
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    for (const std::string& display :
         {":" + n, "unix:" + n, ":" + n + ".0", ":0" + n, "unix:" + n + ".0"}) {
        ScopedEnv env("DISPLAY", display);
        auto second = shell::claim_running_copy(kSelection, [] {});
        ASSERT_TRUE(second) << display << ": " << second.error();
        // Success with a null claim means another process already holds the selection.
        EXPECT_EQ(*second, nullptr) << display;
        Child third = holder(display);
        EXPECT_EQ(third.line(), "taken") << display;

        auto asked = shell::claim_or_ask(kSelection, [] {}, 10000);
        ASSERT_TRUE(asked) << display << ": " << asked.error();
        EXPECT_EQ(*asked, nullptr) << display;
        // `line()` blocks until the first holder prints, so this also waits for the request to
        // arrive.
        EXPECT_EQ(first.line(), "shown") << display;
    }
}

// Each X server has a holder of its own while both share the test's session bus, and a request
// reaches only the holder on the asker's display.
TEST(RunningCopy, AnotherXServerHasACopyOfItsOwnOnTheSameBus) {
    SecondServer other;
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    Child second = holder(other.display());
    ASSERT_EQ(second.line(), "held");
    {
        ScopedEnv env("DISPLAY", other.display());
        ASSERT_TRUE(shell::ask_running_copy(kSelection, 10000));
    }
    EXPECT_EQ(second.line(), "shown");
    ASSERT_TRUE(shell::ask_running_copy(kSelection, 10000));
    EXPECT_EQ(first.line(), "shown");
    // The first was asked once, not for the other server's start too.
    first.signal(SIGKILL);
    // An empty line is the end of output: no second `shown` was waiting after the one already
    // read.
    EXPECT_EQ(first.line(), "");
}

TEST(RunningCopy, OfStartsAtTheSameMomentExactlyOneHolds) {
    // The starts wait on the X server while the test holds it, and then go
    // on side by side.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // While the grab lasts, the server handles only this connection, so every start queues behind
    // it.
    xcb_grab_server(c);
    // `xcb_grab_server` has no reply, so this round trip makes sure the grab has taken effect
    // before any start is launched.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<std::unique_ptr<Child>> starts;
    for (int i = 0; i < 16; ++i) {
        starts.push_back(std::make_unique<Child>(std::vector<std::string>{HOLDER, kSelection}));
    }
    // 500 ms for all sixteen starts to launch and block on the grabbed server.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xcb_ungrab_server(c);
    xcb_disconnect(c);
    int held = 0;
    for (auto& start : starts) {
        const std::string said = start->line();
        EXPECT_TRUE(said == "held" || said == "taken") << said;
        // Each `held` adds 1; any line other than `held` or `taken` has already failed above.
        held += said == "held";
    }
    EXPECT_EQ(held, 1);
}

TEST(RunningCopy, AKilledHolderLeavesTheSelectionFree) {
    {
        Child first = holder();
        ASSERT_EQ(first.line(), "held");
        // Killed and reaped, but the X server may still list the dead holder as the owner for a
        // moment.
        first.signal(SIGKILL);
        first.wait();
        // Started at once: the X server may not have seen the holder go yet.
        auto claimed = shell::claim_or_ask(kSelection, [] {}, 10000);
        ASSERT_TRUE(claimed) << claimed.error();
        // Non-null means this test process now owns the selection.
        ASSERT_NE(*claimed, nullptr);
        // While the test's claim is alive, a new holder finds the selection taken.
        Child second = holder();
        EXPECT_EQ(second.line(), "taken");
    }
    // Given back when the claim goes.
    Child again = holder();
    EXPECT_EQ(again.line(), "held");
}

TEST(RunningCopy, AHolderKilledWhileAskedLeavesTheSelectionToTheAsker) {
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    // Stopped, the holder keeps the selection but cannot answer requests.
    first.signal(SIGSTOP);
    // Starts out as an error, so the assertion below fails if the thread never stored a result.
    util::Expected<std::unique_ptr<shell::RunningCopy>, std::string> result =
        util::unexpected(std::string("not run"));
    std::thread asker([&result] { result = shell::claim_or_ask(kSelection, [] {}, 10000); });
    // The request waits for the stopped holder; the holder dies meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.signal(SIGKILL);
    asker.join();
    ASSERT_TRUE(result) << result.error();
    // When the holder dies, the waiting asker takes the selection itself instead of returning an
    // error.
    EXPECT_NE(*result, nullptr);
}

TEST(RunningCopy, AHolderThatDoesNotAnswerIsAnError) {
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    first.signal(SIGSTOP);
    // A short 300 ms wait, which the stopped holder cannot meet.
    auto asked = shell::claim_or_ask(kSelection, [] {}, 300);
    ASSERT_FALSE(asked);
    EXPECT_NE(asked.error().find("did not answer"), std::string::npos) << asked.error();
    EXPECT_FALSE(shell::ask_running_copy(kSelection, 300));
    first.signal(SIGCONT);
}

// The holder shares the X server but sits on another bus, so the asker must refuse rather than
// call a name on its own bus.
TEST(RunningCopy, AHolderOnAnotherSessionBusIsNotCalledOnOurs) {
    SecondBus bus;
    Child first = holder("", bus.address());
    ASSERT_EQ(first.line(), "held");
    auto asked = shell::claim_or_ask(kSelection, [] {}, 10000);
    ASSERT_FALSE(asked);
    EXPECT_NE(asked.error().find("another session bus"), std::string::npos) << asked.error();
}

TEST(RunningCopy, NobodyToAskIsAnError) {
    // With no holder, asking does not fall back to claiming; it returns an error.
    auto asked = shell::ask_running_copy(kSelection, 1000);
    ASSERT_FALSE(asked);
    EXPECT_NE(asked.error().find("no running copy"), std::string::npos) << asked.error();
}

// Another client asking for the selection's contents hears "none" at once
// instead of waiting for an answer that never comes.
TEST(RunningCopy, ARequestForTheSelectionsContentsIsRefused) {
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string selection = kSelection;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(selection.size()), selection.data()),
        nullptr);
    ASSERT_NE(atom, nullptr);
    const xcb_window_t window = xcb_generate_id(c);
    // A 1x1 input-only window on the first screen's root serves as the requestor that the answer
    // is addressed to.
    xcb_create_window(c, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // Asks the owner to convert the selection to STRING into a property also named STRING.
    xcb_convert_selection(c, window, atom->atom, XCB_ATOM_STRING, XCB_ATOM_STRING,
                          XCB_CURRENT_TIME);
    xcb_flush(c);
    // Only a hang fails on the clock.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    xcb_selection_notify_event_t notify{};
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < give_up) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The top bit of `response_type` marks an event sent by another client, as a selection
            // answer is, so it is masked off before comparing.
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                notify = *reinterpret_cast<xcb_selection_notify_event_t*>(event);
                answered = true;
            }
            std::free(event);
        }
        // Waits up to 100 ms for new data on the connection before the deadline is checked again.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        if (!answered) poll(&fd, 1, 100);
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(notify.selection, atom->atom);
    EXPECT_EQ(notify.requestor, window);
    // A property of None is how X reports a refused conversion.
    EXPECT_EQ(notify.property, XCB_NONE);
    std::free(atom);
    xcb_disconnect(c);
}

TEST(RunningCopy, AStartWithoutItsBusOrXServerIsAnError) {
    {
        // With a bus socket path that does not exist, the claim fails and its error names the
        // session bus.
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamberlyn-bus");
        auto claimed = shell::claim_running_copy(kSelection, [] {});
        ASSERT_FALSE(claimed);
        EXPECT_NE(claimed.error().find("session bus"), std::string::npos) << claimed.error();
    }
    {
        // With this display number, claim_or_ask must fail and its error names the X display.
        ScopedEnv env("DISPLAY", ":65000");
        auto claimed = shell::claim_or_ask(kSelection, [] {}, 1000);
        ASSERT_FALSE(claimed);
        EXPECT_NE(claimed.error().find("X display"), std::string::npos) << claimed.error();
    }
}

}  // namespace
