// The preview page in the real web engine: the page's own files from ui/, a
// stand-in for the program's preview commands and capture images, and a
// person's pointer and keys through xdotool. Runs inside tests/e2e/harness.sh.
//
// The footer drawing is replaced by a stand-in that reports the options it
// was given and returns the image unchanged, so that the marked copy that
// reaches "highlight_save" is exactly the highlight drawing; the footer has
// tests of its own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/main_loop.h"
#include "shell/gtk_shell.h"

namespace {

using test_support::wait_for;
using test_support::xdotool;

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kId = "0190c2a4-5e1d-7000-8000-00000000abcd";
constexpr int kWidth = 1600;
constexpr int kHeight = 800;

constexpr const char* kFooterStandIn = R"js(
export async function drawFooter(png, opts) {
  const bytes = new Uint8Array(png);
  await window.__TAMBERLYN__.invoke('footer_seen', { opts, isBytes: png instanceof Uint8Array });
  return bytes;
}
)js";

// Reports what the page shows whenever the test sends the event "probe"
// ({ seq, pixels: [[x, y], ...] }): the elements, and the editor canvas's
// colour at the given image pixels.
constexpr const char* kProbe = R"js(
(() => {
  const t = window.__TAMBERLYN__;
  const seen = (el) => {
    const r = el.getBoundingClientRect();
    return {
      hidden: el.hidden || el.getClientRects().length === 0,
      text: el.textContent.replace(/\s+/g, ' ').trim(),
      box: [r.left, r.top, r.width, r.height],
    };
  };
  addEventListener('DOMContentLoaded', () => {
    t.listen('probe', ({ payload }) => {
      const $ = (id) => document.getElementById(id);
      const report = { seq: payload.seq, docTitle: document.title };
      for (const id of ['title', 'files', 'highlight-result', 'error', 'clipboard', 'hint',
                        'highlight', 'cancel', 'save']) {
        report[id] = seen($(id));
      }
      for (const id of ['highlight', 'cancel', 'save']) report[id].disabled = $(id).disabled;
      report.files.lines = [...$('files').children].map((line) => line.textContent);
      report.highlightFiles = [...$('highlight-files').children].map((line) => line.textContent);
      report.clipboardFailed = $('clipboard').classList.contains('failed');
      const img = $('capture');
      report.image = { ...seen(img), src: img.src, alt: img.alt, complete: img.complete,
                       natural: [img.naturalWidth, img.naturalHeight] };
      const canvas = $('editor');
      report.canvas = { ...seen(canvas), size: [canvas.width, canvas.height] };
      const colour = (x, y) => canvas.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3);
      report.pixels = (payload.pixels || []).map(([x, y]) =>
        canvas.width > 0 ? Array.from(colour(x, y)) : []);
      report.stage = seen(document.querySelector('.stage'));
      t.invoke('report', report);
    });
  });
})();
)js";

// The colour of pixel (x, y) of the test capture.
guint8 red_at(int x, int) { return static_cast<guint8>(x % 251); }
guint8 green_at(int, int y) { return static_cast<guint8>((y * 3) % 241); }
constexpr guint8 kBlue = 200;

std::string encode(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

// A capture whose every pixel tells where it is.
std::string capture_png(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            guint8* p = pixels + y * stride + x * 3;
            p[0] = red_at(x, y);
            p[1] = green_at(x, y);
            p[2] = kBlue;
        }
    }
    std::string png = encode(pixbuf);
    g_object_unref(pixbuf);
    return png;
}

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    int stride = 0;
    std::string pixels;

    std::array<int, 3> at(int x, int y) const {
        const auto* p = reinterpret_cast<const guint8*>(pixels.data()) + y * stride + x * channels;
        return {p[0], p[1], p[2]};
    }
};

std::optional<Image> decode(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<Image> image;
    if (ok) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        Image i;
        i.width = gdk_pixbuf_get_width(pixbuf);
        i.height = gdk_pixbuf_get_height(pixbuf);
        i.channels = gdk_pixbuf_get_n_channels(pixbuf);
        i.stride = gdk_pixbuf_get_rowstride(pixbuf);
        i.pixels.assign(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pixbuf)),
                        static_cast<std::size_t>(i.stride) * (i.height - 1) + i.width * i.channels);
        image = std::move(i);
    }
    g_object_unref(loader);
    return image;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Rect {
    int x, y, w, h;
};

