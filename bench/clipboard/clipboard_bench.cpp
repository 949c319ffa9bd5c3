// The cost of putting a saved capture on the clipboard: app::copy_png on the
// real shell, called from a worker thread as the capture job calls it, with
// the PNG of a file. Each run times the call (wall clock) and the CPU time
// the process spends on it and on any work it leaves behind (all threads,
// read once the program has idled for a while after the call), then asks for
// the clipboard as image/png from a client of its own and checks that the
// bytes it gets are the file's.
//
//   clipboard_bench PNG [RUNS]     RUNS defaults to 15; needs an X display
//
// Prints every run and the medians; exits 1 when a copy failed.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/product_config.h"
#include "main/app.h"
#include "main/capture_job.h"
#include "main/parts.h"
#include "shell/gtk_shell.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a worker the copy may have started to finish.
constexpr auto kSettle = 1500ms;

double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The clipboard's image/png as another program gets it.
std::string pasted_png() {
    const char* script =
        "import sys, gi\n"
        "gi.require_version('Gtk', '3.0')\n"
        "from gi.repository import Gtk, Gdk\n"
        "d = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_contents("
        "Gdk.Atom.intern('image/png', False))\n"
        "sys.stdout.buffer.write(d.get_data() if d else b'')\n";
    std::string command = "/usr/bin/python3 -c \"" + std::string(script) + "\"";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: clipboard_bench PNG [RUNS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 15;
    if (png.empty()) {
        std::fprintf(stderr, "clipboard_bench: cannot read %s\n", argv[1]);
        return 2;
    }

    app::PartsOptions options;
    options.app_id = config::product_config().bundle_identifier + ".bench";
    options.permissions = permission::Platform{};
    auto built = app::build_parts(std::move(options));
    if (!built) {
        std::fprintf(stderr, "clipboard_bench: %s\n", built.error().c_str());
        return 2;
    }
    shell::GtkShell& shell = built->shell;
    app::App* application = &built->app;

    auto ran = shell.run([&]() -> app::Status {
        shell.spawn([&shell, application, png, runs] {
            // What the idle program spends in the same time, taken off each run.
            const double idle_start = process_cpu_ms();
            std::this_thread::sleep_for(kSettle);
            const double idle = process_cpu_ms() - idle_start;

            std::vector<double> wall, cpu;
            bool ok = true;
            std::printf("PNG of %zu bytes; idle CPU over %lld ms: %.1f ms\n", png.size(),
                        static_cast<long long>(kSettle.count()), idle);
            for (int i = 0; i < runs && ok; ++i) {
                const double cpu_start = process_cpu_ms();
                const auto start = std::chrono::steady_clock::now();
                auto copied = app::copy_png(*application, png);
                const auto end = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(kSettle);
                if (!copied) {
                    std::fprintf(stderr, "copy failed: %s\n", copied.error().c_str());
                    ok = false;
                    break;
                }
                wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
                cpu.push_back(process_cpu_ms() - cpu_start - idle);
                const bool same = pasted_png() == png;
                std::printf("run %2d: call %7.1f ms, CPU %7.1f ms, pasted PNG %s\n", i + 1,
                            wall.back(), cpu.back(), same ? "is the file" : "differs");
            }
            if (ok) {
                std::printf("median: call %.1f ms, CPU %.1f ms\n", median(wall), median(cpu));
            }
            std::fflush(stdout);
            shell.on_main([&shell, ok] { shell.exit(ok ? 0 : 1); });
        });
        return {};
    });
    if (!ran) {
        std::fprintf(stderr, "clipboard_bench: %s\n", ran.error().c_str());
        return 2;
    }
    return ran.value();
}
