// A program that ends through the shell's exit while worker threads are busy:
// one keeps making Xlib calls on connections of its own (as the capture does),
// one keeps asking the main thread for work with call_on_main. Used by exit_test.cpp.
//
//   exit_probe [--tray] [--copy] [--fail-setup] [--after-ms N]
//
// --tray builds the tray icon; --copy puts a 3 x 2 image on the clipboard;
// --fail-setup makes the setup fail (after the tray was built) instead of
// quitting with 0; --after-ms N quits N ms after the setup (default 0).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/x11/x11_platform.h"
#include "shell/gtk_shell.h"

namespace {

// Opaque red, green, blue / half-transparent white, black, grey.
const std::string kImage(
    "\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff"
    "\xff\xff\xff\x80\x00\x00\x00\xff\x80\x80\x80\x40",
    24);

// The RGBA image as PNG, written by GTK's image library.
std::string png_of(const std::string& rgba, int w, int h) {
    GBytes* data = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
    g_bytes_unref(data);
    gchar* buffer = nullptr;
    gsize size = 0;
    std::string png;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
        png.assign(buffer, size);
    }
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// What the capture workers do: window lists and displays, each call on a
// connection of its own.
void xlib_worker() {
    capture::x11::X11Platform desktop;
    for (;;) {
        (void)desktop.window_list(17);
        (void)desktop.active_displays();
        (void)desktop.pointer();
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool tray = false, copy = false, fail_setup = false;
    unsigned after_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tray") {
            tray = true;
        } else if (arg == "--copy") {
            copy = true;
        } else if (arg == "--fail-setup") {
            fail_setup = true;
        } else if (arg == "--after-ms" && i + 1 < argc) {
            after_ms = static_cast<unsigned>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "exit_probe: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    auto made = shell::GtkShell::create(
        [](std::string_view) { return std::optional<std::string>(); },
        [](std::string_view, std::string_view, bool) { return false; });
    if (!made) {
        std::fprintf(stderr, "exit_probe: %s\n", made.error().c_str());
        return 2;
    }
    shell::GtkShell& shell = *made.value().release();

    auto ran = shell.run([&]() -> app::Status {
        if (tray) {
            std::string icon(16 * 16 * 4, '\x40');
            if (auto built = shell.build_tray(icon, 16, 16, "probe", {}, nullptr); !built) {
                return built;
            }
        }
        if (fail_setup) return util::unexpected(std::string("setup failed on purpose"));
        if (copy) {
            // Probes run side by side on one display: the X server refuses the
            // clipboard to a probe whose request is older than another's
            // taking of it, so a refused copy is tried again.
            app::Status copied;
            for (int tries = 0; tries < 5; ++tries) {
                copied = shell.copy_png(png_of(kImage, 3, 2));
                if (copied) break;
            }
            if (!copied) return copied;
        }
        shell.spawn(xlib_worker);
        shell.spawn([&shell] {
            for (;;) shell.call_on_main([&shell] { (void)shell.window_labels(); });
        });
        g_timeout_add(after_ms, [](gpointer s) -> gboolean {
            static_cast<shell::GtkShell*>(s)->exit(0);
            return G_SOURCE_REMOVE;
        }, &shell);
        return {};
    });
    if (!ran) {
        std::fprintf(stderr, "exit_probe: %s\n", ran.error().c_str());
        shell.end_process(1);
    }
    shell.end_process(*ran);
}
