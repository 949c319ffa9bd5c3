// The GTK shell against a real X server, window manager and session bus.
// Runs inside tests/e2e/harness.sh (Xvfb, openbox, D-Bus); uses gdbus and
// xdotool as outside programs would.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/main_loop.h"
#include "pages.h"
#include "shell/gtk_shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool

namespace {

using test_support::wait_for;

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = app::WindowSpec::Kind;

// Lets pending main-loop work run for a while (only where nothing can be
// waited for: to show that something does not happen).
void settle(std::chrono::milliseconds span) {
    // The predicate only turns true once span has passed. The ceiling of span plus one second
    // keeps wait_for from giving up first, so the whole span is spent serving the main loop.
    const auto end = std::chrono::steady_clock::now() + span;
    wait_for([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

// A status of -1 means the tool never exited normally: it failed to start, was ended by a signal,
// or its output could not be collected.
struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs an outside program while the main loop keeps serving this process.
ToolResult run_tool(const std::vector<std::string>& argv) {
    // g_subprocess_newv needs an argument array ending in a null pointer. The pointers borrow from
    // argv, which outlives the call.
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(
        args.data(),
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    ToolResult result;
    // When the tool cannot be started, status stays -1 and err carries GLib's message, so callers
    // print it through their usual failure output.
    if (!process) {
        result.err = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return result;
    }
    // The callback records its result here. wait_for keeps running the main loop, which both
    // delivers this callback and keeps answering requests the tool makes back to this process,
    // such as D-Bus calls from gdbus.
    struct Done {
        bool finished = false;
        GAsyncResult* res = nullptr;
    } done;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            auto* d = static_cast<Done*>(data);
            // Taking a reference keeps the async result alive after the callback returns, so it
            // can be finished below. The reference is dropped at the end of the function.
            d->res = G_ASYNC_RESULT(g_object_ref(res));
            d->finished = true;
        },
        &done);
    // A tool that outlasts wait_for's default ceiling is killed and then gets five more seconds to
    // report.
    if (!wait_for([&] { return done.finished; })) {
        g_subprocess_force_exit(process);
        wait_for([&] { return done.finished; }, 5s);
    }
    char* out = nullptr;
    char* err = nullptr;
    // The exit code is read only after the output has been collected. A tool ended by a signal
    // keeps status -1 even though its output is kept.
    if (done.res &&
        g_subprocess_communicate_utf8_finish(process, done.res, &out, &err, &error)) {
        result.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    }
    g_clear_error(&error);
    if (out) result.out = out;
    if (err) result.err = err;
    g_free(out);
    g_free(err);
    if (done.res) g_object_unref(done.res);
    g_object_unref(process);
    return result;
}

// Encodes a solid w by h image with alpha as PNG. Tests compare the size the page decodes, for
// example "3x2" for png_of_size(3, 2).
std::string png_of_size(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// Each test gets a fresh GtkShell whose page store, access check and command handler log into the
// vectors below. Scenario pages send their results as JSON through the "report" command, and tests
// wait on the main loop until the expected report appears, then read the logs.
class Desktop : public ::testing::Test {
protected:
    // One question put to the access check: the command, the label of the asking window, and
    // whether the call came from one of the program's own pages.
    struct Check {
        std::string command;
        std::string label;
        bool own;
    };

    std::unique_ptr<shell::GtkShell> shell;
    std::vector<json> reports;
    // Tests that expect refusals check this list is empty, which shows nothing got past the shell
    // to the handler.
    std::vector<app::Call> calls;  // every call but "report"
    std::vector<Check> checks;
    // Paths the page store was asked for, without the query part.
    std::vector<std::string> lookups;
    // Labels whose on_destroyed callback ran, in the order they ran.
    std::vector<std::string> closed;

    void SetUp() override { make_shell({}); }
    // The shell goes first. Draining the pending main-loop work afterwards runs the callbacks its
    // destruction queued before the next test builds a new shell.
    void TearDown() override {
        shell.reset();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    // Any old shell is destroyed before the new one is made, so two shells never coexist.
    // ASSERT_TRUE returns from this void function, so a failed create leaves shell empty and the
    // test stops at its first use.
    void make_shell(shell::Options options) {
        shell.reset();
        // Only these five paths exist in the store. Any other path, including an empty one, has no
        // page.
        auto pages = [this](std::string_view path) -> std::optional<std::string> {
            lookups.emplace_back(path);
            if (path == "/scenario.html") return shell_test::kScenarioHtml;
            if (path == "/scenario.js") return shell_test::kScenarioJs;
            if (path == "/first.js") return shell_test::kFirstJs;
            if (path == "/helper.js") return shell_test::kHelperJs;
            if (path == "/frame.js") return shell_test::kFrameJs;
            return std::nullopt;
        };
        // Every own page may report; "stranger" may do nothing else.
        auto access = [this](std::string_view command, std::string_view label, bool own) {
            checks.push_back({std::string(command), std::string(label), own});
            // A page that is not one of the program's own gets nothing, not even "report". An own
            // page may always report. Any other command is allowed unless the window is labelled
            // "stranger", so "echo" from "caller" passes while "echo" from "stranger" does not.
            if (!own) return false;
            if (command == "report") return true;
            return label != "stranger";
        };
        auto made = shell::GtkShell::create(pages, access, std::move(options));
        ASSERT_TRUE(made) << made.error();
        shell = std::move(*made);
        // The handler captures this fixture, so it must not outlive it. TearDown destroys the
        // shell, and with it the handler, first.
        shell->set_command_handler([this](const app::Call& c, app::Respond r) { handle(c, std::move(r)); });
    }

    // Dispatches by command name. "report" is stored with the window label added and is not logged
    // in calls. Every other command is logged and then answered as JSON text, raw bytes or an
    // error, later from a worker, or not at all, depending on its name.
    void handle(const app::Call& c, app::Respond respond) {
        if (c.command == "report") {
            // The window label is added to the body so tests can tell which window's page sent a
            // report.
            json body = json::parse(c.body);
            body["window"] = c.window;
            reports.push_back(body);
            respond(app::Answer::json("null"));
            return;
        }
        calls.push_back(c);
        if (c.command == "echo") {
            respond(app::Answer::json(c.body));
        } else if (c.command == "echo_raw") {
            respond(app::Answer::bytes(c.body));
        } else if (c.command == "fail") {
            respond(app::Answer::error("it broke: ü"));
        } else if (c.command == "later") {
            // The responder is copied into the worker and answered off the main thread after 100
            // ms. The second answer must have no effect: the roundtrip test expects the page to
            // see "late".
            shell->spawn([respond] {
                std::this_thread::sleep_for(100ms);
                respond(app::Answer::json("\"late\""));
                respond(app::Answer::json("\"twice\""));
            });
        } else if (c.command == "drop") {
            // never answered
        } else if (c.command == "size") {
            // Answers with the body's length in bytes, which the body-limit test compares against
            // 1048576.
            respond(app::Answer::json(std::to_string(c.body.size())));
        } else {
            respond(app::Answer::error("Command " + c.command + " not found"));
        }
    }

    // Returns the first matching report in arrival order. The pointer points into reports and is
    // invalid once reports grows or is cleared, so callers use it at once.
    const json* report_where(const std::function<bool(const json&)>& match) const {
        for (const json& r : reports) {
            if (match(r)) return &r;
        }
        return nullptr;
    }

    const json* report_of(const std::string& scenario) const {
        return report_where([&](const json& r) { return r.value("scenario", "") == scenario; });
    }

    // Every window here loads scenario.html with the scenario in the query, at 400 by 300.
    // on_destroyed records the label, which the closing tests compare with closed.
    app::WindowSpec spec(const std::string& label, const std::string& scenario,
                         Kind kind = Kind::Normal) {
        app::WindowSpec s;
        s.label = label;
        s.page = "scenario.html?name=" + scenario;
        s.title = label;
        s.kind = kind;
        s.width = 400;
        s.height = 300;
        s.on_destroyed = [this, label] { closed.push_back(label); };
        return s;
    }

    // Opens a window on a scenario and returns what its page reported.
    json run_scenario(const app::WindowSpec& s, const std::string& scenario) {
        // opened.error() is read only when opening failed.
        auto opened = shell->open_window(s);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        bool got = wait_for([&] { return report_of(scenario) != nullptr; });
        EXPECT_TRUE(got) << "no report from " << scenario;
        // On a timeout the result is an empty json, so the caller's field checks fail instead of
        // crashing.
        if (!got) return json();
        json r = *report_of(scenario);
        // A report carrying "crashed" fails the test even when the other fields look right.
        EXPECT_FALSE(r.contains("crashed")) << r.dump();
        return r;
    }
};

// The roundtrip scenario exercises every handler command from one page. Its report holds what each
// call resolved or was rejected with.
TEST_F(Desktop, CallsCarryJsonAndRawBytesBothWays) {
    app::WindowSpec s = spec("caller", "roundtrip");
    s.init_script = "window.initValue = 42;";
    json r = run_scenario(s, "roundtrip");

    // The bridge object must already exist when the page's first script runs, and init_script must
    // have run before it, which sets initValue to 42.
    EXPECT_EQ(r["bridgeAtFirstScript"], "object") << r.dump();
    EXPECT_EQ(r["init"], 42);
    EXPECT_EQ(r["module"], "module loaded");
    // The echoed text mixes characters outside ASCII, quotes, a backslash and "</script>". That
    // tests escaping in both directions, and the parsed object must come back equal.
    EXPECT_EQ(r["echo"], json::parse(R"({"a":1,"s":"ü€😀 \"q\" \\ </script>","n":null,"list":[true,2.5]})"));
    EXPECT_EQ(r["noArgs"], json::object());
    EXPECT_TRUE(r["rawIsBuffer"].get<bool>());
    json all = json::array();
    // Raw bytes 0 to 255 must come back as the same 256 values, in order.
    for (int i = 0; i < 256; ++i) all.push_back(i);
    EXPECT_EQ(r["raw"], all);
    EXPECT_EQ(r["fromBuffer"], json::parse("[1,2,3]"));
    EXPECT_EQ(r["failed"], json::parse(R"({"rejected":"it broke: ü"})"));
    EXPECT_EQ(r["later"], "late");
    EXPECT_EQ(r["dropped"], json::parse(R"({"rejected":"the command gave no answer"})"));
    EXPECT_EQ(r["src"], "shot://localhost/frozen-0");

    // What the handler saw: the window's label, JSON text or the raw bytes.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].window, "caller");
    EXPECT_EQ(calls[0].command, "echo_raw");
    EXPECT_TRUE(calls[0].raw);
    EXPECT_EQ(calls[0].body.size(), 256u);
    EXPECT_EQ(static_cast<unsigned char>(calls[0].body[255]), 255);
    auto echo = std::find_if(calls.begin(), calls.end(), [](const app::Call& c) { return c.command == "echo"; });
    ASSERT_NE(echo, calls.end());
    EXPECT_FALSE(echo->raw);
    EXPECT_EQ(json::parse(echo->body)["a"], 1);

    // The page store is asked by path; the query plays no part.
    EXPECT_NE(std::find(lookups.begin(), lookups.end(), "/scenario.html"), lookups.end());
    // No lookup may contain '?', since the store is asked by path only.
    for (const auto& l : lookups) EXPECT_EQ(l.find('?'), std::string::npos) << l;
    // Every call passed the access check as the window's own page.
    ASSERT_FALSE(checks.empty());
    // The test shell's access check counts as a "check" for every command including "report", so
    // every entry must name "caller" as an own page.
    for (const Check& c : checks) {
        EXPECT_EQ(c.label, "caller");
        EXPECT_TRUE(c.own) << c.command;
    }
}

// The handler answers only "/frozen-0" with the image and every other path with a bare 404.
TEST_F(Desktop, ImagesComeFromTheImageHandler) {
    std::vector<std::string> asked;
    const std::string png = png_of_size(3, 2);
    shell->set_image_handler([&](const std::string& path) {
        asked.push_back(path);
        if (path == "/frozen-0") return app::SchemeReply{200, "image/png", png};
        return app::SchemeReply{404, "", ""};
    });
    json r = run_scenario(spec("overlay-0", "images"), "images");
    EXPECT_EQ(r["image"], "3x2");
    EXPECT_EQ(r["missingStatus"], 404);
    // A missing image is the bare status: no type, no body.
    EXPECT_TRUE(r["missingType"].is_null()) << r.dump();
    EXPECT_EQ(r["missingBody"], "");
    // The handler gets the path as the page asked for it: still encoded, with
    // its leading slashes, without the query.
    const std::vector<std::string> expected{"/frozen-0", "/a%20b%2F%C3%BC", "/frozen-1",
                                            "//twice/a%2Fb%C3%BC", ""};
    for (const std::string& path : expected) {
        EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
    }
    // All five distinct expected paths were asked for and the total is five, so each was asked
    // exactly once and no other path was.
    EXPECT_EQ(asked.size(), expected.size());
}

// The policy scenario tries inline scripts, eval, the Function constructor and inline handlers.
// Only the script file from the page store may run. The report lists the three script directives
// the page's policy enforced.
TEST_F(Desktop, PagesRunOnlyScriptsOfThePageStore) {
    json r = run_scenario(spec("caller", "policy"), "policy");
    EXPECT_EQ(r["fileScript"], "object");
    EXPECT_EQ(r["inlineRan"], false);
    EXPECT_EQ(r["evaluated"], "EvalError");
    EXPECT_EQ(r["made"], "EvalError");
    EXPECT_EQ(r["handlerRan"], false);
    // Inline styles still apply.
    EXPECT_EQ(r["width"], "123px");
    EXPECT_EQ(r["height"], "45px");
    EXPECT_EQ(r["violations"], json::parse(R"(["script-src","script-src-attr","script-src-elem"])"))
        << r.dump();
}

// Requests that break the call format must be answered with HTTP statuses: 405 for GET, 400 for a
// missing or bad kind, a missing name or a bad escape. Malformed listen calls are rejected, and an
// empty calls list shows none of them reached handle.
TEST_F(Desktop, MalformedCallsAreAnsweredWithErrorsAndReachNoHandler) {
    json r = run_scenario(spec("caller", "malformed"), "malformed");
    EXPECT_EQ(r["get"]["status"], 405);
    EXPECT_EQ(r["noKind"]["status"], 400);
    EXPECT_EQ(r["badKind"]["status"], 400);
    EXPECT_EQ(r["noName"]["status"], 400);
    EXPECT_EQ(r["badEscape"]["status"], 400);
    EXPECT_TRUE(r["listenRaw"].contains("rejected")) << r.dump();
    EXPECT_TRUE(r["listenNoEvent"].contains("rejected")) << r.dump();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Desktop, BodiesAboveTheLimitAreRefused) {
    shell::Options options;
    // The limit is 1 << 20 = 1048576 bytes. A body of exactly that size is accepted and measured
    // by "size", while one byte more is rejected before the handler, so calls holds exactly one
    // entry.
    options.max_body = 1 << 20;
    make_shell(options);
    json r = run_scenario(spec("caller", "sizes"), "sizes");
    EXPECT_EQ(r["atLimit"], json::parse(R"({"resolved":1048576})"));
    EXPECT_EQ(r["overLimit"], json::parse(R"({"rejected":"the call body is too large"})"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body.size(), 1u << 20);
}

// The window labelled "stranger" is one of the program's own pages, but the access check refuses
// it everything except "report". The page must see the ACL text for each refusal, and the handler
// must see nothing.
TEST_F(Desktop, RefusedCallsFailWithTheAclTextAndRunNothing) {
    json r = run_scenario(spec("stranger", "refused"), "refused");
    EXPECT_EQ(r["echo"], json::parse(R"({"rejected":"Command echo not allowed by ACL"})"));
    EXPECT_EQ(r["raw"], json::parse(R"({"rejected":"Command echo_raw not allowed by ACL"})"));
    EXPECT_EQ(r["listen"], json::parse(R"({"rejected":"Command listen not allowed by ACL"})"));
    EXPECT_TRUE(calls.empty());
    // Each refused command must still have been put to the access check under "stranger" as an own
    // page.
    auto asked = [&](const std::string& command) {
        return std::any_of(checks.begin(), checks.end(), [&](const Check& c) {
            return c.command == command && c.label == "stranger" && c.own;
        });
    };
    EXPECT_TRUE(asked("echo"));
    EXPECT_TRUE(asked("listen"));
}

// A frame of another origin inside the page gets no bridge. Its calls arrive with own set to false
// and are refused before the handler.
TEST_F(Desktop, AFrameWithAnotherOriginIsNotAnOwnPage) {
    json r = run_scenario(spec("caller", "sandboxed"), "sandboxed");
    EXPECT_EQ(r["bridge"], "undefined");
    // With the bridge's headers the engine's CORS check stops the call; a plain
    // POST is sent, and the access check sees a page that is not the program's.
    EXPECT_TRUE(r["cors"].contains("error") || r["cors"]["status"] == 403) << r.dump();
    EXPECT_EQ(r["plain"], "opaque") << r.dump();
    EXPECT_TRUE(std::any_of(checks.begin(), checks.end(), [](const Check& c) {
        return c.command == "echo" && c.label == "caller" && !c.own;
    }));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Desktop, EventsReachThePagesThatListen) {
    run_scenario(spec("caller", "events"), "events");
    // The payload holds text that breaks naive embedding in a script: "</script>", both quote
    // kinds, a backslash-escaped quote and U+2028. Both listeners on the page must receive it
    // parsed back to the same value.
    const std::string payload = R"({"x":"</script>' \" \u2028 ü","n":[1,2]})";
    ASSERT_TRUE(shell->emit("caller", "ping", payload));
    ASSERT_TRUE(wait_for([&] {
        return report_where([](const json& r) { return r.contains("got"); }) &&
               report_where([](const json& r) { return r.contains("second"); });
    }));
    const json& got = (*report_where([](const json& r) { return r.contains("got"); }))["got"];
    EXPECT_EQ(got["event"], "ping");
    EXPECT_EQ(got["payload"], json::parse(payload));
    EXPECT_EQ((*report_where([](const json& r) { return r.contains("second"); }))["second"],
              json::parse(payload));

    // emit succeeds when no page listens to the event. It fails for a body that is not JSON and
    // for a label with no window.
    EXPECT_TRUE(shell->emit("caller", "unheard", "null")) << "no listener is no fault";
    EXPECT_FALSE(shell->emit("caller", "ping", "{not json"));
    EXPECT_FALSE(shell->emit("nobody", "ping", "null"));
}

// The navigate scenario tries to leave the program's pages in several ways: location changes,
// window.open, fetches of file and http addresses, and a frame of a local file. Every attempt must
// leave the window on its page.
TEST_F(Desktop, PagesCannotLeaveTheProgram) {
    json r = run_scenario(spec("caller", "navigate"), "navigate");
    const std::string here = "tamberlyn://app/scenario.html?name=navigate";
    EXPECT_EQ(r["href"], here);
    EXPECT_EQ(shell->page_uri("caller"), here) << "no navigation started";
    EXPECT_EQ(r["open"], true) << "window.open gives no window";
    EXPECT_TRUE(r["fetchFile"].contains("rejected")) << r.dump();
    EXPECT_TRUE(r["fetchHttp"].contains("rejected")) << r.dump();
    EXPECT_NE(r["frame"], "file:///etc/passwd");
    // The page's loads of outside addresses are stopped by its policy.
    const json blocked = r["blocked"];
    // The policy violations the page saw must include both outside http addresses and the file
    // scheme.
    for (const char* uri : {"http://example.invalid/", "http://example.invalid/x.png", "file"}) {
        EXPECT_NE(std::find(blocked.begin(), blocked.end(), uri), blocked.end()) << uri << " " << r.dump();
    }
    // A page of the program is still reachable.
    ASSERT_TRUE(wait_for([&] { return report_of("landed") != nullptr; }));
    EXPECT_EQ((*report_of("landed"))["href"], "tamberlyn://app/scenario.html?name=landed");
    // After the page moved to the "landed" scenario, still one of the program's pages, the window
    // list shows window.open made no extra window.
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"caller"});
}

// A Hidden window still runs its page and serves its calls, but it is never shown. show_window
// refuses it and it gets no X window.
TEST_F(Desktop, AHiddenWindowRunsItsPage) {
    json r = run_scenario(spec("renderer-1", "hidden", Kind::Hidden), "hidden");
    EXPECT_GT(r["pngBytes"].get<int>(), 0);
    EXPECT_EQ(r["echoed"], r["pngBytes"]);
    EXPECT_FALSE(shell->window_visible("renderer-1"));
    EXPECT_FALSE(shell->show_window("renderer-1"));
    EXPECT_EQ(shell->x_window("renderer-1"), 0u) << "never realized on screen";
}

// ---- X11 properties --------------------------------------------------------

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Reads up to 64 items of a format-32 window property; Xlib hands them over as an array of C
// longs. X errors, for example from a window that has gone, are trapped and yield an empty vector,
// as does any format other than 32.
std::vector<unsigned long> x_property(Window w, const char* name, Atom type) {
    Display* d = xdisplay();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    int status = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type,
                                    &actual, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (status == Success && data && format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

// Reports whether the window manager has listed the state atom in the window's _NET_WM_STATE.
bool has_state(Window w, const char* state) {
    Atom atom = XInternAtom(xdisplay(), state, False);
    auto states = x_property(w, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), atom) != states.end();
}

// Returns 0 while the window manager has not set _NET_ACTIVE_WINDOW on the root window.
Window active_window() {
    auto v = x_property(DefaultRootWindow(xdisplay()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : v[0];
}

struct Geometry {
    int x, y;
    unsigned w, h;
};

// XGetGeometry gives the inner size but a position relative to the parent, which may be a
// window-manager frame. XTranslateCoordinates replaces the position with where the window's origin
// lies on the root window.
Geometry geometry(Window w) {
    Display* d = xdisplay();
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    return {x, y, width, height};
}

// The window's bounding shape leaves it an area on screen (or it has none).
bool has_area(Window w) {
    int shaped = 0, clip_shaped = 0;  // Xlib Bools
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned width = 0, height = 0, cw = 0, ch = 0;
    XShapeQueryExtents(xdisplay(), w, &shaped, &x, &y, &width, &height, &clip_shaped, &cx, &cy,
                       &cw, &ch);
    // A window without a bounding shape keeps its whole rectangle, so it counts as having area. A
    // shape reduced to an empty region gives width or height 0, and so no area.
    return !shaped || (width > 0 && height > 0);
}

// A Panel is created hidden and shown with show_panel. It must be kept above other windows, appear
// on every workspace, be left out of taskbar and pager, carry no decorations, refuse the keyboard,
// and sit at the frame it asked for without taking the focus from the normal window.
TEST_F(Desktop, APanelFloatsOnEveryWorkspaceWithoutTakingTheFocus) {
    run_scenario(spec("settings", "idle"), "idle");
    Window normal = shell->x_window("settings");
    ASSERT_NE(normal, 0u);
    ASSERT_TRUE(wait_for([&] { return active_window() == normal; })) << "the normal window has the focus";

    app::WindowSpec p = spec("countdown", "idle", Kind::Panel);
    p.x = 40;
    p.y = 50;
    p.width = 320;
    p.height = 200;
    ASSERT_TRUE(shell->open_window(p));
    EXPECT_FALSE(shell->window_visible("countdown")) << "created hidden";
    // show_panel is refused for a window that is not a Panel.
    EXPECT_FALSE(shell->show_panel("settings", false)) << "not a panel";
    ASSERT_TRUE(shell->show_panel("countdown", false));
    Window panel = 0;
    ASSERT_TRUE(wait_for([&] {
        panel = shell->x_window("countdown");
        return panel && has_state(panel, "_NET_WM_STATE_ABOVE");
    }));
    EXPECT_TRUE(has_state(panel, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has_state(panel, "_NET_WM_STATE_SKIP_PAGER"));
    // Format-32 properties come as longs; 0xFFFFFFFF means every workspace.
    auto desktop = x_property(panel, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_FALSE(desktop.empty());
    // Masking keeps only the low 32 bits, so the check holds however the 32-bit value was widened
    // into the long.
    EXPECT_EQ(desktop[0] & 0xFFFFFFFFul, 0xFFFFFFFFul) << "on every workspace";

    // In the Motif hints, field 0 holds flags, where bit 2 marks the decorations field as set, and
    // field 2 holds the decorations, where 0 means none.
    auto motif = x_property(panel, "_MOTIF_WM_HINTS", XInternAtom(xdisplay(), "_MOTIF_WM_HINTS", False));
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2) << "decorations hint set";
    EXPECT_EQ(motif[2], 0u) << "no decorations";

    XWMHints* hints = XGetWMHints(xdisplay(), panel);
    ASSERT_NE(hints, nullptr);
    // The input hint being present and false tells the window manager never to give this window
    // keyboard focus.
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input) << "never takes keyboard focus";
    XFree(hints);

    // Where it was asked to be, at the size asked for, once the window
    // manager has placed it.
    Geometry g{};
    EXPECT_TRUE(wait_for([&] {
        g = geometry(panel);
        return g.x == 40 && g.y == 50 && g.w == 320u && g.h == 200u;
    })) << g.x << "," << g.y << " " << g.w << "x" << g.h;

    // The panel's page runs and the focus stays where it was.
    ASSERT_TRUE(wait_for([&] {
        return report_where([](const json& r) { return r["window"] == "countdown"; }) != nullptr;
    }));
    // Settling gives a late focus change time to happen before the active window is checked.
    settle(200ms);
    EXPECT_EQ(active_window(), normal);

    ASSERT_TRUE(shell->hide_window("countdown"));
    EXPECT_FALSE(shell->window_visible("countdown"));
}

// A window shows with its page: mapped once the page has loaded, and given
// a visible area once the page's first frame is drawn, when it is told so,
// once. Shown earlier, it showed its empty background first.
TEST_F(Desktop, AWindowShowsOnlyWithItsPageDrawn) {
    int shown = 0;
    app::WindowSpec s = spec("settings", "idle");
    s.on_shown = [&shown] { ++shown; };
    ASSERT_TRUE(shell->open_window(s));
    EXPECT_TRUE(shell->window_visible("settings")) << "on its way";
    // If the X window already exists this early, it must not be viewable yet.
    if (Window early = shell->x_window("settings")) {
        XWindowAttributes a{};
        XGetWindowAttributes(xdisplay(), early, &a);
        EXPECT_NE(a.map_state, IsViewable) << "mapped before its page had loaded";
    }
    ASSERT_TRUE(wait_for([&] { return shown == 1; }));
    EXPECT_NE(report_of("idle"), nullptr) << "the page ran before the window showed";
    Window w = shell->x_window("settings");
    ASSERT_NE(w, 0u);
    // Mapped by the window manager, which a busy machine may let answer the
    // map request after the page's first frame was drawn.
    EXPECT_TRUE(wait_for([&] {
        XWindowAttributes a{};
        XGetWindowAttributes(xdisplay(), w, &a);
        return a.map_state == IsViewable;
    })) << "never mapped";
    // The shape's change reaches the X server with GDK's next flush.
    EXPECT_TRUE(wait_for([&] { return has_area(w); })) << "no visible area";

    ASSERT_TRUE(shell->hide_window("settings"));
    ASSERT_TRUE(shell->show_window("settings"));
    // Hiding and showing again must not call on_shown a second time.
    settle(200ms);
    EXPECT_EQ(shown, 1) << "told once";
}

// A panel drawn out of sight shows with the frame its page reports drawn with
// its images, never with the load's own first frame, which may come before an
// image: whether it is asked to show once it was drawn out of sight or before
// its page had even loaded. The page's load here does not wait for its image,
// which is answered when the test says so.
TEST_F(Desktop, APanelDrawnOutOfSightShowsOnlyWithItsImages) {
    const std::string png = png_of_size(8, 8);
    // Every image request is held: its answer callback is stored and called only when the test
    // decides. In each round exactly one request comes in, and the answer at held[0] releases it.
    std::vector<std::function<void(app::SchemeReply)>> held;
    shell->set_image_handler([&held](const std::string&) {
        app::SchemeReply reply;
        reply.later = [&held](std::function<void(app::SchemeReply)> answer) {
            held.push_back(std::move(answer));
        };
        return reply;
    });
    // The two rounds differ only in when show_panel is called: before the page loads, or after the
    // page has drawn without its image. Different labels keep the rounds' windows apart.
    for (const bool before_load : {true, false}) {
        SCOPED_TRACE(before_load ? "shown before its page had loaded" : "shown once drawn unseen");
        reports.clear();
        held.clear();
        const std::string label = before_load ? "overlay-0" : "overlay-1";
        int shown = 0;
        app::WindowSpec p = spec(label, "frozen", Kind::Panel);
        p.x = 60;
        p.y = 60;
        p.width = 200;
        p.height = 150;
        p.drawn_unseen = true;
        p.on_shown = [&shown] { ++shown; };
        ASSERT_TRUE(shell->open_window(p));
        if (before_load) {
            ASSERT_TRUE(shell->show_panel(label, false));
        }
        // The page has loaded and drawn a frame; its image is still on its way.
        ASSERT_TRUE(wait_for([&] { return report_of("frozen") != nullptr; }));
        // "complete" is false, so the page reported while its image was still pending.
        EXPECT_EQ((*report_of("frozen"))["complete"], false);
        if (!before_load) {
            ASSERT_TRUE(shell->show_panel(label, false));
        }
        // A whole second is left for a wrong early show to happen before the checks.
        settle(1s);
        EXPECT_EQ(shown, 0) << "shown before its image";
        Window w = shell->x_window(label);
        // With no X window yet, the panel is not on screen either.
        EXPECT_TRUE(w == 0 || !has_area(w)) << "on screen before its image";

        ASSERT_EQ(held.size(), 1u);
        held[0](app::SchemeReply{200, "image/png", png});
        EXPECT_TRUE(wait_for([&] { return shown == 1; }));
        EXPECT_TRUE(wait_for([&] {
            w = shell->x_window(label);
            return w != 0 && has_area(w);
        })) << "no visible area";
        ASSERT_TRUE(shell->close_window(label));
    }
    // The handler captures held from this frame, so it is cleared before the test returns.
    shell->set_image_handler(nullptr);
}

// A panel drawn out of sight has no area from the moment the X server maps
// it: mapped with its shape still to come, it showed its empty background and
// took the clicks meant for the window below until GDK's next frame.
TEST_F(Desktop, APanelDrawnOutOfSightHasNoAreaFromItsMap) {
    // An emission hook on "map-event" sees every widget's map. At the first map of overlay-0's X
    // window it records has_area, and later maps are ignored.
    struct Seen {
        const shell::GtkShell* shell;
        std::optional<bool> area;  // at its first map
    };
    Seen seen{shell.get(), std::nullopt};
    const guint signal = g_signal_lookup("map-event", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(g_value_get_object(&params[0])));
            if (!s->area && window && GDK_IS_X11_WINDOW(window) &&
                GDK_WINDOW_XID(window) == s->shell->x_window("overlay-0")) {
                s->area = has_area(GDK_WINDOW_XID(window));
            }
            // Returning TRUE keeps the hook installed. It is removed explicitly once the map has
            // been seen or the wait has timed out, before seen leaves scope.
            return TRUE;
        },
        &seen, nullptr);
    app::WindowSpec p = spec("overlay-0", "frozen", Kind::Panel);
    p.drawn_unseen = true;
    ASSERT_TRUE(shell->open_window(p));
    const bool mapped = wait_for([&] { return seen.area.has_value(); });
    g_signal_remove_emission_hook(signal, hook);
    ASSERT_TRUE(mapped) << "never mapped";
    EXPECT_FALSE(*seen.area) << "on screen while drawn out of sight";
}

// Presses keys with xdotool until `done` (a synthetic key is now and then lost
// on a busy machine); a press that is only slow gets the whole ceiling.
bool press_until(const char* keys, const std::function<bool()>& done) {
    // Two tries get five seconds each, and the third gets wait_for's full default ceiling. So a
    // lost key is sent again, while a slow one is still waited for.
    for (int attempt = 0; attempt < 2; ++attempt) {
        run_tool({"xdotool", "key", keys});
        if (wait_for(done, 5s)) return true;
    }
    run_tool({"xdotool", "key", keys});
    return wait_for(done);
}

// Clicks once and waits for `done`: a click sent again because the first one
// was slow would be counted twice.
bool click_at(int x, int y, const std::function<bool()>& done) {
    // Syncing first pushes this process's pending X requests, such as a changed input shape, to
    // the server before xdotool clicks, so the click meets the current state.
    gdk_display_sync(gdk_display_get_default());
    run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    return wait_for(done);
}

// A panel shown without the keyboard flag must leave the keys with the focused normal window. A
// panel shown with it must become the active window and get the key, while the other panel still
// gets none.
TEST_F(Desktop, OnlyAPanelShownWithTheKeyGetsTheKeyboard) {
    run_scenario(spec("settings", "keys"), "keys");
    Window normal = shell->x_window("settings");
    ASSERT_TRUE(wait_for([&] { return active_window() == normal; }));

    app::WindowSpec p = spec("overlay-1", "keys", Kind::Panel);
    p.x = 500;
    p.y = 100;
    ASSERT_TRUE(shell->open_window(p));
    ASSERT_TRUE(shell->show_panel("overlay-1", false));
    auto key_in = [&](const char* label) {
        return report_where([&](const json& r) { return r["window"] == label && r.contains("key"); });
    };
    ASSERT_TRUE(wait_for([&] { return report_where([](const json& r) { return r["window"] == "overlay-1"; }); }));
    // Escape goes to "settings", which still holds the focus.
    ASSERT_TRUE(press_until("Escape", [&] { return key_in("settings") != nullptr; }));
    EXPECT_EQ(key_in("overlay-1"), nullptr) << "a panel shown without the key gets no key";

    app::WindowSpec k = spec("overlay-0", "keys", Kind::Panel);
    k.x = 100;
    k.y = 100;
    ASSERT_TRUE(shell->open_window(k));
    ASSERT_TRUE(shell->show_panel("overlay-0", true));
    ASSERT_TRUE(wait_for([&] { return report_where([](const json& r) { return r["window"] == "overlay-0"; }); }));
    ASSERT_TRUE(press_until("Escape", [&] { return key_in("overlay-0") != nullptr; }));
    EXPECT_EQ((*key_in("overlay-0"))["key"], "Escape");
    Window panel = shell->x_window("overlay-0");
    EXPECT_EQ(active_window(), panel);
    EXPECT_EQ(key_in("overlay-1"), nullptr);
}

TEST_F(Desktop, APanelThatIgnoresTheMouseLetsClicksThrough) {
    // "settings" spans 100 to 500 by 100 to 400 and the panel spans 150 to 270 on both axes. So
    // the points (200,200), (210,210) and (220,220) lie on both, and whichever window takes the
    // click shows who got it.
    app::WindowSpec below = spec("settings", "clicks");
    below.x = 100;
    below.y = 100;
    run_scenario(below, "clicks");
    app::WindowSpec p = spec("countdown", "clicks", Kind::Panel);
    p.x = 150;
    p.y = 150;
    p.width = 120;
    p.height = 120;
    // Until its page's first frame the panel has no area, and clicks pass it.
    int shown = 0;
    p.on_shown = [&shown] { ++shown; };
    ASSERT_TRUE(shell->open_window(p));
    ASSERT_TRUE(shell->show_panel("countdown", false));
    ASSERT_TRUE(wait_for([&] { return report_where([](const json& r) { return r["window"] == "countdown"; }); }));
    Window panel = shell->x_window("countdown");
    // The clicks are aimed only once the window manager has put the panel at 150,150 and the panel
    // has a visible area.
    ASSERT_TRUE(wait_for([&] { return geometry(panel).x == 150 && geometry(panel).y == 150; }));
    ASSERT_TRUE(wait_for([&] { return shown == 1 && has_area(panel); }));

    auto clicks = [&](const char* label) {
        return std::count_if(reports.begin(), reports.end(), [&](const json& r) {
            return r["window"] == label && r.contains("click");
        });
    };
    // With the mouse taken, the panel gets the click and "settings" below gets none.
    ASSERT_TRUE(click_at(200, 200, [&] { return clicks("countdown") == 1; }));
    EXPECT_EQ(clicks("settings"), 0);

    // While ignoring the mouse, the panel stays visible but passes the click to "settings".
    // Switching back makes the panel take clicks again.
    ASSERT_TRUE(shell->set_ignores_mouse("countdown", true));
    ASSERT_TRUE(click_at(210, 210, [&] { return clicks("settings") == 1; }));
    EXPECT_EQ(clicks("countdown"), 1);
    EXPECT_TRUE(shell->window_visible("countdown"));

    ASSERT_TRUE(shell->set_ignores_mouse("countdown", false));
    ASSERT_TRUE(click_at(220, 220, [&] { return clicks("countdown") == 2; }));
    EXPECT_EQ(clicks("settings"), 1);
    // An unknown label is refused.
    EXPECT_FALSE(shell->set_ignores_mouse("nobody", true));
}

// ---- displays --------------------------------------------------------------
// The harness's monitors are 1920 x 1080 pixels each, side by side; GDK_SCALE
// may make GDK count them in points of 2 pixels.

double gdk_scale() {
    // An unset GDK_SCALE counts as 1. A value of 2 makes GDK count in points of 2 pixels.
    const char* v = std::getenv("GDK_SCALE");
    return v ? std::atof(v) : 1;
}

int monitor_count() {
    // An unset variable means one monitor.
    const char* v = std::getenv("TAMBERLYN_E2E_MONITORS");
    return v ? std::atoi(v) : 1;
}

TEST_F(Desktop, DisplaysAndThePointerAreInGlobalPixels) {
    // Display areas are in pixels whatever the scale: the left monitor is 0,0 at 1920 by 1080 and
    // the right one starts at x 1920. The scale is part of each area, so it must match too.
    const double scale = gdk_scale();
    const app::DisplayArea left{0, 0, 1920, 1080, scale};
    const app::DisplayArea right{1920, 0, 1920, 1080, scale};
    const bool two = monitor_count() == 2;
    EXPECT_EQ(shell->primary_display(), std::optional(left));

    struct Case {
        app::PixelPoint point;
        std::optional<app::DisplayArea> display;
    };
    // (1919.5, 1079.5) is still inside the left monitor and 1920 is the first column of the right
    // one. x 3840, x -1 and y 1080 lie outside every monitor, and with one monitor the right-hand
    // points also have no display.
    const Case cases[] = {
        {{0, 0}, left},
        {{1919.5, 1079.5}, left},
        {{1920, 0}, two ? std::optional(right) : std::nullopt},
        {{3839, 1079}, two ? std::optional(right) : std::nullopt},
        {{3840, 0}, std::nullopt},
        {{-1, 10}, std::nullopt},
        {{10, 1080}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell->display_at(c.point), c.display) << c.point.x << "," << c.point.y;
    }

    // Whole-number points are chosen because xdotool moves by whole pixels, so the reported
    // pointer position can equal them exactly.
    const app::PixelPoint at = two ? app::PixelPoint{2501, 301} : app::PixelPoint{1501, 701};
    run_tool({"xdotool", "mousemove", std::to_string(int(at.x)), std::to_string(int(at.y))});
    ASSERT_TRUE(wait_for([&] { return shell->pointer_position() == std::optional(at); }))
        << (shell->pointer_position() ? shell->pointer_position()->x : -1);
    EXPECT_EQ(shell->display_at(at), two ? right : left);
}

TEST_F(Desktop, APanelOfADisplaysSizeCoversExactlyThatDisplay) {
    std::vector<app::DisplayArea> displays{*shell->primary_display()};
    if (monitor_count() == 2) displays.push_back(*shell->display_at({1920, 0}));
    for (std::size_t m = 0; m < displays.size(); ++m) {
        const app::DisplayArea& a = displays[m];
        app::WindowSpec p = spec("overlay-" + std::to_string(m), "idle", Kind::Panel);
        // The frame in logical points.
        p.x = a.x / a.scale;
        p.y = a.y / a.scale;
        p.width = a.width / a.scale;
        p.height = a.height / a.scale;
        ASSERT_TRUE(shell->open_window(p));
        // Only the first panel is shown with the keyboard.
        ASSERT_TRUE(shell->show_panel(p.label, m == 0));
    }
    for (std::size_t m = 0; m < displays.size(); ++m) {
        const app::DisplayArea& a = displays[m];
        const std::string label = "overlay-" + std::to_string(m);
        Window xid = 0;
        Geometry g{};
        EXPECT_TRUE(wait_for([&] {
            xid = shell->x_window(label);
            if (!xid) return false;
            g = geometry(xid);
            return g.x == a.x && g.y == a.y && g.w == a.width && g.h == a.height;
        })) << label << ": " << g.x << "," << g.y << " " << g.w << "x" << g.h;
    }
}

// Stands in for a window manager on a desktop without one: it takes the
// requests to map the root window's children and maps a window only when
// told, as a busy window manager does a while after the request.
class HeldMaps {
public:
    // A second X connection of its own. Its events and errors do not mix with GDK's.
    HeldMaps() : display_(XOpenDisplay(nullptr)) {}
    ~HeldMaps() {
        if (display_) XCloseDisplay(display_);
    }
    HeldMaps(const HeldMaps&) = delete;
    HeldMaps& operator=(const HeldMaps&) = delete;

    // False when another client manages the windows already.
    bool take() {
        // Only one client may select substructure redirect on the root window, and the server
        // answers others with BadAccess. The first XSync flushes earlier requests so no older
        // error lands under the temporary handler. The second XSync brings back this request's
        // error before the handler is restored.
        if (!display_) return false;
        refused_ = false;
        XSync(display_, False);
        // Xlib takes a plain function with no user data, which is why the result travels through
        // the static refused_.
        auto* old = XSetErrorHandler(+[](::Display*, XErrorEvent* e) {
            if (e->error_code == BadAccess) refused_ = true;
            return 0;
        });
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask);
        XSync(display_, False);
        XSetErrorHandler(old);
        return !refused_;
    }

    // The windows whose map requests came so far; their size and place
    // requests are granted as they come.
    const std::vector<Window>& requests() {
        // Drains the events that have arrived. Map requests are only recorded, leaving those
        // windows unmapped. Size and place requests are granted unchanged, and XFlush sends them.
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MapRequest) {
                asked_.push_back(e.xmaprequest.window);
            } else if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent& c = e.xconfigurerequest;
                // The fields follow XWindowChanges' order: x, y, width, height, border width,
                // sibling and stack mode. The request's above and detail fill the last two.
                XWindowChanges changes{c.x, c.y, c.width, c.height, c.border_width, c.above,
                                       c.detail};
                XConfigureWindow(display_, c.window, static_cast<unsigned>(c.value_mask), &changes);
            }
        }
        XFlush(display_);
        return asked_;
    }

    void map(Window w) {
        // XSync makes the map reach the server before the test goes on to wait for on_shown.
        XMapWindow(display_, w);
        XSync(display_, False);
    }

private:
    static inline bool refused_ = false;
    ::Display* display_;
    std::vector<Window> asked_;
};

// A window that has drawn its page is on screen only once the window manager
// has mapped it; on a busy desktop that can be a while after its page drew.
TEST_F(Desktop, AWindowIsShownOnceTheWindowManagerHasMappedIt) {
    HeldMaps wm;
    // take fails while openbox from the harness manages the root window, so this test runs only on
    // a desktop without a window manager.
    if (!wm.take()) GTEST_SKIP() << "a window manager runs; this needs a desktop without one";

    app::WindowSpec s = spec("one", "idle");
    int shown = 0;
    s.on_shown = [&shown] { ++shown; };
    ASSERT_TRUE(shell->open_window(s));
    ASSERT_TRUE(wait_for([&] { return !wm.requests().empty() && report_of("idle") != nullptr; }))
        << "asked to be mapped, and the page drew";
    // The window asked to be mapped and its page reported. Half a second more shows on_shown still
    // waits for the map.
    settle(500ms);
    EXPECT_EQ(shown, 0) << "told shown before the window manager mapped it";

    const Window xid = static_cast<Window>(shell->x_window("one"));
    // Every map request so far must be the shell's window and nothing else.
    for (Window asked : wm.requests()) ASSERT_EQ(asked, xid);
    wm.map(xid);
    EXPECT_TRUE(wait_for([&] { return shown == 1; }));
}

// Labels key the windows: a second open with a label in use fails, and so do a zero or NaN width
// and an empty label. A normal window is centred on the primary monitor at its inner size. Closing
// frees the label at once, and on_destroyed follows later, both when the program closes it and
// when the user closes it through the window manager.
TEST_F(Desktop, WindowsAreKeptByLabel) {
    app::WindowSpec s = spec("one", "idle");
    // Placed by the window manager once mapped, which is before it is shown.
    int shown = 0;
    s.on_shown = [&shown] { ++shown; };
    ASSERT_TRUE(shell->open_window(s));
    EXPECT_TRUE(shell->has_window("one"));
    EXPECT_TRUE(shell->window_visible("one"));
    EXPECT_FALSE(shell->open_window(s)) << "one window per label";

    app::WindowSpec bad = spec("two", "idle");
    bad.width = 0;
    EXPECT_FALSE(shell->open_window(bad));
    bad.width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(shell->open_window(bad));
    EXPECT_FALSE(shell->open_window(spec("", "idle")));
    EXPECT_FALSE(shell->has_window("two"));

    // Centred on the primary monitor, at the inner size asked for.
    Window xid = 0;
    ASSERT_TRUE(wait_for([&] {
        xid = shell->x_window("one");
        return xid && report_of("idle") && shown == 1;
    }));
    ASSERT_TRUE(wait_for([&] { return geometry(xid).w == 400u && geometry(xid).h == 300u; }));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    Geometry g = geometry(xid);
    // The centre is the inner top-left plus half of 400 by 300. The 40 pixel tolerance allows for
    // the frame and for the window manager's placement.
    const int centre_x = g.x + 200, centre_y = g.y + 150;
    EXPECT_NEAR(centre_x, area.x + area.width / 2, 40);
    EXPECT_NEAR(centre_y, area.y + area.height / 2, 40);

    ASSERT_TRUE(shell->hide_window("one"));
    EXPECT_FALSE(shell->window_visible("one"));
    ASSERT_TRUE(shell->show_window("one"));
    EXPECT_TRUE(shell->window_visible("one"));
    ASSERT_TRUE(shell->focus_window("one"));

    // Closed by the program: the label is free at once, the window goes soon.
    ASSERT_TRUE(shell->close_window("one"));
    EXPECT_FALSE(shell->has_window("one"));
    EXPECT_FALSE(shell->close_window("one"));
    EXPECT_TRUE(shell->window_labels().empty());
    ASSERT_TRUE(wait_for([&] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<std::string>{"one"});

    // Closed by the user through the window manager.
    reports.clear();
    ASSERT_TRUE(shell->open_window(spec("three", "idle")));
    ASSERT_TRUE(wait_for([&] { return shell->x_window("three") != 0 && report_of("idle"); }));
    Window three = shell->x_window("three");
    Display* d = xdisplay();
    XEvent e{};
    // This is the WM_DELETE_WINDOW message a window manager sends when the user closes a window.
    // Sent straight to the window with no event mask, it reaches the client that created it.
    e.xclient.type = ClientMessage;
    e.xclient.window = three;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, three, False, NoEventMask, &e);
    XFlush(d);
    ASSERT_TRUE(wait_for([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed[1], "three");
    EXPECT_FALSE(shell->has_window("three"));
}

TEST_F(Desktop, AWindowNeedsAPageOfTheProgram) {
    // Counting GTK's toplevels shows that refused windows were never built, not merely hidden.
    auto count_toplevels = [] {
        GList* list = gtk_window_list_toplevels();
        const guint n = g_list_length(list);
        g_list_free(list);
        return n;
    };
    const guint toplevels = count_toplevels();
    auto opened = shell->open_window(spec("renderer-0", "idle"));
    ASSERT_TRUE(opened);
    app::WindowSpec missing = spec("renderer-1", "x");
    // The path without the query is renderer.html, which is not in the page store, so the error
    // names it without its query.
    missing.page = "renderer.html?n=1";
    auto refused = shell->open_window(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the page renderer.html is not one of the program's pages");
    // Only a query and an empty path are refused as well.
    missing.page = "?name=idle";
    EXPECT_FALSE(shell->open_window(missing));
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"renderer-0"});
    EXPECT_EQ(count_toplevels(), toplevels + 1) << "nothing was made";
}

// Opening a window under a label whose earlier window is still being destroyed must not cross
// their on_destroyed callbacks. The first end must call only the first callback, and the user's
// close later calls only the second.
TEST_F(Desktop, EachWindowIsToldOfItsOwnEnd) {
    std::vector<std::string> ends;
    app::WindowSpec first = spec("preview", "idle");
    first.on_destroyed = [&] { ends.push_back("first"); };
    ASSERT_TRUE(shell->open_window(first));
    ASSERT_TRUE(wait_for([&] { return report_of("idle") != nullptr; }));

    // Closing frees the label at once; the window itself goes a little later,
    // after the next "preview" has opened.
    ASSERT_TRUE(shell->close_window("preview"));
    app::WindowSpec second = spec("preview", "idle");
    second.on_destroyed = [&] { ends.push_back("second"); };
    ASSERT_TRUE(shell->open_window(second));
    EXPECT_TRUE(ends.empty());
    ASSERT_TRUE(wait_for([&] { return !ends.empty(); }));
    // After the first end, waiting shows the second window was not ended along with it.
    settle(300ms);
    EXPECT_EQ(ends, std::vector<std::string>{"first"});
    EXPECT_TRUE(shell->has_window("preview"));

    // The user closes the second one through the window manager.
    Window xid = 0;
    ASSERT_TRUE(wait_for([&] { return (xid = shell->x_window("preview")) != 0; }));
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, xid, False, NoEventMask, &e);
    XFlush(d);
    ASSERT_TRUE(wait_for([&] { return ends.size() == 2; }));
    EXPECT_EQ(ends, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(shell->has_window("preview"));
}

// With an application id, the data folder is XDG_DATA_HOME if it is absolute, else
// $HOME/.local/share, followed by the id, as the XDG base directory rules say.
TEST_F(Desktop, TheDataFolderIsNamedAfterTheApplicationId) {
    shell::Options options;
    options.app_id = "org.example.probe";
    make_shell(options);
    // The environment is left as it is: WebKit's threads read it meanwhile.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_TRUE((xdg && xdg[0] == '/') || (home && home[0])) << "no data folder to expect";
    const std::string base = xdg && xdg[0] == '/' ? std::string(xdg)
                                                  : std::string(home) + "/.local/share";
    auto dir = shell->data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->string(), base + "/org.example.probe");
}

// run calls setup once on the main thread. Closing the only window starts a worker that queues
// tasks onto the main thread and asks for exit(7). run then returns 7, and a second run is
// refused. The test expects call_on_main to give 1 once its task has run, and 0 once the loop is
// ending, in which case the task never runs.
TEST_F(Desktop, RunCallsSetupOnceAndEndsOnlyWithAnExitCode) {
    int setups = 0;
    // order is a plain vector. Only main-thread tasks touch it, and it is read after run returns.
    std::vector<int> order;
    std::atomic<bool> on_main_thread{true};
    std::atomic<int> called{-1}, exit_called{-1}, called_after{-1};
    std::atomic<bool> ran_after{false}, worker_done{false};
    const auto main_thread = std::this_thread::get_id();
    auto result = shell->run([&]() -> app::Status {
        ++setups;
        app::WindowSpec s = spec("settings", "idle");
        // Once the last window is gone, a worker asks for the end.
        s.on_destroyed = [&] {
            shell->spawn([&] {
                called = shell->call_on_main([&] {
                    if (std::this_thread::get_id() != main_thread) on_main_thread = false;
                });
                // The 50 tasks queued with on_main must run on the main thread in the order they
                // were queued.
                for (int i = 0; i < 50; ++i) {
                    shell->on_main([&, i] {
                        if (std::this_thread::get_id() != main_thread) on_main_thread = false;
                        order.push_back(i);
                    });
                }
                exit_called = shell->call_on_main([&] { shell->exit(7); });
                // The loop is ending: a call fails at once and its task never runs.
                called_after = shell->call_on_main([&] { ran_after = true; });
                worker_done = true;
            });
        };
        EXPECT_TRUE(shell->open_window(s));
        EXPECT_TRUE(shell->close_window("settings"));
        return {};
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, 7);
    EXPECT_EQ(setups, 1);
    // The worker's results are read only once it has finished, which can be after run has
    // returned.
    ASSERT_TRUE(wait_for([&] { return worker_done.load(); }));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(exit_called, 1);
    EXPECT_EQ(called_after, 0);
    EXPECT_FALSE(ran_after);
    EXPECT_TRUE(on_main_thread);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(shell->run([] { return app::Status{}; })) << "set up once" ;
}

TEST_F(Desktop, ASetupFailureEndsTheRun) {
    // An error from setup ends run, and run returns that same error text.
    auto result = shell->run([]() -> app::Status { return util::unexpected(std::string("no tray")); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no tray");
}

// ---- tray --------------------------------------------------------------------

std::string unique_bus_name() {
    // g_bus_get_sync gives this process's shared session connection, which is where the shell
    // exports the tray. The name is empty when there is no bus.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
    if (bus) g_object_unref(bus);
    return name;
}

// The defaults stand for properties the layout left out: enabled stays true and toggle_state -1.
struct MenuEntry {
    int id = 0;
    std::string label;
    std::string type;         // "separator" or ""
    bool enabled = true;
    std::string toggle_type;  // "checkmark" or ""
    int toggle_state = -1;
};

// The menu as a tray host sees it: com.canonical.dbusmenu GetLayout. Empty
// while the menu is not (yet) on the bus; `problem` then says why.
std::vector<MenuEntry> read_menu(const std::string& dest, const std::string& path,
                                 std::string* problem = nullptr) {
    // GetLayout asks for the menu from its root, id 0, at full depth (-1), with no property
    // filter. gdbus prints the reply as GVariant text, which is parsed back as the revision plus
    // the root layout.
    ToolResult r = run_tool({"gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                             "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1",
                             "@as []"});
    std::vector<MenuEntry> entries;
    GVariant* reply =
        r.status == 0 ? g_variant_parse(G_VARIANT_TYPE("(u(ia{sv}av))"), r.out.c_str(), nullptr, nullptr, nullptr)
                      : nullptr;
    if (!reply) {
        if (problem) *problem = r.err + r.out;
        return entries;
    }
    // Child 1 is the root layout, and its child 2 is the array of child items. Each item is a
    // variant boxing an id, properties and children; the children are skipped by passing null.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry e;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
        GVariantDict dict;
        g_variant_dict_init(&dict, props);
        const char* s = nullptr;
        if (g_variant_dict_lookup(&dict, "label", "&s", &s)) e.label = s;
        if (g_variant_dict_lookup(&dict, "type", "&s", &s)) e.type = s;
        if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &s)) e.toggle_type = s;
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) e.enabled = enabled;
        gint32 state = -1;
        if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) e.toggle_state = state;
        g_variant_dict_clear(&dict);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
        entries.push_back(e);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// Reads the item's Title property. A reply that does not parse is returned as marked text so the
// comparison shows it, and a value that is not a string gives "".
std::string read_title(const std::string& dest, const std::string& path) {
    ToolResult r = run_tool({"gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                             "--method", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem", "Title"});
    EXPECT_EQ(r.status, 0) << r.err;
    GVariant* reply = g_variant_parse(G_VARIANT_TYPE("(v)"), r.out.c_str(), nullptr, nullptr, nullptr);
    if (!reply) return "<unparsable: " + r.out + ">";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string title = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return title;
}

TEST_F(Desktop, TheTrayMenuIsExportedOnTheSessionBus) {
    using K = app::MenuItem::Kind;
    // The icon holds 16*16*4 = 1024 bytes. Building with 16 by 15, which calls for 960, is
    // refused, and so is a second build once one tray exists.
    std::string icon(16 * 16 * 4, '\x7f');
    std::vector<app::MenuItem> items = {
        {"status", "Ready", K::Plain, false, false},
        {"", "", K::Separator, true, false},
        {"region", "Capture region", K::Plain, true, false},
        {"delay", "3 s delay", K::Check, true, true},
        {"quit", "Quit", K::Plain, true, false},
    };
    std::vector<std::pair<std::string, std::optional<bool>>> clicks;
    EXPECT_FALSE(shell->build_tray(icon, 16, 15, "x", items, nullptr)) << "size mismatch";
    ASSERT_TRUE(shell->build_tray(icon, 16, 16, "Tamberlyn test\nReady", items,
                                  [&](const std::string& id) {
                                      // The handler records the item's check state at the moment
                                      // it runs.
                                      clicks.emplace_back(id, shell->item_checked("delay"));
                                  }));
    EXPECT_FALSE(shell->build_tray(icon, 16, 16, "again", items, nullptr));

    const std::string dest = unique_bus_name();
    const std::string path = shell->tray_object_path();
    std::vector<MenuEntry> menu;
    std::string problem;
    ASSERT_TRUE(wait_for([&] {
        menu = read_menu(dest, path + "/Menu", &problem);
        return menu.size() == 5;
    })) << problem;
    EXPECT_EQ(menu[0].label, "Ready");
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[1].type, "separator");
    EXPECT_EQ(menu[2].label, "Capture region");
    EXPECT_TRUE(menu[2].enabled);
    EXPECT_EQ(menu[3].label, "3 s delay");
    EXPECT_EQ(menu[3].toggle_type, "checkmark");
    EXPECT_EQ(menu[3].toggle_state, 1);
    EXPECT_EQ(menu[4].label, "Quit");
    EXPECT_EQ(read_title(dest, path), "Tamberlyn test\nReady");

