// The shell's life: creation, the main loop, the two thread helpers and exit.
#include "shell/gtk_shell.h"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the shell's Status is a type

#include <cxxabi.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/folders.h"
#include "shell/impl.h"
#include "util/linux/resident_pages.h"

namespace shell {

namespace {

// How long after start-up the program counts as settled in the tray.
constexpr guint kSettleSeconds = 2;

// Leaves this process without an EGL driver, and gives the web processes it
// starts one without a driver behind it. The EGL dispatch library reads its
// list of drivers (vendors) once, at the first call into it, from the files
// the variable below names: it is loaded, kept, and asked while the variable
// names no vendor. WebKit's UI side, which would load the system's driver with
// the first page only to ask it which render device the web processes should
// use, then finds no EGL display and names none. (Naming an unusable device,
// WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null, kept the driver out of this process
// too, but web processes given a device they cannot open never took the
// desktop's dark preference: the pages stayed light.)
//
// A web process cannot start without an EGL display, although it draws the
// pages in software: it would load the system's driver and with it LLVM.
// Before anything can start one, the variable names the vendor file beside
// the web engine instead (src/shell/web_egl): a display that initializes and
// can make nothing. The web processes inherit the environment as it is then.
// Without that file the variable goes again, and they load the system's
// driver. Whoever chose the vendors with these variables keeps the choice; a
// choice of this vendor file is the program's own, from before it started
// itself again after an update.
void keep_egl_driver_out() {
    constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path vendor = ec ? std::filesystem::path() : web_egl_vendor_file(exe);
    const char* chosen = g_getenv(kVendorFiles);
    if ((chosen && (vendor.empty() || vendor != chosen)) || g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) {
        return;
    }
    g_setenv(kVendorFiles, "/dev/null", TRUE);
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NODELETE)) {
        using QueryString = const char* (*)(void* display, int name);
        constexpr int kExtensions = 0x3055;  // EGL_EXTENSIONS
        if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
            query(nullptr, kExtensions);
        }
        dlclose(egl);
    }
    if (vendor.empty()) {
        g_unsetenv(kVendorFiles);
    } else {
        g_setenv(kVendorFiles, vendor.c_str(), TRUE);
    }
}

}  // namespace

GtkShell::Impl::~Impl() {
    end();
    destroy_windows();
    destroy_tray();
    release_hotkeys();
    web.reset();
    if (loop) g_main_loop_unref(loop);
}

void GtkShell::Impl::end() {
    ended = true;
    alive->store(false);
    calls.end();
}

util::Expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(PageLookup pages,
                                                                        AccessCheck access,
                                                                        Options options) {
    // The shell, the hotkeys and the capture all speak X11.
    static bool backend_chosen = false;
    if (!backend_chosen) {
        gdk_set_allowed_backends("x11");
        // Nothing of the shell draws with OpenGL, and loading the system's
        // GL driver costs tens of MiB for good (a software driver brings its
        // compiler). GDK would load it while it opens the display, only to
        // choose visuals for GL drawing. The pages are drawn in software
        // (hardware acceleration is off) and handed over in shared memory,
        // so the DMA-BUF renderer is off; WebKit's UI side would still load
        // the driver with the first page, to ask it which render device the
        // web processes should use: keep_egl_driver_out. Values set by whoever
        // started the program are kept.
        g_setenv("GDK_GL", "disable", FALSE);
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
        keep_egl_driver_out();
        // Captures allocate and free images of many MiB on worker threads.
        // With a fixed threshold such blocks are mapped apart and go back to
        // the system when freed (glibc would otherwise raise the threshold
        // after the first one and keep them in its heaps); two heaps instead
        // of one per busy thread leave less freed memory scattered.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_ARENA_MAX, 2);
        backend_chosen = true;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return util::unexpected(std::string("cannot open the X11 display"));
    }
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        return util::unexpected(std::string("the display is not an X11 display"));
    }

    auto impl = std::make_shared<Impl>();
    impl->self = impl;
    impl->give_back_memory = [] {
        // On a worker: dropping the pages takes tens of milliseconds, which a
        // hotkey pressed meanwhile need not wait for.
        const auto give_back = [] {
            malloc_trim(0);
            util::pages::give_back();
        };
        try {
            std::thread(give_back).detach();
        } catch (const std::system_error&) {
            give_back();
        }
    };
    impl->pages = std::move(pages);
    impl->access = std::move(access);
    impl->options = std::move(options);
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

