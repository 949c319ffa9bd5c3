// The two things a build of the program may swap: the pages it serves and the
// services its captures use. The program links program_parts.cpp, which keeps
// both as they are; builds made only for tests and benchmarks link their own
// definitions instead, so nothing the program reads at run time changes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/product_config.h"
#include "main/services.h"

namespace app {

// The page at `path` ("/renderer.html") of the page store; none when absent.
std::optional<std::string> program_page(const config::ProductConfig& config,
                                        std::string_view path);

// Called once with the desktop and text readers of captures before the loop
// starts.
void program_services(Services& services);

}  // namespace app
