// The setup marker of an application id, in the folder the settings module
// names for it.
#include "permission/permission.h"
#include "settings/settings.h"

namespace permission {

bool setup_completed(std::string_view app_id) {
    auto dir = settings::config_dir(app_id);
    return dir && setup_completed_in(*dir);
}

util::Expected<void, std::string> finish_permission_setup(std::string_view app_id,
                                                          const CloseWindow& close_window) {
    auto dir = settings::config_dir(app_id);
    if (!dir) return util::unexpected(dir.error());
    return finish_permission_setup_in(*dir, close_window);
}

}  // namespace permission
