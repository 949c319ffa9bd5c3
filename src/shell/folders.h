// The program's per-user folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace shell {

// The data folder of the application `app_id`: `xdg_data_home`/<app_id> when
// that is an absolute path, else `home`/.local/share/<app_id>; an error text
// when neither is known. Either value may be null (the variable is unset).
util::Expected<std::filesystem::path, std::string> data_dir_for(std::string_view app_id,
                                                                 const char* xdg_data_home,
                                                                 const char* home);

}  // namespace shell
