// The permission tests and the pane opener against a real X server, session
// bus and accessibility bus. Runs inside tests/e2e/harness.sh, which starts
// them and switches AT-SPI on.
#include <gio/gio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "permission/linux/checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace permission {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Switches AT-SPI on or off the way a desktop's settings do.
void set_a11y_enabled(bool on) {
    // The session bus comes from this process's environment. ASSERT_NE in a void helper only
    // returns from the helper, so the calling test carries on and fails on its own checks.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    // Writes IsEnabled through the standard Properties interface on the launcher's object, with a
    // 5000 ms time-out. The reply carries no data and is only released.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The error is recorded as a non-fatal failure, so the caller's following expectations still
    // run and report.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
}

// The accessibility answer once it settles on `expected`, or the last answer
// after two minutes (far more than a loaded machine needs).
bool a11y_answer_settling_on(bool expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The answer is read once before the loop, so a value that has already settled returns without
    // any sleep.
    bool answer = desktop::accessibility_enabled();
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = desktop::accessibility_enabled();
    }
    return answer;
}

// Under the harness's display and cookie, the check is expected to succeed.
TEST(DesktopPreflight, ReadsTheRootWindowsPixels) {
    EXPECT_TRUE(desktop::screen_capture_preflight());
}

TEST(DesktopPreflight, NoDisplayOrRefusedConnectionIsNo) {
    {
        // A null value unsets DISPLAY for this block only. The last check of the test relies on
        // both variables being back once their ScopedEnv leaves its block.
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_FALSE(desktop::screen_capture_preflight()) << "no display";
    }
    {
        TempDir dir;
        const auto empty = dir.path() / "Xauthority";
        // Creates an empty Xauthority file; it holds no cookie, so the server refuses the
        // connection.
        std::fclose(std::fopen(empty.c_str(), "w"));
        ScopedEnv auth("XAUTHORITY", empty.c_str());
        EXPECT_FALSE(desktop::screen_capture_preflight()) << "no cookie for the display";
    }
    EXPECT_TRUE(desktop::screen_capture_preflight());
}

// The test ends by switching AT-SPI back on, so the tests after it find it in the state the
// harness left.
TEST(DesktopAccessibility, FollowsTheAtSpiSwitch) {
    EXPECT_TRUE(desktop::accessibility_enabled());
    set_a11y_enabled(false);
    // The switch is written on the bus and the answer may lag behind it, hence the polling helper
    // rather than a single read.
    EXPECT_FALSE(a11y_answer_settling_on(false));
    set_a11y_enabled(true);
    EXPECT_TRUE(a11y_answer_settling_on(true));
}

TEST(DesktopAccessibility, TheProgramTurnsItOn) {
    set_a11y_enabled(false);
    ASSERT_FALSE(a11y_answer_settling_on(false));
    // Turning it on from the off state must show at once: it is checked with one plain read, not
    // by polling.
    auto on = desktop::enable_accessibility();
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(desktop::accessibility_enabled()) << "on at once, for the guide's first test";

    // With neither the bus address nor the runtime folder set, there is no way to find a session
    // bus, and the error text must match exactly.
    ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", nullptr);
    on = desktop::enable_accessibility();
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), "Could not turn on accessibility support: no session bus");
}

TEST(DesktopAccessibility, FindsTheSessionBusThroughTheRuntimeFolder) {
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string prefix = "unix:path=";
    // rfind at position 0 is a starts-with test, so only unix:path addresses get through.
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    // Cuts the socket path out of the address. For "unix:path=/tmp/x,guid=ab" the prefix is 10
    // characters and the comma is at 16, so substr(10, 6) gives "/tmp/x". With no comma, find
    // gives npos and the rest of the string is taken.
    const std::string socket = address.substr(prefix.size(), address.find(',') - prefix.size());

    TempDir runtime;
    ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    // The runtime folder is empty and the address is unset, so nothing is reachable.
    EXPECT_FALSE(desktop::accessibility_enabled()) << "no session bus at all";

    // A link named "bus" in the runtime folder, pointing at the real socket, is what the lookup
    // must find to answer yes.
    std::filesystem::create_symlink(socket, runtime.path() / "bus");
    EXPECT_TRUE(desktop::accessibility_enabled()) << "the per-user bus socket";
}