    // A click on the check item: its mark has moved when the handler runs.
    ToolResult click = run_tool({"gdbus", "call", "--session", "--dest", dest, "--object-path",
                                 path + "/Menu", "--method", "com.canonical.dbusmenu.Event",
                                 std::to_string(menu[3].id), "clicked", "<0>", "0"});
    EXPECT_EQ(click.status, 0) << click.err;
    ASSERT_TRUE(wait_for([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks[0].first, "delay");
    // "delay" started checked, so after the click it reads false.
    EXPECT_EQ(clicks[0].second, std::optional<bool>(false));

    // Changes by the program show in the exported menu and call no handler.
    ASSERT_TRUE(shell->set_item_text("status", "Saved x.png"));
    ASSERT_TRUE(shell->set_item_enabled("region", false));
    ASSERT_TRUE(shell->set_item_checked("delay", true));
    ASSERT_TRUE(shell->set_tooltip("Tamberlyn test\nSaved x.png"));
    EXPECT_EQ(shell->item_checked("delay"), std::optional<bool>(true));
    EXPECT_EQ(shell->item_checked("region"), std::nullopt);
    EXPECT_FALSE(shell->set_item_checked("region", true));
    EXPECT_FALSE(shell->set_item_text("nope", "x"));
    ASSERT_TRUE(wait_for([&] {
        menu = read_menu(dest, path + "/Menu");
        return menu.size() == 5 && menu[0].label == "Saved x.png" && !menu[2].enabled &&
               menu[3].toggle_state == 1;
    }));
    EXPECT_EQ(read_title(dest, path), "Tamberlyn test\nSaved x.png");
    EXPECT_EQ(clicks.size(), 1u);
}

// ---- hotkeys -----------------------------------------------------------------

TEST_F(Desktop, HotkeysFireOnTheirKeysAndReportForeignGrabs) {
    using H = app::Hotkey;
    // Each entry pairs the hotkey with the press flag the handler got.
    std::vector<std::pair<H, bool>> presses;
    shell->set_hotkey_handler([&](const H& key, bool pressed) { presses.emplace_back(key, pressed); });
    const H one{H::Control | H::Shift, "1"};
    const H two{H::Control | H::Shift, "2"};
    const H escape{0, "Escape"};

    ASSERT_TRUE(shell->register_hotkey(one));
    EXPECT_TRUE(shell->hotkey_registered(one));
    // Registering a key again succeeds and leaves one registration.
    EXPECT_TRUE(shell->register_hotkey(one)) << "registering again changes nothing";
    // Waits until at least count presses have arrived, so one call covers the key just sent.
    auto press = [&](const char* keys, std::size_t count) {
        ToolResult key = run_tool({"xdotool", "key", keys});
        EXPECT_EQ(key.status, 0) << key.err;
        return wait_for([&] { return presses.size() >= count; });
    };
    ASSERT_TRUE(press("ctrl+shift+1", 1));
    EXPECT_EQ(presses[0].first, one);
    EXPECT_TRUE(presses[0].second);

    ASSERT_TRUE(shell->register_hotkey(escape));
    ASSERT_TRUE(press("Escape", 2));
    EXPECT_EQ(presses[1].first, escape);
    ASSERT_TRUE(shell->unregister_hotkey(escape));
    EXPECT_FALSE(shell->hotkey_registered(escape));
    // Unregistering a key that is not registered fails.
    EXPECT_FALSE(shell->unregister_hotkey(escape));

    // Another program holds Ctrl+Shift+2.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Window root = DefaultRootWindow(other);
    KeyCode code = XKeysymToKeycode(other, XK_2);
    XGrabKey(other, code, ControlMask | ShiftMask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto taken = shell->register_hotkey(two);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "the key is already grabbed by another program");
    EXPECT_FALSE(shell->hotkey_registered(two));
    // Closing that client's connection releases its grab on the server, so the key can then be
    // registered.
    XCloseDisplay(other);

    EXPECT_TRUE(shell->register_hotkey(two)) << "free again once the other program is gone";
    // An unknown key name is refused, and so is the modifier value 64.
    EXPECT_FALSE(shell->register_hotkey(H{H::Control, "NoSuchKey"}));
    EXPECT_FALSE(shell->register_hotkey(H{64, "1"}));
}

// Held down, a key repeats on the server (by default after 660 ms, every
// 40 ms); a hotkey held that long is still one press, and pressed again
// after its release it is a press again.
TEST_F(Desktop, AHeldHotkeyIsPressedOnce) {
    using H = app::Hotkey;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XKeyboardState keyboard{};
    // Without auto-repeat on the server the held key would not repeat, and the test would prove
    // nothing.
    XGetKeyboardControl(d, &keyboard);
    XCloseDisplay(d);
    ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn) << "the server repeats no key";

    std::vector<H> presses;
    shell->set_hotkey_handler([&](const H& key, bool pressed) {
        if (pressed) presses.push_back(key);
    });
    const H one{H::Control | H::Shift, "1"};
    ASSERT_TRUE(shell->register_hotkey(one));

    ASSERT_EQ(test_support::xdotool({"keydown", "ctrl+shift+1"}), 0);
    (void)test_support::wait_for([] { return false; }, 1500ms);
    ASSERT_EQ(test_support::xdotool({"keyup", "ctrl+shift+1"}), 0);
    ASSERT_TRUE(test_support::wait_for([&] { return !presses.empty(); }));
    (void)test_support::wait_for([] { return false; }, 500ms);
    EXPECT_EQ(presses.size(), 1u) << "held 1.5 s";

    ASSERT_EQ(test_support::xdotool({"key", "ctrl+shift+1"}), 0);
    EXPECT_TRUE(test_support::wait_for([&] { return presses.size() >= 2; }));
    (void)test_support::wait_for([] { return false; }, 300ms);
    EXPECT_EQ(presses.size(), 2u);
    ASSERT_TRUE(shell->unregister_hotkey(one));
}

// ---- clipboard ---------------------------------------------------------------

// Another X client reads the clipboard: its targets, then each format named
// on the command line as hex, one line each.
constexpr const char* kReadClipboard = R"py(
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
ok, targets = clipboard.wait_for_targets()
print(' '.join(sorted(t.name() for t in targets)) if ok else '')
for name in sys.argv[1:]:
    data = clipboard.wait_for_contents(Gdk.Atom.intern(name, False))
    print(data.get_data().hex() if data else '')
)py";

