// HTTPS GET requests with libcurl: the server's certificate and host name
// are verified against the system's certificate store, only https:// is
// spoken (redirects included), and the request's two time limits apply.
#pragma once

#include <string>

#include "update/check.h"

namespace update::sys {

struct HttpOptions {
    // A PEM file of trusted certificates in place of the system's store. The
    // program leaves it empty; tests point it at the authority they made.
    std::string ca_file;
};

HttpGet curl_get(HttpOptions options = {});

}  // namespace update::sys
