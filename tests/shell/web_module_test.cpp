// The program's shell without the web engine linked in: windows load the
// engine module with the first one, against a real X server and session bus
// (tests/e2e/harness.sh). TAMBERLYN_WEB_MODULE is the built module.
#include <gio/gio.h>
#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/main_loop.h"
#include "shell/gtk_shell.h"

namespace {

using test_support::wait_for;

using namespace std::chrono_literals;

constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><script type=module src=/ping.js></script>";
constexpr const char* kPing = "window.__TAMBERLYN__.invoke('ping', {});";

// The processes this one started whose name begins with "WebKit".
int web_processes() {
    namespace fs = std::filesystem;
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (int pid; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name.rfind("WebKit", 0) == 0) ++n;
        }
    }
    return n;
}

bool engine_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libwebkit2gtk") != std::string::npos) return true;
    }
    return false;
}

class WebModule : public ::testing::Test {
protected:
    std::unique_ptr<shell::GtkShell> shell;
    std::vector<std::string> pings;  // the windows that called

    void make_shell(shell::Options options) {
        auto pages = [](std::string_view path) -> std::optional<std::string> {
            if (path == "/page.html") return kPage;
            if (path == "/ping.js") return kPing;
            return std::nullopt;
        };
        auto access = [](std::string_view, std::string_view, bool own) { return own; };
        auto made = shell::GtkShell::create(pages, access, std::move(options));
        ASSERT_TRUE(made) << made.error();
        shell = std::move(*made);
        shell->set_command_handler([this](const app::Call& c, app::Respond respond) {
            if (c.command == "ping") pings.push_back(c.window);
            respond(app::Answer::json("null"));
        });
    }

    static app::WindowSpec spec(const std::string& label) {
        app::WindowSpec s;
        s.label = label;
        s.page = "page.html";
        s.title = label;
        s.width = 300;
        s.height = 200;
        return s;
    }

    void TearDown() override {
        shell.reset();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
};

TEST_F(WebModule, WithoutItNoWindowOpensAndNothingIsLeft) {
    shell::Options options;
    options.web_module = "/nonexistent/libexec/tamberlyn-web.so";
    make_shell(options);
    auto opened = shell->open_window(spec("settings"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().rfind("the web engine could not be loaded: ", 0), 0u)
        << opened.error();
    EXPECT_FALSE(shell->has_window("settings"));
    EXPECT_TRUE(shell->window_labels().empty());
    EXPECT_EQ(web_processes(), 0);
}

// The engine comes with the first window; WebKit's processes end once the
// last window has been gone for the release delay, and the next window
// brings them back.
TEST_F(WebModule, LoadsWithTheFirstWindowAndLetsWebKitGoAfterTheLast) {
    shell::Options options;
    options.web_module = TAMBERLYN_WEB_MODULE;
    options.web_release_delay = 1;
    make_shell(options);
    EXPECT_EQ(web_processes(), 0);

    ASSERT_TRUE(shell->open_window(spec("first")));
    ASSERT_TRUE(wait_for([&] { return pings.size() == 1; })) << "no call from the first page";
    EXPECT_EQ(pings[0], "first");
    EXPECT_EQ(shell->page_uri("first"), "tamberlyn://app/page.html");
    EXPECT_GT(web_processes(), 0);

    ASSERT_TRUE(shell->close_window("first"));
    EXPECT_TRUE(wait_for([] { return web_processes() == 0; }))
        << web_processes() << " web processes left after the last window";

    ASSERT_TRUE(shell->open_window(spec("second")));
    ASSERT_TRUE(wait_for([&] { return pings.size() == 2; })) << "no call from the next page";
    EXPECT_EQ(pings[1], "second");
}

// A panel asks the menu before it shows it; the engine starts loading then,
// with no window asked for. Runs in a process of its own (nothing mapped yet).
TEST_F(WebModule, OpeningTheTrayMenuStartsLoadingTheEngine) {
    shell::Options options;
    options.web_module = TAMBERLYN_WEB_MODULE;
    make_shell(options);
    ASSERT_TRUE(shell->build_tray(std::string("\xff\xff\xff\xff", 4), 1, 1, "test",
                                  {{"settings", "Settings", app::MenuItem::Kind::Plain}},
                                  [](const std::string&) {}));
    ASSERT_FALSE(engine_mapped());

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // Asked of this very process, so the call is answered by its main loop;
    // asked again until the indicator has put its menu on the bus.
    std::string answer;
    auto ask = [&] {
        answer.clear();
        g_dbus_connection_call(
            bus, g_dbus_connection_get_unique_name(bus),
            (shell->tray_object_path() + "/Menu").c_str(), "com.canonical.dbusmenu", "AboutToShow",
            g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                *static_cast<std::string*>(data) = reply ? "answered" : error->message;
                if (reply) g_variant_unref(reply);
                g_clear_error(&error);
            },
            &answer);
        return wait_for([&] { return !answer.empty(); }) && answer == "answered";
    };
    ASSERT_TRUE(wait_for(ask)) << answer;
    EXPECT_TRUE(wait_for(engine_mapped)) << "the engine was not loaded when the menu opened";
    EXPECT_TRUE(shell->window_labels().empty());
    g_object_unref(bus);
}

}  // namespace
