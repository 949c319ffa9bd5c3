// The program's shell without the web engine linked in: windows load the
// engine module with the first one, against a real X server and session bus
// (tests/e2e/harness.sh). TAMBERLYN_WEB_MODULE is the built module.
#include <gio/gio.h>
#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/main_loop.h"
#include "shell/gtk_shell.h"

namespace {

using test_support::wait_for;

using namespace std::chrono_literals;

constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><script type=module src=/ping.js></script>";
constexpr const char* kPing = "window.__TAMBERLYN__.invoke('ping', {});";

// The processes this one started whose name begins with `prefix` (the
// kernel keeps 15 characters of a name: "WebKitWebProc" for its web
// processes).
std::vector<int> children_named(std::string_view prefix) {
    namespace fs = std::filesystem;
    std::vector<int> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (int pid; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name.starts_with(prefix)) pids.push_back(pid);
        }
    }
    return pids;
}

// WebKit's processes, the network process included.
int web_processes() { return static_cast<int>(children_named("WebKit").size()); }

// The web processes alone.
std::vector<int> web_process_pids() { return children_named("WebKitWebProc"); }

// The process runs (it is neither gone nor a zombie waiting to be reaped).
bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The one web process serving the windows, once there is exactly one.
int the_web_process() {
    int pid = 0;
    wait_for([&] {
        auto pids = web_process_pids();
        pid = pids.size() == 1 ? pids[0] : 0;
        return pid != 0;
    });
    return pid;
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
    std::vector<int> stopped;        // processes a test stopped

    long pings_from(const std::string& label) const {
        return std::count(pings.begin(), pings.end(), label);
    }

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
        for (int pid : stopped) ::kill(pid, SIGKILL);
        shell.reset();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        // WebKit's processes end a moment after their context; the next
        // test counts only its own.
        wait_for([] { return web_processes() == 0; });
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

// While a capture is under way the shell keeps the web process it started
// at the key press, also with no window open for longer than the release
// delay: the capture's windows follow with gaps of seconds, and each of them
// would otherwise wait for a new process.
TEST_F(WebModule, AKeptWebProcessStaysUntilLetGo) {
    shell::Options options;
    options.web_module = TAMBERLYN_WEB_MODULE;
    options.web_release_delay = 1;
    make_shell(options);
    shell->keep_web_warm(true);
    const int warmed = the_web_process();
    ASSERT_NE(warmed, 0) << "no web process was started";
    EXPECT_FALSE(wait_for([&] { return !running(warmed); }, 3s)) << "let go while kept";

    ASSERT_TRUE(shell->open_window(spec("overlay-0")));
    ASSERT_TRUE(wait_for([&] { return pings_from("overlay-0") == 1; }));
    EXPECT_EQ(web_process_pids(), std::vector<int>{warmed}) << "the window started another";
    ASSERT_TRUE(shell->close_window("overlay-0"));
    EXPECT_FALSE(wait_for([&] { return !running(warmed); }, 3s))
        << "let go between the capture's windows";

    shell->keep_web_warm(false);
    EXPECT_TRUE(wait_for([] { return web_processes() == 0; }))
        << web_processes() << " web processes left once let go";
}

// The windows' pages share one web process. When it is killed, WebKit tells
// the views, and every window's page is loaded again in one fresh process.
TEST_F(WebModule, AKilledWebProcessIsReplacedAndEveryWindowLoadsAgain) {
    shell::Options options;
    options.web_module = TAMBERLYN_WEB_MODULE;
    make_shell(options);
    ASSERT_TRUE(shell->open_window(spec("preview")));
    app::WindowSpec hidden = spec("renderer-0");
    hidden.kind = app::WindowSpec::Kind::Hidden;
    ASSERT_TRUE(shell->open_window(hidden));
    ASSERT_TRUE(wait_for([&] { return pings_from("preview") == 1 && pings_from("renderer-0") == 1; }));
    const int first = the_web_process();
    ASSERT_NE(first, 0);

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(wait_for([&] { return pings_from("preview") == 2 && pings_from("renderer-0") == 2; }))
        << "the windows' pages were not loaded again";
    const int fresh = the_web_process();
    EXPECT_NE(fresh, 0);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(shell->page_uri("preview"), "tamberlyn://app/page.html");

    // A window opened now joins the fresh process.
    ASSERT_TRUE(shell->open_window(spec("settings")));
    ASSERT_TRUE(wait_for([&] { return pings_from("settings") == 1; }));
    EXPECT_EQ(web_process_pids(), std::vector<int>{fresh});
}

// A web process may end, or stop answering, without WebKit telling the views.
// A page that has not loaded in time is taken for dead: its process is ended
// and every window whose page ran there is loaded again in a fresh one. A
// stopped process stands in for it here.
TEST_F(WebModule, APageThatDoesNotLoadInTimeGetsAFreshProcess) {
    shell::Options options;
    options.web_module = TAMBERLYN_WEB_MODULE;
    options.page_load_wait = 3s;
    make_shell(options);
    ASSERT_TRUE(shell->open_window(spec("preview")));
    ASSERT_TRUE(wait_for([&] { return pings_from("preview") == 1; }));
    const int silent = the_web_process();
    ASSERT_NE(silent, 0);
    ASSERT_EQ(::kill(silent, SIGSTOP), 0);
    stopped.push_back(silent);

    ASSERT_TRUE(shell->open_window(spec("renderer-0")));
    EXPECT_TRUE(wait_for([&] { return pings_from("renderer-0") == 1; }))
        << "the page was never loaded in another process";
    EXPECT_TRUE(wait_for([&] { return pings_from("preview") >= 2; }))
        << "the other window of the stopped process was not loaded again";
    EXPECT_TRUE(wait_for([&] { return !running(silent); })) << "the stopped process was left";
    EXPECT_EQ(web_process_pids().size(), 1u);
}

// The program asks for a page to be loaded again when it did not answer (the
// footer renderer): its process is ended and its windows load in a fresh one.
TEST_F(WebModule, APageRestartedByTheProgramLoadsInAFreshProcess) {
    shell::Options options;
    options.web_module = TAMBERLYN_WEB_MODULE;
    make_shell(options);
    EXPECT_FALSE(shell->restart_page("renderer-0"));
    ASSERT_TRUE(shell->open_window(spec("preview")));
    ASSERT_TRUE(shell->open_window(spec("renderer-0")));
    ASSERT_TRUE(wait_for([&] { return pings_from("preview") == 1 && pings_from("renderer-0") == 1; }));
    const int first = the_web_process();
    ASSERT_NE(first, 0);

    ASSERT_TRUE(shell->restart_page("renderer-0"));
    EXPECT_TRUE(wait_for([&] { return pings_from("preview") == 2 && pings_from("renderer-0") == 2; }));
    EXPECT_TRUE(wait_for([&] { return !running(first); })) << "the old process was left";
    const int fresh = the_web_process();
    EXPECT_NE(fresh, 0);
    EXPECT_NE(fresh, first);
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
