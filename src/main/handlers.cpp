/*
 * Implements each page command of AppHandlers by forwarding to the app function of the same name.
 * Each one passes the shared App, its State or its bundle identifier, together with the parts of
 * the Call it needs: the window label, whether the body is raw, and the body. The handlers keep no
 * state beyond the App reference. finish_permission_setup is the only one that builds a callback:
 * a closure that closes the window that sent the call.
 */
#include "main/handlers.h"

#include "main/app.h"
#include "main/guide_run.h"
#include "main/preview.h"
#include "main/render.h"
#include "main/settings_window.h"
#include "main/workflow.h"

namespace app {

JsonResult AppHandlers::render_opts(const Call& call) { return app::render_opts(app_, call.window); }

BytesResult AppHandlers::render_input(const Call& call) {
    return app::render_input(app_, call.window);
}

NullResult AppHandlers::render_output(const Call& call) {
    return app::render_output(app_, call.window, call.raw, call.body);
}

JsonResult AppHandlers::preview_state(const Call&, const std::string& id) {
    return app::preview_state(app_.state, id);
}

BytesResult AppHandlers::preview_original(const Call&) {
    return app::preview_original(app_.state);
}

JsonResult AppHandlers::highlight_start(const Call&, const std::vector<record::Rect>& rects) {
    return app::highlight_start(app_.state, rects);
}

JsonResult AppHandlers::highlight_save(const Call& call) {
    return app::highlight_save(app_, call.raw, call.body);
}

void AppHandlers::overlay_done(const OverlayDrag& drag) {
    // Unpacks the drag's from, to and view pairs into separate x and y arguments, in that order,
    // after drag.m.
    region_drawn(app_, drag.m, drag.from[0], drag.from[1], drag.to[0], drag.to[1], drag.view[0],
                 drag.view[1]);
}

void AppHandlers::overlay_cancel() { overlay_cancelled(app_); }

SettingsResult AppHandlers::get_settings(const Call&) {
    return settings::get_settings(app_.config.bundle_identifier);
}

SettingsResult AppHandlers::set_settings(const Call&, const settings::Settings& s) {
    return app::set_settings(app_, s);
}

std::optional<permission::PermissionStatus> AppHandlers::permission_status(const Call&) {
    return permission::permission_status(app_.permissions);
}

NullResult AppHandlers::start_guide(const Call&, permission::Permission p) {
    return app::start_guide(app_, p);
}

NullResult AppHandlers::finish_permission_setup(const Call& call) {
    Shell& shell = app_.shell;
    const std::string label = call.window;
    // The closure captures shell and label by reference, so it can be used only while this call is
    // still running.
    return permission::finish_permission_setup(
        app_.config.bundle_identifier, [&shell, &label]() -> util::Expected<void, std::string> {
            return shell.close_window(label);
        });
}

}  // namespace app
