/*
 * Builds the program's objects in a fixed order. It first resolves the configuration and creates
 * the GTK shell with a page lookup and an access check. It then allocates the X11 desktop, the
 * State and the App on the heap, and fills in the App's capture services, guide desktop and
 * updater. Last, it installs the shell's hotkey, hotkey-lost, image and command handlers, each
 * capturing the App pointer, and returns references to the parts. Each option left empty falls
 * back to the program's own value.
 */
#include "main/parts.h"

#include <utility>

#include "capture/x11/x11_platform.h"
#include "guide/gtk/desktop.h"
#include "main/commands.h"
#include "main/handlers.h"
#include "main/preview.h"
#include "main/tray.h"
#include "main/updates.h"
#include "permission/linux/checks.h"
#include "text/atspi/reader.h"
#include "text/tesseract/recognizer.h"
#include "update/linux/service.h"

namespace app {

util::Expected<Parts, std::string> build_parts(PartsOptions options) {
    const config::ProductConfig& config =
        options.config ? *options.config : config::product_config();

    shell::Options shell_options;
    shell_options.app_id = options.app_id.empty() ? config.bundle_identifier : options.app_id;
    if (options.max_body) shell_options.max_body = *options.max_body;
    shell::PageLookup pages = options.pages;
    // Captures config by reference, so the configuration has to outlive the shell, as PartsOptions
    // requires.
    if (!pages) pages = [&config](std::string_view path) { return config.page(path); };
    auto created = shell::GtkShell::create(
        std::move(pages),
        [&config](std::string_view command, std::string_view label, bool own_page) {
            return config.access.allowed(command, label, own_page);
        },
        shell_options);
    // On failure nothing else has been allocated yet, so only the error is returned.
    if (!created) return util::unexpected(created.error());

    // Nothing here is ever deleted: see Parts.
    shell::GtkShell& shell = *created.value().release();
    auto* desktop = new capture::x11::X11Platform();
    auto* state = new State();
    auto* application = new App(shell, config, *state,
                                 options.permissions ? std::move(*options.permissions)
                                                     : permission::desktop::platform());

    // Captures come from the X11 desktop through the capture tool; their
    // texts from the AT-SPI reader and the Tesseract recognizer.
    application->services.desktop = desktop;
    application->services.extractors =
        text::Extractors{text::a11y::read, text::tesseract::recognize};
    application->services.warm_recognizer = text::tesseract::warm;

    // The guide desktop is built on the same X11 platform instance that the captures use.
    application->guide_desktop =
        new guide::gtk::Desktop(guide::gtk::Desktop::options_for(config), *desktop);
    application->updater = new Updater{
        options.updates ? std::move(*options.updates)
                        : update::sys::make_service({}, config.bundle_identifier),
        std::nullopt};

    auto* handlers = new AppHandlers(*application);
    shell.set_hotkey_handler([application](const Hotkey& key, bool pressed) {
        on_shortcut(*application, key, pressed);
    });
    shell.set_hotkey_lost_handler(
        [application](const Hotkey& key, const std::optional<std::string>& error) {
            on_hotkey_lost(*application, key, error);
        });
    shell.set_image_handler(
        [application](const std::string& path) { return serve_image(*application, path); });
    // on_call is moved into the handler and sees each dispatched call first. handle_command gets a
    // poster that queues tasks on the main thread through shell.on_main.
    shell.set_command_handler([handlers, &shell, on_call = std::move(options.on_call)](
                                  const Call& call, Respond respond) {
        if (on_call) on_call(call);
        handle_command(
            *handlers, [&shell](std::function<void()> task) { shell.on_main(std::move(task)); },
            call, respond);
    });
    return Parts{shell, *desktop, *state, *application};
}

}  // namespace app
