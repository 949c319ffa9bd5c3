#include "main/handlers.h"

#include "main/app.h"
#include "main/guide_run.h"
#include "main/settings_window.h"
#include "main/workflow.h"

namespace app {

std::string not_available(std::string_view command) {
    return std::string(command) + " is not available yet";
}

JsonResult AppHandlers::render_opts(const Call&) {
    return util::unexpected(not_available("render_opts"));
}

BytesResult AppHandlers::render_input(const Call&) {
    return util::unexpected(not_available("render_input"));
}

NullResult AppHandlers::render_output(const Call&) {
    return util::unexpected(not_available("render_output"));
}

JsonResult AppHandlers::preview_state(const Call&, const std::string&) {
    return util::unexpected(not_available("preview_state"));
}

BytesResult AppHandlers::preview_original(const Call&) {
    return util::unexpected(not_available("preview_original"));
}

JsonResult AppHandlers::highlight_start(const Call&, const std::vector<record::Rect>&) {
    return util::unexpected(not_available("highlight_start"));
}

JsonResult AppHandlers::highlight_save(const Call&) {
    return util::unexpected(not_available("highlight_save"));
}

// The region overlays are not part of the program yet; a drawn region has
// nothing to go to.
void AppHandlers::overlay_done(const OverlayDrag&) {}

void AppHandlers::overlay_cancel() {
    const std::uint8_t phase = app_.state.workflow.with([](Flow& f) { return f.phase; });
    if (phase == Selecting) cancel(app_);
}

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
    return permission::finish_permission_setup(
        app_.config.bundle_identifier, [&shell, &label]() -> util::Expected<void, std::string> {
            return shell.close_window(label);
        });
}

}  // namespace app
