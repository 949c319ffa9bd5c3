// tamberlyn-screenshot: the tray program. Builds the shell with the
// compiled-in configuration, hands it the shared state, the command table,
// the image scheme and the hotkey handler, and runs until "Quit".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/x11/x11_platform.h"
#include "config/product_config.h"
#include "guide/gtk/desktop.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/handlers.h"
#include "main/preview.h"
#include "main/program_parts.h"
#include "main/setup.h"
#include "main/state.h"
#include "main/tray.h"
#include "main/updates.h"
#include "permission/linux/checks.h"
#include "shell/gtk_shell.h"
#include "shell/running_copy.h"
#include "text/atspi/reader.h"
#include "text/tesseract/recognizer.h"
#include "update/linux/service.h"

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

    shell::Options options;
    options.app_id = config.bundle_identifier;
    auto created = shell::GtkShell::create(
        [&config](std::string_view path) { return app::program_page(config, path); },
        [&config](std::string_view command, std::string_view label, bool own_page) {
            return config.access.allowed(command, label, own_page);
        },
        options);
    if (!created) return fail("cannot start", created.error());

    // The shell, the state and everything the worker threads reach live until
    // the process ends: threads that are still running when "Quit" ends the
    // loop never find them gone.
    shell::GtkShell& shell = *created.value().release();
    auto* desktop = new capture::x11::X11Platform();
    auto* state = new app::State();
    auto* application = new app::App(shell, config, *state, permission::desktop::platform());

    // One copy per user and display. A second start has the running copy show
    // its settings window, as the tray's item does, and ends before it makes a
    // tray icon, grabs a hotkey or looks at the staging folder.
    const char* display = std::getenv("DISPLAY");
    auto running = shell::claim_or_ask(
        shell::running_copy_name(config.bundle_identifier, getuid(), display ? display : ""),
        [application] { app::on_menu(*application, "settings"); }, kAskTimeoutMs);
    if (!running) shell.end_process(fail("not started", running.error()));
    if (!*running) {
        std::fputs("tamberlyn-screenshot: already running on this display; its settings window "
                    "is shown\n",
                    stderr);
        shell.end_process(0);
    }
    // Held until the process ends: the bus lets go of the name then.
    shell::RunningCopy* held = running->release();
    // Captures come from the X11 desktop through the capture tool; their
    // texts from the AT-SPI reader and the Tesseract recognizer.
    application->services.desktop = desktop;
    application->services.extractors = text::Extractors{text::a11y::read, text::tesseract::recognize};
    application->services.warm_recognizer = text::tesseract::warm;
    application->guide_desktop =
        new guide::gtk::Desktop(guide::gtk::Desktop::options_for(config), *desktop);
    app::program_services(application->services);
    auto* handlers = new app::AppHandlers(*application);
    application->updater = new app::Updater{update::sys::make_service({}, config.bundle_identifier), std::nullopt};

    shell.set_hotkey_handler([application](const app::Hotkey& key, bool pressed) {
        app::on_shortcut(*application, key, pressed);
    });
    shell.set_image_handler(
        [application](const std::string& path) { return app::serve_image(*application, path); });
    shell.set_command_handler([handlers, &shell](const app::Call& call, app::Respond respond) {
        app::handle_command(
            *handlers, [&shell](std::function<void()> task) { shell.on_main(std::move(task)); },
            call, respond);
    });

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