class PreviewPage : public ::testing::Test {
protected:
    std::unique_ptr<shell::GtkShell> shell;
    std::vector<json> reports;
    std::vector<app::Call> calls;  // every call but the probe's reports
    std::string status = R"({"state":"saving"})";
    const std::string staged = capture_png(kWidth, kHeight);
    // What the image scheme serves once the capture is saved: the capture
    // with a band below it, in place of the footer.
    const std::string with_footer = capture_png(kWidth, kHeight + 60);
    std::string served = staged;
    int probes = 0;
    const json opts = json::parse(R"({"capturedBy":"Ada","capturedAt":"2026-11-06T10:00:00.000Z",
        "appName":"Files","windowTitle":"Home","url":"","scale":1,
        "highlightedAt":"2026-11-06T10:05:00.000Z"})");

    void SetUp() override {
        auto pages = [](std::string_view path) -> std::optional<std::string> {
            if (path == "/footer.js") return std::string(kFooterStandIn);
            if (path.find("..") != std::string_view::npos) return std::nullopt;
            return read_file(std::string(TAMBERLYN_UI_DIR) + std::string(path));
        };
        auto access = [](std::string_view, std::string_view label, bool own) {
            return own && label == "preview";
        };
        auto made = shell::GtkShell::create(pages, access);
        ASSERT_TRUE(made) << made.error();
        shell = std::move(*made);
        shell->set_command_handler(
            [this](const app::Call& c, app::Respond r) { handle(c, std::move(r)); });
        // The shell hands over the path as requested; the program drops
        // its leading slashes.
        shell->set_image_handler([this](const std::string& path) {
            if (path.substr(std::min(path.find_first_not_of('/'), path.size())) ==
                std::string("preview-") + kId)
                return app::SchemeReply{200, "image/png", served};
            return app::SchemeReply{404, "", ""};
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
            return;
        }
        calls.push_back(c);
        if (c.command == "preview_state") {
            if (json::parse(c.body).value("id", "") != kId) {
                respond(app::Answer::error("the preview is closed"));
            } else {
                respond(app::Answer::json(status));
            }
        } else if (c.command == "preview_original") {
            respond(app::Answer::bytes(staged));
        } else if (c.command == "highlight_start") {
            respond(app::Answer::json(opts.dump()));
        } else if (c.command == "highlight_save") {
            respond(app::Answer::json(std::string(R"({"png":")") + kId +
                                      R"(.highlight.png","json":")" + kId +
                                      R"(.highlight.json","clipboard":null})"));
        } else {
            respond(app::Answer::json("null"));
        }
    }

    void open() {
        app::WindowSpec spec;
        spec.label = "preview";
        spec.page = std::string("preview.html?id=") + kId + "&scale=2";
        spec.title = "Tamberlyn Screenshot";
        spec.width = 760;
        spec.height = 600;
        spec.init_script = kProbe;
        auto opened = shell->open_window(spec);
        ASSERT_TRUE(opened) << opened.error();
    }

    // Asks the page what it shows until `until` holds for the answer; the
    // last answer either way. A question the page missed is asked again
    // after a while; an answer to an earlier question of this call that comes
    // late counts as well, so that a slow page is not asked faster than it
    // answers.
    json probe(const std::function<bool(const json&)>& until, const json& pixels = json::array()) {
        json last;
        const int first = probes + 1;
        int seen = 0;  // the newest question of this call answered so far
        const auto end = std::chrono::steady_clock::now() + test_support::kHangCeiling;
        while (std::chrono::steady_clock::now() < end) {
            const int seq = ++probes;
            shell->emit("preview", "probe", json{{"seq", seq}, {"pixels", pixels}}.dump());
            const json* answer = nullptr;
            wait_for(
                [&] {
                    for (const json& r : reports) {
                        const int n = r.value("seq", 0);
                        if (n >= first && n > seen) {
                            seen = n;
                            answer = &r;
                        }
                    }
                    return answer != nullptr;
                },
                2s);
            if (answer) {
                last = *answer;
                if (until(last)) return last;
            }
            wait_for([] { return false; }, 100ms);
        }
        ADD_FAILURE() << "the page never showed what was expected; last: " << last.dump();
        return last;
    }

    std::vector<const app::Call*> calls_of(const std::string& command) const {
        std::vector<const app::Call*> found;
        for (const auto& c : calls) {
            if (c.command == command) found.push_back(&c);
        }
        return found;
    }

    std::string window() const { return std::to_string(shell->x_window("preview")); }

    // Moves the pointer to page point (x, y) of the preview window.
    std::vector<std::string> to(double x, double y) const {
        return {"mousemove", "--window", window(), std::to_string(std::lround(x)),
                std::to_string(std::lround(y))};
    }

    void click(const json& element) {
        const auto& b = element["box"];
        auto args = to(b[0].get<double>() + b[2].get<double>() / 2,
                       b[1].get<double>() + b[3].get<double>() / 2);
        args.insert(args.end(), {"click", "1"});
        EXPECT_EQ(xdotool(args), 0);
    }
};

