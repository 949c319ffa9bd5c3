// The native side of the page commands.
#pragma once

#include "main/commands.h"

namespace app {

class App;

// Binds the page-command interface to one App; each override forwards to the matching app function
// and adds no logic of its own.
class AppHandlers final : public Handlers {
public:
    // Only a reference is kept, so the App must outlive the handlers.
    explicit AppHandlers(App& app) : app_(app) {}

    JsonResult render_opts(const Call& call) override;
    BytesResult render_input(const Call& call) override;
    NullResult render_output(const Call& call) override;
    JsonResult preview_state(const Call& call, const std::string& id) override;
    BytesResult preview_original(const Call& call) override;
    JsonResult highlight_start(const Call& call, const std::vector<record::Rect>& rects) override;
    JsonResult highlight_save(const Call& call) override;
    // The two overlay callbacks take no Call and return nothing: a finished drag reaches
    // region_drawn, and a cancel reaches overlay_cancelled.
    void overlay_done(const OverlayDrag& drag) override;
    void overlay_cancel() override;
    SettingsResult get_settings(const Call& call) override;
    SettingsResult set_settings(const Call& call, const settings::Settings& s) override;
    std::optional<permission::PermissionStatus> permission_status(const Call& call) override;
    NullResult start_guide(const Call& call, permission::Permission p) override;
    NullResult finish_permission_setup(const Call& call) override;

private:
    App& app_;
};

}  // namespace app