// Splits on '\n' and keeps empty lines, which matter because the reader prints an empty line for a
// format with no data. A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// Two hex digits make one byte, so "ff00" gives two bytes and "" gives none. A single trailing
// digit is dropped.
std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The pixels of an image file as RGBA (opaque where the format has no
// transparency), or "" when it does not decode.
std::string decoded_rgba(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    std::string pixels;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        // The row stride is used because rows may be padded beyond width times channels. An image
        // without an alpha channel gets 0xff as alpha.
        const int n = gdk_pixbuf_get_n_channels(image);
        for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
            const guchar* row =
                gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
            for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
                pixels.append(reinterpret_cast<const char*>(row + x * n), 3);
                pixels += n == 4 ? static_cast<char>(row[x * n + 3]) : '\xff';
            }
        }
    } else {
        // The loader is closed even after a failed write, before it is released.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixels;
}

// The RGBA image written in a format by GTK's image library.
std::string converted(const std::string& rgba, int w, int h, const char* type) {
    GBytes* data = g_bytes_new(rgba.data(), rgba.size());
    // The stride of w*4 requires rgba to hold w*h*4 bytes, for example 16 for 2 by 2.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
    g_bytes_unref(data);
    gchar* buffer = nullptr;
    gsize size = 0;
    std::string out;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) {
        out.assign(buffer, size);
    }
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

