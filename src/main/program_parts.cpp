/*
 * The program's own hooks: pages come straight from the configuration, and the services are left
 * as built.
 */
#include "main/program_parts.h"

namespace app {

std::optional<std::string> program_page(const config::ProductConfig& config,
                                        std::string_view path) {
    return config.page(path);
}

void program_services(Services&) {}

}  // namespace app
