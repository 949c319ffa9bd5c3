// The shell's web part: WebKitGTK views, the program's URL schemes and the
// page bridge. It lives in a module of its own (tamberlyn-web.so) that the
// shell loads with the first window, so a program idling in the tray never
// maps the web engine's libraries. Tests link it into the test program
// instead (the target tamberlyn_shell).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "main/shell.h"
#include "shell/gtk_shell.h"

namespace shell {

struct WindowEntry;

class WebEngine {
public:
    virtual ~WebEngine() = default;

    // A new view for the window `entry` with the page bridge and `spec`'s
    // start-up script, under the program's content policy. Its page is
    // loaded with load().
    virtual GtkWidget* make_view(WindowEntry& entry, const app::WindowSpec& spec) = 0;
    // Starts the web process that the next views will share, when none runs:
    // a window is about to open (a hotkey was pressed, the tray menu opened).
    // It goes with the context, a while after the last view.
    virtual void warm() = 0;
    virtual void load(GtkWidget* view, const std::string& uri) = 0;
    // Asks the view's page to report its next frame drawn with all its
    // images, as it does after its load.
    virtual void report_painted(GtkWidget* view) = 0;
    // Runs a script in the view's page.
    virtual void run_script(GtkWidget* view, const std::string& script) = 0;
    // The address the view shows, empty when none.
    virtual std::string uri(GtkWidget* view) = 0;

    // The web process that the views made now share, by number: the number
    // a view's window keeps (WindowEntry::process) names the process its
    // page runs in.
    virtual unsigned process() const = 0;
    // Gives up on the current web process: the process of `stuck` (a view
    // of it; may be null) is ended, with every page in it, and the views
    // made from now on share a fresh one under a new number.
    virtual void renew_process(GtkWidget* stuck) = 0;
    // The window `entry` hears nothing more from `view`, which it is about
    // to replace.
    virtual void detach_view(GtkWidget* view, WindowEntry& entry) = 0;
    // The shell's hold on the web process (Impl::web_held) changed: the
    // context stays while held or while a view is left, and goes a while
    // after neither is.
    virtual void hold_changed() = 0;
};

// Makes the engine of a shell.
using MakeWebEngine = WebEngine* (*)(GtkShell::Impl& impl);

// The engine linked into the program itself, or null: then the shell loads
// the module (web_loader.cpp).
extern MakeWebEngine linked_web_engine;

// The module's file name and its one entry point, a MakeWebEngine. The module
// is never unloaded, so what it made stays valid until the process ends.
inline constexpr const char* kWebModuleName = "tamberlyn-web.so";
inline constexpr const char* kWebModuleEntry = "tamberlyn_make_web_engine";

// Where the module is for the program at `exe`: in an installed prefix,
// <prefix>/libexec/tamberlyn-screenshot/ beside <prefix>/bin/; in a build tree,
// where the program sits in the build folder itself, <that folder>/libexec/...
// The installed place when neither exists.
std::filesystem::path web_module_path(const std::filesystem::path& exe);

// The EGL vendor of the web processes, a display without a driver
// (src/shell/web_egl): its vendor file for EGL's dispatch library, beside the
// module, and the library that file names, beside it. Empty when either is
// missing there.
inline constexpr const char* kWebEglVendorName = "tamberlyn-web-egl.json";
inline constexpr const char* kWebEglLibraryName = "tamberlyn-web-egl.so";
std::filesystem::path web_egl_vendor_file(const std::filesystem::path& exe);

}  // namespace shell