// After copy_png, a separate python GTK client reads the clipboard. It must list each target,
// return the PNG byte for byte, and return TIFF and BMP that decode to what GTK's own writer
// produces for the same pixels.
TEST_F(Desktop, OtherProgramsReadTheImageFromTheClipboard) {
    // 2 x 2: opaque red, half-transparent blue / white, transparent black.
    const std::string rgba("\xff\x00\x00\xff\x00\x00\xff\x80"
                           "\xff\xff\xff\xff\x00\x00\x00\x00",
                           16);
    const std::string png = converted(rgba, 2, 2, "png");
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(shell->copy_png(png));

    // PNG gives the very bytes; every other format gives what the image
    // written in that format gives. They are asked for one after the other,
    // as a clipboard keeper does.
    struct Format {
        const char* target;
        std::string bytes;   // what the paste must give exactly, or ""
        std::string pixels;  // what it must decode to
    };
    // For TIFF and BMP the expected pixels are those of the image written and decoded again, not
    // the source pixels, since a format may store them differently.
    const Format formats[] = {{"image/png", png, rgba},
                              {"image/tiff", "", decoded_rgba(converted(rgba, 2, 2, "tiff"))},
                              {"image/bmp", "", decoded_rgba(converted(rgba, 2, 2, "bmp"))}};
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kReadClipboard};
    for (const auto& f : formats) argv.emplace_back(f.target);
    ToolResult read = run_tool(argv);
    ASSERT_EQ(read.status, 0) << read.err;
    const auto lines = lines_of(read.out);
    // The reader prints one line of targets and then one line per requested format.
    ASSERT_EQ(lines.size(), 1 + std::size(formats)) << read.out;
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        SCOPED_TRACE(formats[i].target);
        // Spaces on both sides make a target name match only as a whole word in the targets line.
        EXPECT_NE((" " + lines[0] + " ").find(std::string(" ") + formats[i].target + " "),
                  std::string::npos)
            << lines[0];
        ASSERT_FALSE(formats[i].pixels.empty());
        const std::string pasted = bytes_of_hex(lines[i + 1]);
        if (!formats[i].bytes.empty()) {
            EXPECT_EQ(pasted, formats[i].bytes);
        }
        EXPECT_EQ(decoded_rgba(pasted), formats[i].pixels);
    }
}

}  // namespace
