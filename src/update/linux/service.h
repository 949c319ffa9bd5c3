// The update service of the program on Linux: libcurl for the feed and the
// download, libarchive and the folder exchange for the install, exec for
// the restart.
#pragma once

#include <string>

#include "update/linux/http.h"
#include "update/service.h"

namespace update::sys {

// `bundle_id` names the desktop entry and icon of the installed layout.
Service make_service(HttpOptions http, std::string bundle_id);

}  // namespace update::sys
