#include "shell/folders.h"

namespace shell {

util::Expected<std::filesystem::path, std::string> data_dir_for(std::string_view app_id,
                                                                 const char* xdg_data_home,
                                                                 const char* home) {
    // A relative XDG value is to be ignored, as if it were unset.
    if (xdg_data_home && xdg_data_home[0] == '/') {
        return std::filesystem::path(xdg_data_home) / app_id;
    }
    if (home && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share" / app_id;
    return util::unexpected(std::string(
        "cannot determine the data folder: neither XDG_DATA_HOME nor HOME is set"));
}

}  // namespace shell