// A socket that takes connections and never says a word: a bus that is stuck.
class SilentSocket {
public:
    // dir_ is declared first, so the folder exists before this body uses it and outlives the close
    // in the destructor. The socket listens but is never accepted from, so a client's connection
    // completes into the backlog and then waits forever for the bus handshake.
    SilentSocket() {
        const std::string path = (dir_.path() / "bus").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zero-filled and at most size-1 bytes are copied, so sun_path always ends in a
        // terminator.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // ok_ is false if any of socket, bind or listen failed. address_ is set in either case.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 16) == 0;
        address_ = "unix:path=" + path;
    }
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    int fd_ = -1;
    bool ok_ = false;
    std::string address_;
};

// A message bus of the test's own, on which anyone may own any name.
class PrivateBus {
public:
    // The config lets any client own any name and send anywhere. That is what lets FakeA11yService
    // take org.a11y.Bus on this bus.
    PrivateBus() {
        const auto config = dir_.path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                 "Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>\n"
                              << "<listen>unix:path=" << (dir_.path() / "bus").string()
                              << "</listen>\n"
                                 "<policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        // --nofork keeps pid_ the daemon itself, so the destructor's kill reaches it.
        // --print-address=1 writes the address to fd 1, which is the pipe read below.
        const std::string config_arg = "--config-file=" + config.string();
        gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(config_arg.c_str()),
                         const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                         nullptr};
        gint out = -1;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the waitpid in the destructor. A failed
        // spawn leaves pid_ at 0 and address_ empty.
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                               G_SPAWN_DO_NOT_REAP_CHILD),
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr)) {
            return;
        }
        std::string line;
        // Reads one byte at a time up to the newline, so the constructor blocks until the daemon
        // has printed its address. If the daemon dies first, read stops and the line may be empty.
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        address_ = line;
    }
    ~PrivateBus() {
        // Nothing was started, so there is nothing to stop.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus did not start.
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    GPid pid_ = 0;
    std::string address_;
};

// Stands in for the desktop's accessibility service on a bus: the switch
// org.a11y.Status IsEnabled and the accessibility bus's address. A stuck
// service takes calls and answers none until it is dropped.
class FakeA11yService {
public:
    // enabled is what IsEnabled reports, bus_address is what GetAddress returns, and stuck makes
    // every handler block until the service is destroyed.
    struct Options {
        bool enabled = false;
        std::string bus_address;
        bool stuck = false;
    };

    // Blocks until the worker thread has either registered and owned the name or given up. The
    // promise lives on this stack, which is why run sets it exactly once and never touches it
    // again.
    FakeA11yService(const std::string& bus, Options options) : options_(std::move(options)) {
        std::promise<bool> registered;
        auto ready = registered.get_future();
        thread_ = std::thread([this, bus, &registered] { run(bus, registered); });
        ok_ = ready.get();
    }
    // Stalled handlers are released first. Otherwise the worker stays inside a handler, the quit
    // queued below never runs, and join never returns.
    ~FakeA11yService() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
        // Queues the loop's quit on the worker's context, where it runs between dispatches.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool registered() const { return ok_; }
    // Takes the lock because set_property writes this field on the worker thread.
    bool enabled() {
        std::lock_guard lock(mutex_);
        return options_.enabled;
    }
    // Who asked for IsEnabled, in order (the callers' unique bus names).
    std::vector<std::string> askers() {
        std::lock_guard lock(mutex_);
        return askers_;
    }

private:
    // interfaces[0] is org.a11y.Status and interfaces[1] is org.a11y.Bus; the registrations in run
    // rely on this order.
    static constexpr const char* kXml =
        "<node><interface name='org.a11y.Status'>"
        "<property name='IsEnabled' type='b' access='readwrite'/></interface>"
        "<interface name='org.a11y.Bus'><method name='GetAddress'>"
        "<arg type='s' direction='out'/></method></interface></node>";

