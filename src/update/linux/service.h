// The update service of the program on Linux: libcurl for the feed and the
// download, libarchive and the folder exchange for the install, exec for
// the restart.
#pragma once

#include "update/linux/http.h"
#include "update/service.h"

namespace update::sys {

Service make_service(HttpOptions http = {});

}  // namespace update::sys