bool shows(const json& element) { return !element["hidden"].get<bool>(); }

TEST_F(PreviewPage, ShowsTheCaptureWhileSavingThenWhereItWent) {
    open();
    json p = probe([](const json& r) {
        return r["image"]["complete"] == true && r["image"]["natural"][0] == kWidth;
    });
    EXPECT_EQ(p["docTitle"], "Tamberlyn Screenshot");
    EXPECT_EQ(p["title"]["text"], "Saving capture…");
    EXPECT_EQ(p["image"]["alt"], "Capture");
    EXPECT_EQ(p["image"]["src"], std::string("shot://localhost/preview-") + kId);
    for (const char* hidden :
         {"highlight", "cancel", "save", "clipboard", "error", "hint", "highlight-result"}) {
        EXPECT_FALSE(shows(p[hidden])) << hidden;
    }
    EXPECT_EQ(p["files"]["text"], "");
    // Shrunk to fit the stage with its proportions kept.
    const auto& box = p["image"]["box"];
    const auto& stage = p["stage"]["box"];
    EXPECT_LE(box[2].get<double>(), stage[2].get<double>() - 40 + 0.5);
    EXPECT_NEAR(box[2].get<double>() / box[3].get<double>(), 2.0, 0.01);

    // The capture is saved; a folder name is shown as text, never as markup.
    status = R"({"state":"saved","folder":"/tmp/shots <b>x</b>","clipboard":null})";
    served = with_footer;
    ASSERT_TRUE(shell->emit("preview", "preview-state", "null"));
    p = probe([](const json& r) {
        return r["image"]["complete"] == true && r["image"]["natural"][1] == kHeight + 60;
    });
    EXPECT_EQ(p["title"]["text"], "Saved in /tmp/shots <b>x</b>");
    EXPECT_EQ(p["files"]["lines"], (json{std::string(kId) + ".png", std::string(kId) + ".json"}));
    EXPECT_TRUE(shows(p["clipboard"]));
    EXPECT_EQ(p["clipboard"]["text"], "Capture copied to the clipboard.");
    EXPECT_FALSE(p["clipboardFailed"].get<bool>());
    EXPECT_EQ(p["image"]["src"], std::string("shot://localhost/preview-") + kId + "?saved");
    EXPECT_TRUE(shows(p["highlight"]));
    EXPECT_FALSE(shows(p["error"]));
    EXPECT_FALSE(shows(p["save"]));
    // Asked once at the start and once on the event.
    EXPECT_EQ(calls_of("preview_state").size(), 2u);
}

