// The permission tests and the pane opener against a real X server, session
// bus and accessibility bus. Runs inside tests/e2e/harness.sh, which starts
// them and switches AT-SPI on.
#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "permission/linux_checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace permission {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Switches AT-SPI on or off the way a desktop's settings do.
void set_a11y_enabled(bool on) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
}

// The accessibility answer once it settles on `expected`, or the last answer
// after five seconds.
bool a11y_answer_settling_on(bool expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answer = desktop::accessibility_enabled();
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = desktop::accessibility_enabled();
    }
    return answer;
}

TEST(DesktopPreflight, ReadsTheRootWindowsPixels) {
    EXPECT_TRUE(desktop::screen_capture_preflight());
}

TEST(DesktopPreflight, NoDisplayOrRefusedConnectionIsNo) {
    {
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_FALSE(desktop::screen_capture_preflight()) << "no display";
    }
    {
        TempDir dir;
        const auto empty = dir.path() / "Xauthority";
        std::fclose(std::fopen(empty.c_str(), "w"));
        ScopedEnv auth("XAUTHORITY", empty.c_str());
        EXPECT_FALSE(desktop::screen_capture_preflight()) << "no cookie for the display";
    }
    EXPECT_TRUE(desktop::screen_capture_preflight());
}

TEST(DesktopAccessibility, FollowsTheAtSpiSwitch) {
    EXPECT_TRUE(desktop::accessibility_enabled());
    set_a11y_enabled(false);
    EXPECT_FALSE(a11y_answer_settling_on(false));
    set_a11y_enabled(true);
    EXPECT_TRUE(a11y_answer_settling_on(true));
}

TEST(DesktopAccessibility, TheProgramTurnsItOn) {
    set_a11y_enabled(false);
    ASSERT_FALSE(a11y_answer_settling_on(false));
    auto on = desktop::enable_accessibility();
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(desktop::accessibility_enabled()) << "on at once, for the guide's first test";

    ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", nullptr);
    on = desktop::enable_accessibility();
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), "Could not turn on accessibility support: no session bus");
}

TEST(DesktopAccessibility, FindsTheSessionBusThroughTheRuntimeFolder) {
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string prefix = "unix:path=";
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    const std::string socket = address.substr(prefix.size(), address.find(',') - prefix.size());

    TempDir runtime;
    ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_FALSE(desktop::accessibility_enabled()) << "no session bus at all";

    std::filesystem::create_symlink(socket, runtime.path() / "bus");
    EXPECT_TRUE(desktop::accessibility_enabled()) << "the per-user bus socket";
}

TEST(DesktopPlatform, TestsThisProcessOnThisDisplay) {
    Platform p = desktop::platform([](std::uint32_t)
                                       -> util::Expected<std::vector<capture::WindowRecord>,
                                                         capture::CaptureError> {
        return util::unexpected(capture::CaptureError{capture::Other{"no list"}});
    });
    EXPECT_EQ(p.own_pid(), ::getpid());
    EXPECT_EQ(permission_status(p), (PermissionStatus{true, true}));
}

// Stands in for the desktop's settings program on the session bus: the
// application id and the page action that GNOME Settings offers.
class FakeSettingsApp {
public:
    FakeSettingsApp() {
        std::promise<bool> registered;
        auto ready = registered.get_future();
        thread_ = std::thread([this, &registered] { run(registered); });
        ok_ = ready.get();
    }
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
        GApplication* app = g_application_new("org.gnome.Settings", G_APPLICATION_DEFAULT_FLAGS);
        GSimpleAction* action = g_simple_action_new("launch-panel", G_VARIANT_TYPE("(sav)"));
        g_signal_connect(action, "activate", G_CALLBACK(on_launch_panel), this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        const bool ok = g_application_register(app, nullptr, nullptr) &&
                        !g_application_get_is_remote(app);
        registered.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        g_object_unref(action);
        g_object_unref(app);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    static void on_launch_panel(GSimpleAction*, GVariant* parameter, gpointer self) {
        const gchar* page = nullptr;
        GVariant* args = nullptr;
        g_variant_get(parameter, "(&s@av)", &page, &args);
        auto* app = static_cast<FakeSettingsApp*>(self);
        {
            std::lock_guard lock(app->mutex_);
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
    Platform p;
    p.panes = desktop::gnome_settings_panes();

    // Nothing answers for the settings program on this bus.
    auto opened = open_pane(p, Permission::ScreenRecording);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "open failed: exit status: 1");

    FakeSettingsApp settings;
    ASSERT_TRUE(settings.registered());
    opened = open_pane(p, Permission::ScreenRecording);
    ASSERT_TRUE(opened) << opened.error();
    opened = open_pane(p, Permission::Accessibility);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(settings.pages(), (std::vector<std::string>{"privacy with 0 arguments",
                                                          "universal-access with 0 arguments"}));
}

}  // namespace
}  // namespace permission
