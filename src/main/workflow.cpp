#include "main/workflow.h"

#include <string_view>

#include "main/app.h"
#include "main/handlers.h"
#include "main/tray.h"

namespace app {

void trigger(App& app, capture::Mode mode) {
    (void)mode;
    set_status(app, "Error: " + not_available("capture"));
}

void cancel(App& app) {
    app.state.workflow.with([](Flow& flow) {
        flow.captures.clear();
        flow.shutter.reset();
        flow.pending_region.reset();
        ++flow.generation;
        flow.delay = false;
        flow.mode.reset();
        flow.phase = Idle;
    });
    close_overlays(app);
    close_window(app, "countdown");
    sync_esc(app);
}

void close_window(App& app, const std::string& label) {
    if (app.shell.has_window(label)) (void)app.shell.close_window(label);
}

void close_overlays(App& app) {
    constexpr std::string_view prefix = "overlay-";
    for (const std::string& label : app.shell.window_labels()) {
        if (label.starts_with(prefix)) close_window(app, label);
    }
}

}  // namespace app