util::Expected<int, std::string> GtkShell::run(std::function<app::Status()> setup) {
    if (impl_->ran) return util::unexpected(std::string("the shell has already run"));
    impl_->ran = true;
    if (impl_->exit_requested) return impl_->exit_code;
    impl_->loop = g_main_loop_new(nullptr, FALSE);

    struct Start {
        Impl* impl;
        std::function<app::Status()> setup;
        std::optional<std::string> error;
    } start{impl_.get(), std::move(setup), std::nullopt};

    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            if (s->setup) {
                app::Status status = s->setup();
                if (!status) {
                    s->error = status.error();
                    g_main_loop_quit(s->impl->loop);
                    return G_SOURCE_REMOVE;
                }
            }
            // Once the program has settled in the tray, what it keeps
            // resident of its own and its libraries' code is what it returns
            // to whenever windows or engines are let go.
            g_timeout_add_seconds_full(
                G_PRIORITY_LOW, kSettleSeconds,
                [](gpointer) -> gboolean {
                    util::pages::mark_baseline();
                    return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        &start, nullptr);
    g_source_attach(source, g_main_context_default());

    g_main_loop_run(impl_->loop);

    impl_->end();
    g_source_destroy(source);
    g_source_unref(source);
    g_main_loop_unref(impl_->loop);
    impl_->loop = nullptr;
    if (start.error) return util::unexpected(std::move(*start.error));
    return impl_->exit_code;
}

void GtkShell::exit(int code) {
    impl_->exit_code = code;
    impl_->exit_requested = true;
    // Ending starts now: what is still queued for the main thread is dropped
    // and the workers waiting for it go on at once.
    impl_->end();
    if (impl_->loop) g_main_loop_quit(impl_->loop);
}

void GtkShell::end_process(int code) {
    leave_desktop();
    _exit(code);
}

void GtkShell::leave_desktop() {
    impl_->end();
    std::fflush(nullptr);
    if (impl_->copied) {
        // Waits for a clipboard keeper, when one runs, to take a copy of the
        // image (it offers it once this process is gone).
        gtk_clipboard_store(
            gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD));
    }
    impl_->copied = false;
    impl_->remove_icon_dir();
}

void GtkShell::on_main(std::function<void()> task) { post_main(impl_->alive, std::move(task)); }

void GtkShell::run_task(const std::function<void()>& task) {
    try {
        task();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must unwind to its end
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a worker task ended with an exception: %s\n", e.what());
    } catch (...) {
        std::fputs("a worker task ended with an exception\n", stderr);
    }
}

void GtkShell::spawn(std::function<void()> task) {
    try {
        std::thread([task = std::move(task)] { run_task(task); }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

bool GtkShell::call_on_main(std::function<void()> task) {
    return impl_->calls.call(std::move(task));
}

util::Expected<std::filesystem::path, std::string> GtkShell::data_dir() const {
    return data_dir_for(impl_->options.app_id, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::uint64_t GtkShell::x_window(const std::string& label) const {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return 0;
    GdkWindow* window = gtk_widget_get_window(entry->window);
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    return gdk_x11_window_get_xid(window);
}

std::string GtkShell::page_uri(const std::string& label) const {
    WindowEntry* entry = impl_->find(label);
    // A window exists only once the web engine is loaded.
    if (!entry || !impl_->web) return {};
    return impl_->web->uri(entry->view);
}

}  // namespace shell