    void run(const std::string& bus, std::promise<bool>& registered) {
        // Made thread-default before the connection is created, so the connection's calls are
        // dispatched on this thread's loop.
        g_main_context_push_thread_default(context_);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            bus.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        bool ok = conn && node;
        if (ok) {
            // The vtables are static because they must outlive the registrations. Status has only
            // property handlers and Bus only a method handler.
            static const GDBusInterfaceVTable status = {nullptr, get_property, set_property, {}};
            static const GDBusInterfaceVTable address = {call_method, nullptr, nullptr, {}};
            ok = g_dbus_connection_register_object(conn, "/org/a11y/bus", node->interfaces[0],
                                                   &status, this, nullptr, nullptr) > 0 &&
                 g_dbus_connection_register_object(conn, "/org/a11y/bus", node->interfaces[1],
                                                   &address, this, nullptr, nullptr) > 0;
        }
        // Owns org.a11y.Bus only after both objects are registered, so no caller can find the name
        // before it answers.
        if (ok) {
            GVariant* reply = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.a11y.Bus", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            ok = result == 1;  // the primary owner
        }
        // Signalled before the loop runs, so the constructor returns as soon as the outcome is
        // known; on failure the thread skips straight to cleanup.
        registered.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        // Drains sources still pending after the connection closes, before the context stops being
        // this thread's default.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    // Holds a stuck service's thread until the service is dropped.
    void stall() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a release that came before the wait. The
        // mutex is free while waiting, so askers() and enabled() still answer.
        if (options_.stuck) released_cv_.wait(lock, [this] { return released_; });
    }

    static GVariant* get_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar*, GError**, gpointer self) {
        auto* s = static_cast<FakeA11yService*>(self);
        s->stall();
        std::lock_guard lock(s->mutex_);
        // Records the caller's unique name after any stall, so a stuck service records nobody
        // until it is released. A missing sender is stored as "".
        s->askers_.push_back(sender ? sender : "");
        return g_variant_new_boolean(s->options_.enabled);
    }

    static gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* value, GError**, gpointer self) {
        auto* s = static_cast<FakeA11yService*>(self);
        s->stall();
        std::lock_guard lock(s->mutex_);
        // A property write, such as the one enable_accessibility makes, lands here and is visible
        // through enabled().
        s->options_.enabled = g_variant_get_boolean(value);
        return TRUE;
    }

    static void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant*, GDBusMethodInvocation* invocation,
                            gpointer self) {
        auto* s = static_cast<FakeA11yService*>(self);
        s->stall();
        std::lock_guard lock(s->mutex_);
        // GetAddress is the only method declared, so the method name is not checked.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(s)", s->options_.bus_address.c_str()));
    }

    Options options_;
    // Created in member initializers, before the constructor body starts the thread that uses
    // them; the destructor unrefs both after join.
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::vector<std::string> askers_;
};

// The answer of `f` when it comes within `limit`; none when it does not (the
// call is left to finish on its own).
template <class F>
auto within(std::chrono::milliseconds limit, F f) -> std::optional<decltype(f())> {
    // The task is shared with the detached thread, so a call that overruns the limit still has a
    // live task and future to finish into after within returns.
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto answer = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    // std::nullopt means the limit passed without an answer. An answer that came in time, false
    // included, is returned as it is.
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// The accessibility test runs on the main thread with a budget of about a
// second for all of it (two for turning it on). Ten times that only catches
// a call that does not keep to its budget at all (one left to the bus's own
// 25 s time-out, or one without any), never a slow machine.
constexpr auto kQuickly = std::chrono::seconds(20);

TEST(DesktopAccessibility, ABusThatDoesNotAnswerIsNoWithinTheBudget) {
    // Both the silent socket and the private bus must be up, or the checks below would test
    // nothing.
    SilentSocket silent;
    ASSERT_TRUE(silent.ok());
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());

    {
        SCOPED_TRACE("a session bus that does not answer");
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", silent.address());
        // Asked twice: the second question does not wait for the first one's
        // connection any longer than its own budget.
        for (int i = 0; i < 2; ++i) {
            // The optional distinguishes an overrun (nullopt) from a prompt no (false); only the
            // latter passes.
            EXPECT_EQ(within(kQuickly, desktop::accessibility_enabled), std::optional(false));
        }
    }
    {
        SCOPED_TRACE("an accessibility service that does not answer");
        // The service would answer true but never answers at all, so a prompt false can only come
        // from giving up in time. Its destructor at the block's end releases the stalled handler.
        FakeA11yService service(bus.address(), {true, bus.address(), true});
        ASSERT_TRUE(service.registered());
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
        EXPECT_EQ(within(kQuickly, desktop::accessibility_enabled), std::optional(false));
    }
    {
        SCOPED_TRACE("an accessibility bus that does not answer");
        // The service answers promptly that it is enabled but hands out the silent socket. The yes
        // therefore also depends on reaching the accessibility bus.
        FakeA11yService service(bus.address(), {true, silent.address(), false});
        ASSERT_TRUE(service.registered());
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
        EXPECT_EQ(within(kQuickly, desktop::accessibility_enabled), std::optional(false));
    }
}