TEST_F(PreviewPage, MarksRectanglesAndSavesTheMarkedCopy) {
    status = R"({"state":"saved","folder":"/tmp/shots","clipboard":null})";
    open();
    json p = probe([](const json& r) { return shows(r["highlight"]); });
    click(p["highlight"]);
    p = probe([](const json& r) { return shows(r["canvas"]) && shows(r["hint"]); });
    EXPECT_EQ(p["canvas"]["size"], json::parse("[1600,800]"));
    EXPECT_EQ(p["hint"]["text"],
              "Drag to draw a rectangle. Click a rectangle to select it, then press Delete to "
              "remove it. Esc cancels.");
    EXPECT_FALSE(shows(p["image"]));
    EXPECT_FALSE(shows(p["highlight"]));
    EXPECT_TRUE(shows(p["cancel"]));
    EXPECT_TRUE(p["save"]["disabled"].get<bool>());

    const auto& c = p["canvas"]["box"];
    const double left = c[0], top = c[1], width = c[2], height = c[3];
    ASSERT_GT(width, 100);
    EXPECT_LT(width, kWidth) << "shown smaller than the image, so the mapping scales";
    // A page point at a fraction of the canvas, as the pointer can reach it.
    auto at = [&](double fx, double fy) {
        return std::pair<long, long>{std::lround(left + fx * width),
                                     std::lround(top + fy * height)};
    };
    auto image_x = [&](long x) {
        return static_cast<int>(std::lround(std::clamp(x - left, 0.0, width) * kWidth / width));
    };
    auto image_y = [&](long y) {
        return static_cast<int>(std::lround(std::clamp(y - top, 0.0, height) * kHeight / height));
    };
    auto rect = [&](std::pair<long, long> a, std::pair<long, long> b) {
        int x1 = image_x(a.first), x2 = image_x(b.first), y1 = image_y(a.second),
            y2 = image_y(b.second);
        return Rect{std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
    };
    auto drag = [&](std::pair<long, long> a, std::pair<long, long> b) {
        std::vector<std::string> args = to(a.first, a.second);
        args.insert(args.end(), {"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            auto more = to(a.first + (b.first - a.first) * step / 4.0,
                           a.second + (b.second - a.second) * step / 4.0);
            args.insert(args.end(), more.begin(), more.end());
        }
        args.insert(args.end(), {"mouseup", "1"});
        EXPECT_EQ(xdotool(args), 0);
    };

    // A; B drawn backwards from outside A so that its left frame crosses A;
    // C, then selected by a click and removed with Delete. Pointer and keys
    // take separate ways through the engine, so each step waits until the
    // canvas shows the one before: the colour of each rectangle's frame (6
    // pixels wide at the address's scale 2) tells which one is selected.
    const auto a1 = at(0.1, 0.2), a2 = at(0.4, 0.6);
    const auto b1 = at(0.7, 0.9), b2 = at(0.3, 0.5);
    const auto c1 = at(0.8, 0.1), c2 = at(0.95, 0.3);
    const Rect a = rect(a1, a2), b = rect(b1, b2), gone = rect(c1, c2);
    const json frames = {{a.x - 3, a.y + a.h / 2}, {gone.x - 3, gone.y + gone.h / 2}};
    const json white = {255, 255, 255}, blue = {0x49, 0x5D, 0xCC};
    // Waits until A's frame has the colour `frame_a` and C's `frame_c`; a
    // null `frame_c`: C has no frame any more.
    auto framed = [&](const json& frame_a, const json& frame_c) {
        return probe(
            [&](const json& r) {
                const json& px = r["pixels"];
                if (px.size() != 2 || px[0] != frame_a) return false;
                if (frame_c.is_null()) return px[1] != white && px[1] != blue && px[1].size() == 3;
                return px[1] == frame_c;
            },
            frames);
    };
    auto click_at = [&](const Rect& r) {
        auto args = to(left + (r.x + r.w / 2.0) * width / kWidth,
                       top + (r.y + r.h / 2.0) * height / kHeight);
        args.insert(args.end(), {"click", "1"});
        EXPECT_EQ(xdotool(args), 0);
    };
    // Waits until `r` shows selected, the rectangle just drawn: a drag begins
    // only once the page has ended the one before.
    auto drawn = [&](const Rect& r) {
        probe([&](const json& p) { return p["pixels"].size() == 1 && p["pixels"][0] == white; },
              json{{r.x - 3, r.y + r.h / 2}});
    };
    drag(a1, a2);
    drawn(a);
    drag(b1, b2);
    drawn(b);
    drag(c1, c2);
    framed(blue, white);  // the rectangle drawn last is selected
    click_at(a);
    framed(white, blue);
    click_at(gone);
    framed(blue, white);
    EXPECT_EQ(xdotool({"key", "Delete"}), 0);
    p = framed(blue, nullptr);
    click(p["save"]);

    ASSERT_TRUE(wait_for([&] { return !calls_of("highlight_save").empty(); }))
        << "no marked copy was saved";
    const json sent = json::parse(calls_of("highlight_start").at(0)->body);
    EXPECT_EQ(sent, (json{{"rects", {{a.x, a.y, a.w, a.h}, {b.x, b.y, b.w, b.h}}}}));

    // The footer drawing got the options "highlight_start" answered, and
    // PNG bytes.
    const auto seen = calls_of("footer_seen");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(json::parse(seen[0]->body), (json{{"opts", opts}, {"isBytes", true}}));

    const app::Call* save = calls_of("highlight_save").at(0);
    EXPECT_TRUE(save->raw);
    std::optional<Image> marked = decode(save->body);
    ASSERT_TRUE(marked);
    ASSERT_EQ(marked->width, kWidth);
    ASSERT_EQ(marked->height, kHeight);
    auto original = [](int x, int y) {
        return std::array<int, 3>{red_at(x, y), green_at(x, y), kBlue};
    };
    auto dimmed = [&](int x, int y) {
        auto o = original(x, y);
        return std::array<int, 3>{static_cast<int>(std::lround(o[0] * 0.6)),
                                  static_cast<int>(std::lround(o[1] * 0.6)),
                                  static_cast<int>(std::lround(o[2] * 0.6))};
    };
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i) {
            if (std::abs(got[i] - want[i]) > 1) return false;
        }
        return true;
    };
    struct Probe {
        const char* what;
        int x, y;
        std::array<int, 3> want;
    };
    const int amid = a.y + a.h / 2;
    const int shared = std::max(a.y, b.y) + 10;  // a row inside A and B
    const Probe pixels[] = {
        {"outside every rectangle", 5, 5, dimmed(5, 5)},
        {"inside A", a.x + 10, a.y + 10, original(a.x + 10, a.y + 10)},
        {"inside B", b.x + b.w - 10, b.y + b.h - 10, original(b.x + b.w - 10, b.y + b.h - 10)},
        // The frame at the footer's scale 1 is 3 pixels wide, right outside.
        {"A's frame", a.x - 2, amid, {0x49, 0x5D, 0xCC}},
        {"A's frame, inner column", a.x - 1, amid, {0x49, 0x5D, 0xCC}},
        {"beyond A's frame", a.x - 4, amid, dimmed(a.x - 4, amid)},
        {"A's first column", a.x, amid, original(a.x, amid)},
        // B's frame crosses A: there A's own pixels show.
        {"B's frame inside A", b.x - 2, shared, original(b.x - 2, shared)},
        {"B's frame outside A", b.x - 2, a.y + a.h + 20, {0x49, 0x5D, 0xCC}},
        {"where C was", gone.x + 5, gone.y + 5, dimmed(gone.x + 5, gone.y + 5)},
    };
    for (const Probe& px : pixels) {
        auto got = marked->at(px.x, px.y);
        EXPECT_TRUE(near(got, px.want))
            << px.what << " at " << px.x << "," << px.y << ": got " << got[0] << "," << got[1]
            << "," << got[2] << " want " << px.want[0] << "," << px.want[1] << "," << px.want[2];
    }

    p = probe([](const json& r) { return shows(r["highlight-result"]) && shows(r["image"]); });
    EXPECT_EQ(p["highlight-result"]["text"].get<std::string>().rfind("Highlight saved", 0), 0u);
    EXPECT_EQ(p["highlightFiles"],
              (json{std::string(kId) + ".highlight.png", std::string(kId) + ".highlight.json"}));
    EXPECT_EQ(p["clipboard"]["text"], "Highlight copied to the clipboard.");
    EXPECT_EQ(p["image"]["src"].get<std::string>().rfind("blob:", 0), 0u) << p["image"]["src"];
    EXPECT_FALSE(shows(p["canvas"]));
    EXPECT_FALSE(shows(p["hint"]));
    EXPECT_TRUE(shows(p["highlight"]));
    EXPECT_FALSE(shows(p["error"]));
    p = probe([](const json& r) { return r["image"]["complete"] == true; });
    EXPECT_EQ(p["image"]["natural"], json::parse("[1600,800]"));
}

}  // namespace
