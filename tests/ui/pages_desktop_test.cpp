// The program's capture pages in the real web engine: the footer's fonts,
// the renderer page drawing a footer for a job, the region overlay driven
// with a real pointer and keyboard, and the countdown page. Runs inside
// tests/e2e/harness.sh (Xvfb, openbox, D-Bus); the pages come from the
// program's compiled-in page store, the commands are answered here.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <utility>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/main_loop.h"
#include "config/product_config.h"
#include "probe_pages.h"
#include "shell/gtk_shell.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool

namespace {

using test_support::wait_for;
using test_support::xdotool;

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = app::WindowSpec::Kind;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::string solid_png(int w, int h, Rgb c) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, (static_cast<guint32>(c.r) << 24) | (static_cast<guint32>(c.g) << 16) |
                                (static_cast<guint32>(c.b) << 8) | 0xff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// A decoded PNG, for reading pixels.
class Picture {
public:
    explicit Picture(const std::string& png) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            pixbuf_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    ~Picture() {
        if (pixbuf_) g_object_unref(pixbuf_);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return pixbuf_ != nullptr; }
    int width() const { return gdk_pixbuf_get_width(pixbuf_); }
    int height() const { return gdk_pixbuf_get_height(pixbuf_); }
    Rgb at(int x, int y) const {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                          x * gdk_pixbuf_get_n_channels(pixbuf_);
        return {p[0], p[1], p[2]};
    }

private:
    GdkPixbuf* pixbuf_ = nullptr;
};

bool same(Rgb a, Rgb b, int tolerance = 0) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string text(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// ---- the screen ---------------------------------------------------------------

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// A window's inside in root coordinates.
struct Origin {
    int x = 0, y = 0;
};

std::optional<Origin> origin_of(Window w) {
    Display* d = xdisplay();
    Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
    return Origin{x, y};
}

Rgb screen_pixel(int x, int y) {
    Display* d = xdisplay();
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

// ---- the fixture ----------------------------------------------------------------

constexpr const char* kAt = "2026-11-06T10:00:00.000Z";
constexpr Rgb kBand{0x49, 0x5D, 0xCC};
constexpr Rgb kWhite{255, 255, 255};

class Pages : public ::testing::Test {
protected:
    std::unique_ptr<shell::GtkShell> shell;
    std::vector<json> reports;
    std::vector<app::Call> calls;  // every call but "report" and the render commands

    // The footer job the render commands answer.
    json opts;
    std::optional<std::string> input;  // none: "render_input" fails
    std::string input_error = "no footer job";
    // Refuses the first raw "render_output" with this text, when set.
    std::optional<std::string> output_error;
    std::vector<app::Call> outputs;    // "render_output" calls
    std::vector<std::string> render_calls;

    // The frozen images of the "shot" scheme, by path.
    std::map<std::string, std::string> images;

    void SetUp() override {
        const config::ProductConfig& config = config::product_config();
        auto pages = [&config](std::string_view path) -> std::optional<std::string> {
            auto probe = pages_test::kProbePages.find(std::string(path));
            if (probe != pages_test::kProbePages.end()) return probe->second;
            return config.page(path);
        };
        auto access = [](std::string_view, std::string_view, bool own) { return own; };
        auto made = shell::GtkShell::create(pages, access);
        ASSERT_TRUE(made) << made.error();
        shell = std::move(*made);
        shell->set_command_handler([this](const app::Call& c, app::Respond r) { handle(c, std::move(r)); });
        // The shell hands over the path as requested; the program drops
        // its leading slashes.
        shell->set_image_handler([this](const std::string& path) {
            auto it = images.find(path.substr(std::min(path.find_first_not_of('/'), path.size())));
            if (it == images.end()) return app::SchemeReply{404, "text/plain", "not found"};
            return app::SchemeReply{200, "image/png", it->second};
        });
    }
    void TearDown() override {
        shell.reset();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    void handle(const app::Call& c, app::Respond respond) {
        if (c.command == "report") {
            reports.push_back(json::parse(c.body));
            respond(app::Answer::json("null"));
        } else if (c.command == "render_opts") {
            render_calls.push_back(c.command);
            respond(app::Answer::json(opts.dump()));
        } else if (c.command == "render_input") {
            render_calls.push_back(c.command);
            respond(input ? app::Answer::bytes(*input) : app::Answer::error(input_error));
        } else if (c.command == "render_output") {
            render_calls.push_back(c.command);
            outputs.push_back(c);
            if (c.raw && output_error) {
                respond(app::Answer::error(*std::exchange(output_error, std::nullopt)));
            } else {
                respond(app::Answer::json("null"));
            }
        } else {
            calls.push_back(c);
            respond(app::Answer::json("null"));
        }
    }

    // A page that runs only on screen (it counts from its first frame) is
    // opened in a panel that is shown.
    json report(const std::string& probe, const std::string& page, Kind kind = Kind::Hidden) {
        app::WindowSpec s;
        s.label = "probe-" + probe;
        s.page = page;
        s.title = probe;
        s.kind = kind;
        EXPECT_TRUE(shell->open_window(s));
        if (kind == Kind::Panel) {
            EXPECT_TRUE(shell->show_panel(s.label, false));
        }
        auto find = [&]() -> const json* {
            for (const json& r : reports) {
                if (r.value("probe", "") == probe) return &r;
            }
            return nullptr;
        };
        EXPECT_TRUE(wait_for([&] { return find() != nullptr; })) << "no report from " << page;
        return find() ? *find() : json();
    }

    // Runs the renderer page once for the current job; its one output.
    std::optional<app::Call> render(const std::string& label) {
        outputs.clear();
        render_calls.clear();
        app::WindowSpec s;
        s.label = label;
        s.page = "renderer.html";
        s.title = label;
        s.kind = Kind::Hidden;
        EXPECT_TRUE(shell->open_window(s));
        const bool answered = wait_for([&] { return !outputs.empty(); });
        EXPECT_TRUE(answered) << "the renderer page did not answer";
        shell->close_window(label);
        if (!answered) return std::nullopt;
        return outputs.front();
    }
};

json footer_opts(double scale, const std::string& url = "https://a.bc") {
    return json{{"capturedBy", "Ada"}, {"capturedAt", kAt}, {"appName", "WhatsApp"},
                {"windowTitle", "Chat"}, {"url", url},  {"scale", scale},
                {"highlightedAt", ""}};
}

// ---- fonts ------------------------------------------------------------------------

// The footer's font list lands on DejaVu Sans Mono here: the same widths as
// that font named alone, every glyph as wide as any other, and not the
// proportional default.
TEST_F(Pages, TheFooterFontListDrawsInDejaVuSansMono) {
    json r = report("fonts", "probe-fonts.html");
    ASSERT_TRUE(r.contains("rows")) << r.dump();
    EXPECT_EQ(r["mono"], R"(Menlo, Consolas, "DejaVu Sans Mono", monospace)");
    for (const json& row : r["rows"]) {
        const double mono = row["mono"];
        const double wide = row["wide"];
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(mono, row["dejavu"].get<double>());
        EXPECT_EQ(wide, row["narrow"].get<double>());
        EXPECT_NE(mono, row["sans"].get<double>());
        EXPECT_NEAR(mono, wide * row["chars"].get<double>(), 0.01);
    }
}

// ---- renderer -----------------------------------------------------------------------

TEST_F(Pages, TheRendererDrawsTheFooterUnderTheCapture) {
    const Rgb capture{0x33, 0x66, 0x99};
    struct Case {
        int w, h;
        double scale;
        std::string url;
        int width, height;  // of the finished image
        int link_line;
    } cases[] = {
        // Captured by, time, source, url; the link shares the url line:
        // 11 + 3 x 15 + 18 = 74.
        {40, 20, 1, "https://a.bc", 480, 20 + 74, 3},
        {1000, 50, 2, "https://a.bc", 1000, 50 + 148, 3},
        // Ten url lines, the link on a line of its own: 11 + 13 x 15 + 18.
        {600, 30, 1, "https://example.org/" + std::string(10000, 'p'), 600, 30 + 224, 13},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        opts = footer_opts(c.scale, c.url);
        input = solid_png(c.w, c.h, capture);
        auto out = render("renderer-" + std::to_string(++n));
        ASSERT_TRUE(out);
        EXPECT_EQ(render_calls, (std::vector<std::string>{"render_opts", "render_input", "render_output"}));
        ASSERT_TRUE(out->raw) << out->body;
        Picture png(out->body);
        ASSERT_TRUE(png.ok());
        ASSERT_EQ(png.width(), c.width);
        ASSERT_EQ(png.height(), c.height);

        // The capture unchanged at the top left, white beside a narrow one.
        for (auto [x, y] : {std::pair{0, 0}, {c.w - 1, c.h - 1}, {c.w / 2, c.h / 2}}) {
            EXPECT_TRUE(same(png.at(x, y), capture)) << x << "," << y << " " << text(png.at(x, y));
        }
        if (c.w < c.width) {
            EXPECT_TRUE(same(png.at(c.width - 1, 0), kWhite));
        }

        // The band: its first and last rows hold no text.
        for (int x = 0; x < c.width; ++x) {
            ASSERT_TRUE(same(png.at(x, c.h), kBand)) << x << " " << text(png.at(x, c.h));
            ASSERT_TRUE(same(png.at(x, c.height - 1), kBand)) << x;
        }
        // White text on the first line from the left padding on; the link
        // in lighter pixels at the right of its line, inside the padding.
        const double s = c.scale;
        auto row_has = [&](int y_centre, int x0, int x1, int min_red) {
            for (int y = y_centre - static_cast<int>(3 * s); y <= y_centre + static_cast<int>(3 * s); ++y) {
                for (int x = x0; x < x1; ++x) {
                    if (png.at(x, y).r >= min_red) return true;
                }
            }
            return false;
        };
        const int first = c.h + static_cast<int>(11 * s);
        const int link = c.h + static_cast<int>((11 + c.link_line * 15) * s);
        const int pad = static_cast<int>(13 * s);
        EXPECT_TRUE(row_has(first, pad, pad + static_cast<int>(60 * s), 230)) << "first line";
        EXPECT_FALSE(row_has(first, 0, pad - 1, 74)) << "nothing in the left padding";
        EXPECT_TRUE(row_has(link, c.width - pad - static_cast<int>(60 * s), c.width - pad, 150)) << "link";
        EXPECT_FALSE(row_has(link, c.width - pad + 2, c.width, 74)) << "nothing in the right padding";
    }
}

TEST_F(Pages, ARendererFailureGoesBackAsAnErrorObject) {
    opts = footer_opts(1);
    input.reset();
    input_error = "no footer job";
    auto out = render("renderer-7");
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->raw);
    EXPECT_EQ(json::parse(out->body), json::parse(R"({"error":"no footer job"})"));

    input = std::string("not a PNG at all");
    out = render("renderer-8");
    ASSERT_TRUE(out);
    EXPECT_EQ(render_calls, (std::vector<std::string>{"render_opts", "render_input", "render_output"}));
    ASSERT_FALSE(out->raw);
    json body = json::parse(out->body);
    ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << out->body;
    EXPECT_NE(body["error"], "");

    // A refused hand-back of the finished PNG is reported at once too.
    input = solid_png(40, 30, Rgb{1, 2, 3});
    output_error = "body too large";
    outputs.clear();
    app::WindowSpec s;
    s.label = s.title = "renderer-9";
    s.page = "renderer.html";
    s.kind = Kind::Hidden;
    ASSERT_TRUE(shell->open_window(s));
    const bool both = wait_for([&] { return outputs.size() == 2; });
    shell->close_window(s.label);
    ASSERT_TRUE(both) << "the refused PNG was not followed by an error";
    EXPECT_TRUE(outputs[0].raw);
    EXPECT_FALSE(outputs[1].raw);
    EXPECT_EQ(json::parse(outputs[1].body), json::parse(R"({"error":"body too large"})"));
}

// ---- region overlay -----------------------------------------------------------------

class Overlay : public Pages {
protected:
    static constexpr Rgb kFrozen{200, 120, 40};
    Origin at;

    // Opens an overlay page on a frozen image twice the window's size and
    // waits until it shows, shaded.
    void open(const std::string& label, int m) {
        images["frozen-" + std::to_string(m)] = solid_png(800, 600, kFrozen);
        app::WindowSpec s;
        s.label = label;
        s.page = "overlay.html?m=" + std::to_string(m);
        s.title = label;
        s.width = 400;
        s.height = 300;
        s.x = 200;
        s.y = 150;
        ASSERT_TRUE(shell->open_window(s));
        ASSERT_TRUE(wait_for([&] {
            Window w = shell->x_window(label);
            auto o = w ? origin_of(w) : std::nullopt;
            if (!o) return false;
            at = *o;
            return same(screen_pixel(at.x + 200, at.y + 200), shaded(0.3), 3);
        })) << "shaded frozen image; saw " << text(screen_pixel(at.x + 200, at.y + 200));
    }

    static Rgb shaded(double alpha) {
        auto f = [alpha](int v) { return static_cast<int>(std::lround(v * (1 - alpha))); };
        return {f(kFrozen.r), f(kFrozen.g), f(kFrozen.b)};
    }

    Rgb pixel(int x, int y) const { return screen_pixel(at.x + x, at.y + y); }

    bool shows(std::initializer_list<std::tuple<int, int, Rgb>> expected) {
        return wait_for([&] {
            for (const auto& [x, y, c] : expected) {
                if (!same(pixel(x, y), c, 3)) return false;
            }
            return true;
        });
    }

    std::vector<app::Call> named(const std::string& command) const {
        std::vector<app::Call> out;
        for (const auto& c : calls) {
            if (c.command == command) out.push_back(c);
        }
        return out;
    }
};

TEST_F(Overlay, ADragShowsTheSelectionAndReportsThePoints) {
    open("overlay-0", 0);
    // The hint pill sits over the shade at the top centre.
    EXPECT_FALSE(same(pixel(200, 40), shaded(0.3), 3)) << text(pixel(200, 40));

    const auto X = [&](int x) { return std::to_string(at.x + x); };
    const auto Y = [&](int y) { return std::to_string(at.y + y); };
    ASSERT_EQ(xdotool({"mousemove", X(250), Y(160), "mousedown", "1", "mousemove", X(50), Y(60)}), 0);
    // Clamped and sorted: the box from (50, 60) to (250, 160), framed, the
    // image clear inside and darker outside; shade and hint are gone.
    EXPECT_TRUE(shows({{150, 110, kFrozen},
                       {50, 110, kBand},
                       {249, 110, kBand},
                       {150, 60, kBand},
                       {20, 20, shaded(0.4)},
                       {200, 40, shaded(0.4)},
                       {300, 250, shaded(0.4)}}))
        << text(pixel(150, 110)) << " " << text(pixel(50, 110)) << " " << text(pixel(20, 20));
    EXPECT_TRUE(named("overlay_done").empty()) << "nothing is sent before the button is up";

    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(wait_for([&] { return !named("overlay_done").empty(); }));
    const app::Call done = named("overlay_done").front();
    EXPECT_EQ(done.window, "overlay-0");
    EXPECT_EQ(json::parse(done.body), json::parse(R"({"m":0,"from":[250,160],"to":[50,60],"view":[400,300]})"));
}

TEST_F(Overlay, ADragLeavingTheWindowKeepsItsPointsAndEscapeCancels) {
    open("overlay-3", 3);
    const auto X = [&](int x) { return std::to_string(at.x + x); };
    const auto Y = [&](int y) { return std::to_string(at.y + y); };
    // Past the window's top left corner: the pointer stays captured.
    ASSERT_EQ(xdotool({"mousemove", X(300), Y(200), "mousedown", "1", "mousemove", X(-40), Y(-30)}), 0);
    EXPECT_TRUE(shows({{150, 100, kFrozen}, {299, 100, kBand}, {350, 250, shaded(0.4)}}))
        << text(pixel(150, 100)) << " " << text(pixel(299, 100));
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(wait_for([&] { return !named("overlay_done").empty(); }));
    EXPECT_EQ(json::parse(named("overlay_done").front().body),
              json::parse(R"({"m":3,"from":[300,200],"to":[-40,-30],"view":[400,300]})"));

    // A synthetic key is now and then lost on a busy machine; one more
    // press tells that apart from a page that does not listen.
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    if (!wait_for([&] { return !named("overlay_cancel").empty(); }, 5s)) xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_for([&] { return !named("overlay_cancel").empty(); }));
    EXPECT_EQ(named("overlay_cancel").front().window, "overlay-3");
    EXPECT_EQ(named("overlay_done").size(), 1u);
}

// ---- countdown ------------------------------------------------------------------------

TEST_F(Pages, TheCountdownCountsThreeTwoOneUnderItsRing) {
    json r = report("countdown", "probe-countdown.html", Kind::Panel);
    ASSERT_TRUE(r.contains("seen")) << r.dump();
    EXPECT_EQ(r["title"], "Tamberlyn Screenshot countdown");
    // Loading may take a moment, so the first number seen may be a later one.
    const std::vector<std::string> all{"3", "2", "1"};
    // The count sets "3" again as it starts on the first frame: the same numeral on screen.
    auto seen = r["seen"].get<std::vector<std::string>>();
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    ASSERT_FALSE(seen.empty());
    ASSERT_LE(seen.size(), all.size()) << r["seen"].dump();
    EXPECT_TRUE(std::equal(seen.rbegin(), seen.rend(), all.rbegin())) << r["seen"].dump();

    const json& s = r["styles"];
    EXPECT_EQ(s["background"], "rgb(28, 28, 30)");
    EXPECT_EQ(s["color"], "rgb(255, 255, 255)");
    EXPECT_EQ(s["fontSize"], "50px");
    EXPECT_EQ(s["fontWeight"], "600");
    EXPECT_EQ(s["numeric"], "tabular-nums");
    EXPECT_EQ(s["animation"], "sweep");
    EXPECT_EQ(s["duration"], "1s");
    EXPECT_EQ(s["iterations"], "3");
    EXPECT_EQ(s["fill"], "forwards");
    EXPECT_EQ(s["timing"], "linear");
    EXPECT_EQ(s["stroke"], "rgb(125, 140, 255)");
    EXPECT_EQ(s["ring"], json::parse("[96,96]"));
}

}  // namespace
