// tamberlyn-screenshot: the tray program. Builds its parts with the
// compiled-in configuration (main/parts.h), makes sure it is the only copy on
// the X server, and runs until "Quit".
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "config/product_config.h"
#include "main/app.h"
#include "main/parts.h"
#include "main/program_parts.h"
#include "main/setup.h"
#include "main/tray.h"
#include "main/updates.h"
#include "shell/gtk_shell.h"
#include "shell/running_copy.h"

namespace {

// How long a second start waits for the running copy to show its settings.
constexpr int kAskTimeoutMs = 25000;

int fail(std::string_view what, const std::string& error) {
    std::fprintf(stderr, "tamberlyn-screenshot: %.*s: %s\n", static_cast<int>(what.size()),
                 what.data(), error.c_str());
    return 1;
}

}  // namespace

int main() {
    const config::ProductConfig& config = config::product_config();

    app::PartsOptions options;
    options.config = &config;
    options.pages = [&config](std::string_view path) { return app::program_page(config, path); };
    auto built = app::build_parts(std::move(options));
    if (!built) return fail("cannot start", built.error());
    shell::GtkShell& shell = built->shell;
    app::App* application = &built->app;

    // One copy per user and X server, however DISPLAY names the server. A
    // second start has the running copy show its settings window, as the
    // tray's item does, and ends before it makes a tray icon, grabs a hotkey
    // or looks at the staging folder.
    auto running = shell::claim_or_ask(
        shell::running_copy_selection(config.bundle_identifier, getuid()),
        [application] { app::on_menu(*application, "settings"); }, kAskTimeoutMs);
    if (!running) shell.end_process(fail("not started", running.error()));
    if (!*running) {
        std::fputs("tamberlyn-screenshot: already running on this display; its settings window "
                    "is shown\n",
                    stderr);
        shell.end_process(0);
    }
    // Held until the process ends: the X server lets go of the selection then.
    shell::RunningCopy* held = running->release();
    app::program_services(application->services);

    auto ran = shell.run([application] { return app::setup(*application); });
    // Worker threads may still run: the process ends here, without the
    // teardown that returning from main would start under them.
    if (!ran) shell.end_process(fail("start-up failed", ran.error()));
    // An installed update asked for a restart: the new version's program
    // replaces this process, which first lets go of the desktop.
    shell.leave_desktop();
    delete held;
    if (auto restarted = app::restart_after_update(*application); !restarted) {
        shell.end_process(fail("restart failed", restarted.error()));
    }
    shell.end_process(*ran);
}
