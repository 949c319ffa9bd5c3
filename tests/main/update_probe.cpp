// The program as the update's end-to-end run needs it: the same start-up
// and update run as tamberlyn-screenshot, with the update feed, its key and
// the certificate authority given on the command line instead of compiled
// in (they are made at test time). Installed in a temporary prefix in place
// of the program.
//
//   update_probe --feed <url> [--feed <url>] --pubkey <base64> --ca <pem>
//                [--capture-in-progress] [--install-gate <file>]
//
// --capture-in-progress: the capture phase is Previewing after start-up, as
//   while a preview window shows a capture.
// --install-gate: the install waits until this file exists, so that the
//   run can see the item while it installs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/embedded.h"
#include "config/product_config.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/handlers.h"
#include "main/setup.h"
#include "main/state.h"
#include "main/tray.h"
#include "main/updates.h"
#include "permission/linux/checks.h"
#include "shell/gtk_shell.h"
#include "update/linux/service.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: update_probe --feed <url> [--feed <url>] --pubkey <base64> --ca <pem> "
                 "[--capture-in-progress] [--install-gate <file>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> feeds;
    std::string pubkey;
    std::string ca;
    std::string gate;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--feed" && has_value) {
            feeds.push_back(argv[++i]);
        } else if (a == "--pubkey" && has_value) {
            pubkey = argv[++i];
        } else if (a == "--ca" && has_value) {
            ca = argv[++i];
        } else if (a == "--install-gate" && has_value) {
            gate = argv[++i];
        } else if (a == "--capture-in-progress") {
            busy = true;
        } else {
            return usage();
        }
    }
    if (feeds.empty() || pubkey.empty() || ca.empty()) return usage();

    const config::ProductConfig& compiled = config::product_config();
    auto* config = new config::ProductConfig(config::make_product_config({
        .product_name = compiled.product_name,
        .version = compiled.version,
        .description = compiled.description,
        .package_name = compiled.package_name,
        .bundle_identifier = compiled.bundle_identifier,
        .authors = compiled.authors,
        .update_endpoints = feeds,
        .update_pubkey = pubkey,
        .icon_rgba = std::string(config::embedded::icon_rgba()),
        .pages = config::PageStore(config::embedded::pages()),
    }));

    shell::Options options;
    options.app_id = config->bundle_identifier;
    auto created = shell::GtkShell::create(
        [config](std::string_view path) { return config->page(path); },
        [config](std::string_view command, std::string_view label, bool own_page) {
            return config->access.allowed(command, label, own_page);
        },
        options);
    if (!created) {
        std::fprintf(stderr, "update_probe: %s\n", created.error().c_str());
        return 1;
    }
    shell::GtkShell& shell = *created.value().release();
    auto* state = new app::State();
    auto* application = new app::App(shell, *config, *state, permission::desktop::platform());
    auto* handlers = new app::AppHandlers(*application);

    update::Service service = update::sys::make_service({ca}, config->bundle_identifier);
    if (!gate.empty()) {
        service.install = [gate, install = service.install](const update::FoundUpdate& found,
                                                            const std::string& bytes) {
            while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return install(found, bytes);
        };
    }
    application->updater = new app::Updater{std::move(service), std::nullopt};

    shell.set_hotkey_handler([application](const app::Hotkey& key, bool pressed) {
        app::on_shortcut(*application, key, pressed);
    });
    shell.set_image_handler([](const std::string&) {
        return app::SchemeReply{404, "text/plain", "not found"};
    });
    shell.set_command_handler([handlers, &shell](const app::Call& call, app::Respond respond) {
        app::handle_command(
            *handlers, [&shell](std::function<void()> task) { shell.on_main(std::move(task)); },
            call, respond);
    });

    auto ran = shell.run([application, busy] {
        app::Status done = app::setup(*application);
        if (busy) application->state.workflow.with([](app::Flow& f) { f.phase = app::Previewing; });
        return done;
    });
    if (!ran) {
        std::fprintf(stderr, "update_probe: %s\n", ran.error().c_str());
        return 1;
    }
    if (auto restarted = app::restart_after_update(*application); !restarted) {
        std::fprintf(stderr, "update_probe: restart failed: %s\n", restarted.error().c_str());
        return 1;
    }
    return *ran;
}