TEST(DesktopAccessibility, KeepsItsConnectionBetweenQuestions) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The test's own bus stands in for the accessibility bus too.
    FakeA11yService service(bus.address(), {true, bus.address(), false});
    ASSERT_TRUE(service.registered());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Both answers are true because the service is enabled and GetAddress points back at this same
    // bus.
    EXPECT_TRUE(desktop::accessibility_enabled());
    EXPECT_TRUE(desktop::accessibility_enabled());
    const auto askers = service.askers();
    // Exactly two reads of IsEnabled arrived. Equal unique names mean they came over a single
    // connection.
    ASSERT_EQ(askers.size(), 2u);
    EXPECT_EQ(askers[0], askers[1]) << "one connection for both questions";
}

TEST(DesktopAccessibility, TurningOnFailsWhenTheBusDoesNotAnswer) {
    SilentSocket silent;
    ASSERT_TRUE(silent.ok());
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The switch starts off and GetAddress gives the silent socket, so writing the switch works
    // but reaching the accessibility bus does not.
    FakeA11yService service(bus.address(), {false, silent.address(), false});
    ASSERT_TRUE(service.registered());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto on = within(kQuickly, desktop::enable_accessibility);
    // An empty optional would mean the call ran past kQuickly.
    ASSERT_TRUE(on.has_value()) << "no answer in time";
    ASSERT_FALSE(*on);
    EXPECT_EQ(on->error(),
              "Could not turn on accessibility support: the accessibility bus does not answer");
    EXPECT_TRUE(service.enabled()) << "the switch itself was written";
}

TEST(DesktopPlatform, TestsThisProcessOnThisDisplay) {
    // The real platform must name this process and, under the harness, grant both permissions.
    Platform p = desktop::platform();
    EXPECT_EQ(p.own_pid(), ::getpid());
    EXPECT_EQ(permission_status(p), (PermissionStatus{true, true}));
}

// An Xauthority file whose cookie for this display is untrusted: the
// server's SECURITY extension lets its clients list the windows and read
// their titles, but not other clients' pixels.
std::filesystem::path untrusted_cookie(const TempDir& dir) {
    const auto file = dir.path() / "untrusted";
    // Copies the harness's cookie file, then has xauth add an untrusted cookie for $DISPLAY to the
    // copy; the "." selects xauth's default protocol.
    std::filesystem::copy_file(std::getenv("XAUTHORITY"), file);
    const std::string generate =
        "xauth -q -f '" + file.string() + "' generate \"$DISPLAY\" . untrusted timeout 0";
    EXPECT_EQ(std::system(generate.c_str()), 0) << generate;
    return file;
}

// Another program's titled window, open while it lives.
class TitledWindow {
public:
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the waitpid in the destructor.
    explicit TitledWindow(const std::string& title) {
        gchar* argv[] = {const_cast<gchar*>("xmessage"), const_cast<gchar*>("-title"),
                         const_cast<gchar*>(title.c_str()), const_cast<gchar*>("shown"), nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                           nullptr, nullptr, &pid_, nullptr)) {
            ADD_FAILURE() << "cannot start xmessage";
            return;
        }
        // Once it shows, it names its process, as toolkits' windows do.
        const std::string show =
            "w=$(timeout 120 xdotool search --sync --onlyvisible --name '^" + title +
            "$' | head -n 1) && xprop -id \"$w\" -f _NET_WM_PID 32c -set _NET_WM_PID " +
            std::to_string(pid_);
        EXPECT_EQ(std::system(show.c_str()), 0) << show;
    }
    ~TitledWindow() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;

private:
    GPid pid_ = 0;
};

