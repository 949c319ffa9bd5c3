// The program's parts on the GTK shell and the X11 desktop, built the one way
// the program builds them: the shell on the display, the shared state, the
// application with its capture services, guide panel and updater, and the
// shell's hotkey, image and command handlers connected to it. The test and
// benchmark programs that run the program's parts build them here as well and
// change only what their options name, so they cannot drift from the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "capture/capture.h"
#include "config/product_config.h"
#include "main/app.h"
#include "main/shell.h"
#include "main/state.h"
#include "permission/permission.h"
#include "shell/gtk_shell.h"
#include "update/service.h"
#include "util/expected.h"

namespace app {

// What a build differs in from the program; every default is the program's.
struct PartsOptions {
    // The configuration, which must outlive the parts; the compiled-in one
    // when null.
    const config::ProductConfig* config = nullptr;
    // The shell's application id; the configuration's bundle identifier when
    // empty.
    std::string app_id;
    // The largest call body; the shell's own limit when none.
    std::optional<std::size_t> max_body;
    // The pages the windows show; the configuration's page store when empty.
    shell::PageLookup pages;
    // What the permission tests ask the desktop; the desktop's own when none.
    std::optional<permission::Platform> permissions;
    // The update service; the program's (the system's certificates) when none.
    std::optional<update::Service> updates;
    // Told of every call that passed the access check, before it is handled.
    std::function<void(const Call&)> on_call;
};

// The built parts. They live until the process ends: worker threads that
// still run when the loop ends never find them gone.
struct Parts {
    shell::GtkShell& shell;
    // The X11 desktop that captures come from.
    capture::Platform& desktop;
    State& state;
    App& app;
};

// Fails when the shell cannot start (no usable display).
util::Expected<Parts, std::string> build_parts(PartsOptions options = {});

}  // namespace app
