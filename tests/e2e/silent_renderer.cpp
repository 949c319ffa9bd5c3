// The program for the desktop run of a footer page that never answers: the
// same program, whose "renderer.html" is a page without a script. Only this
// test build serves it.
#include "main/program_parts.h"

namespace app {

std::optional<std::string> program_page(const config::ProductConfig& config,
                                        std::string_view path) {
    if (path == "/renderer.html") {
        return std::string("<!doctype html>\n<title>Tamberlyn Screenshot renderer</title>\n");
    }
    return config.page(path);
}

void program_services(Services&) {}

}  // namespace app