// Screen capture is allowed when the screen can be read, and only then: a
// client on an untrusted cookie still reads another program's title, which
// says nothing about its pixels.
TEST(DesktopPlatform, ScreenCaptureIsTheReadOfTheScreenAlone) {
    // The titled window of another process is the case that grants screen capture through the
    // window list in the platform-independent tests. Here the real platform must still say no once
    // the pixels cannot be read.
    TitledWindow other("Another program");
    TempDir dir;
    const auto untrusted = untrusted_cookie(dir);
    // p is built under the trusted cookie; the later granted call on the same p must see the
    // untrusted cookie set afterwards.
    Platform p = desktop::platform();
    EXPECT_TRUE(granted(p, Permission::ScreenRecording));
    ScopedEnv auth("XAUTHORITY", untrusted.c_str());
    EXPECT_FALSE(desktop::screen_capture_preflight());
    EXPECT_FALSE(granted(p, Permission::ScreenRecording));
}

// Stands in for the desktop's settings program on the session bus: the
// application id and the page action that GNOME Settings offers.
class FakeSettingsApp {
public:
    // Same thread hand-off as FakeA11yService: the constructor waits until run has registered the
    // application or failed.
    FakeSettingsApp() {
        std::promise<bool> registered;
        auto ready = registered.get_future();
        thread_ = std::thread([this, &registered] { run(registered); });
        ok_ = ready.get();
    }
    // Queues the loop's quit on the worker's context, then joins before the context and loop are
    // freed.
    ~FakeSettingsApp() {
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool registered() const { return ok_; }
    std::vector<std::string> pages() {
        std::lock_guard lock(mutex_);
        return pages_;
    }

private:
    void run(std::promise<bool>& registered) {
        g_main_context_push_thread_default(context_);
        // The application id is the name the pane opener reaches on the session bus.
        GApplication* app = g_application_new("org.gnome.Settings", G_APPLICATION_DEFAULT_FLAGS);
        // launch-panel takes a page name and an array of variants, and activations arrive in
        // on_launch_panel on this thread.
        GSimpleAction* action = g_simple_action_new("launch-panel", G_VARIANT_TYPE("(sav)"));
        g_signal_connect(action, "activate", G_CALLBACK(on_launch_panel), this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        // Registering exports the application and its actions on the session bus. It counts only
        // as the primary instance; a remote result means another owner already holds the id.
        const bool ok = g_application_register(app, nullptr, nullptr) &&
                        !g_application_get_is_remote(app);
        registered.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        g_object_unref(action);
        g_object_unref(app);
        // Runs whatever is still pending after the loop stops, before the context is popped.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    static void on_launch_panel(GSimpleAction*, GVariant* parameter, gpointer self) {
        const gchar* page = nullptr;
        GVariant* args = nullptr;
        // "&s" borrows the page string from parameter, while "@av" hands back a new reference,
        // which is why args is unreffed below.
        g_variant_get(parameter, "(&s@av)", &page, &args);
        auto* app = static_cast<FakeSettingsApp*>(self);
        {
            std::lock_guard lock(app->mutex_);
            // Each activation is stored as "<page> with <n> arguments", the form the test compares
            // against.
            app->pages_.push_back(std::string(page) + " with " +
                                  std::to_string(g_variant_n_children(args)) + " arguments");
        }
        g_variant_unref(args);
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<std::string> pages_;
};

TEST(DesktopPanes, AskTheSettingsProgramForItsPages) {
    // p sets only panes; the accessibility request below still reaches the settings page.
    Platform p;
    p.panes = desktop::gnome_settings_panes();

    // Nothing answers for the settings program on this bus.
    auto opened = open_pane(p, Permission::ScreenRecording);
    // Before the fake registers, nothing owns the settings id, and the opener's exit status 1
    // comes back as the error.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "open failed: exit status: 1");

    FakeSettingsApp settings;
    ASSERT_TRUE(settings.registered());
    opened = open_pane(p, Permission::ScreenRecording);
    ASSERT_TRUE(opened) << opened.error();
    opened = open_pane(p, Permission::Accessibility);
    ASSERT_TRUE(opened) << opened.error();
    // Screen recording maps to the "privacy" page and accessibility to "universal-access", each
    // with an empty argument array, in the order asked.
    EXPECT_EQ(settings.pages(), (std::vector<std::string>{"privacy with 0 arguments",
                                                          "universal-access with 0 arguments"}));
}

}  // namespace
}  // namespace permission
