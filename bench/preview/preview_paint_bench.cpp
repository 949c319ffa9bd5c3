// How long the preview window takes to show a capture: from the moment the
// program opens it (`open_preview`, which the capture job posts right after
// the accessibility text is read) to the first frame on screen that shows
// the staged image, on the real GTK/WebKitGTK shell with the real page.
//
//   preview_paint_bench <png> <runs> <x> <y> <rrggbb>
//
// The image must show the colour rrggbb at screen pixel (x, y) once the
// preview displays it (a solid block around the middle of the image does).
// A watcher thread reads that pixel from the X server every 0.5 ms. Each run
// also notes when the page's script first asked for the capture's status.
// Prints one line per run and the medians, in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/product_config.h"
#include "main/app.h"
#include "main/parts.h"
#include "main/preview.h"
#include "main/workflow.h"
#include "shell/gtk_shell.h"

// Last: Xlib's macros (Status, Bool, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads one screen pixel over a connection of its own.
class Pixel {
public:
    Pixel(int x, int y) : x_(x), y_(y), display_(XOpenDisplay(nullptr)) {}
    ~Pixel() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    unsigned long rgb() {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, 1, 1, AllPlanes,
                                  ZPixmap);
        if (!image) return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }

private:
    int x_, y_;
    Display* display_;
};

bool close_to(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xff);
        const int cb = static_cast<int>((b >> shift) & 0xff);
        if (std::abs(ca - cb) > 3) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <png> <runs> <x> <y> <rrggbb>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int runs = std::atoi(argv[2]);
    const int px = std::atoi(argv[3]);
    const int py = std::atoi(argv[4]);
    const unsigned long colour = std::strtoul(argv[5], nullptr, 16);
    if (png.empty() || runs < 1) return 2;

    // When the page of the current run first asked for its status.
    auto* asked_mutex = new std::mutex;
    auto* asked = new std::optional<Clock::time_point>;
    app::PartsOptions options;
    options.app_id = config::product_config().bundle_identifier + ".bench";
    options.permissions = permission::Platform{};
    options.on_call = [asked_mutex, asked](const app::Call& call) {
        if (call.command != "preview_state") return;
        std::lock_guard lock(*asked_mutex);
        if (!*asked) *asked = Clock::now();
    };
    auto built = app::build_parts(std::move(options));
    if (!built) {
        std::fprintf(stderr, "bench: %s\n", built.error().c_str());
        return 2;
    }
    shell::GtkShell& shell = built->shell;
    app::App* application = &built->app;

    auto ran = shell.run([&]() -> app::Status {
        shell.spawn([&, application, png, runs, px, py, colour] {
            Pixel pixel(px, py);
            if (!pixel.ok()) {
                std::fprintf(stderr, "bench: no X display\n");
                shell.on_main([&shell] { shell.exit(2); });
                return;
            }
            std::vector<double> paint, script;
            for (int run = 0; run < runs; ++run) {
                if (close_to(pixel.rgb(), colour)) {
                    std::fprintf(stderr, "bench: the colour is on screen before the preview\n");
                    break;
                }
                {
                    std::lock_guard lock(*asked_mutex);
                    asked->reset();
                }
                auto opened = std::make_shared<std::atomic<std::int64_t>>(0);
                const std::string id = "bench-" + std::to_string(run);
                shell.on_main([application, id, png, opened] {
                    opened->store(Clock::now().time_since_epoch().count());
                    app::open_preview(*application, id, png, 1.0);
                });
                const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
                while (!close_to(pixel.rgb(), colour) && Clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                const Clock::time_point seen = Clock::now();
                const Clock::time_point start{Clock::duration(opened->load())};
                if (opened->load() == 0 || seen >= limit) {
                    std::fprintf(stderr, "bench: run %d never showed the image\n", run);
                    break;
                }
                std::optional<Clock::time_point> first_call;
                {
                    std::lock_guard lock(*asked_mutex);
                    first_call = *asked;
                }
                paint.push_back(ms(seen - start));
                script.push_back(first_call ? ms(*first_call - start) : -1);
                std::printf("run %d: page script asked for the status after %.1f ms, image on "
                            "screen after %.1f ms\n",
                            run + 1, script.back(), paint.back());
                std::fflush(stdout);
                shell.on_main([application] { app::close_window(*application, "preview"); });
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            }
            const bool complete = static_cast<int>(paint.size()) == runs;
            if (complete) {
                std::printf("median over %d runs: page script %.1f ms, first paint of the image "
                            "%.1f ms\n",
                            runs, median(script), median(paint));
            }
            shell.on_main([&shell, complete] { shell.exit(complete ? 0 : 1); });
        });
        return {};
    });
    if (!ran) {
        std::fprintf(stderr, "bench: %s\n", ran.error().c_str());
        return 2;
    }
    shell.end_process(*ran);
}
