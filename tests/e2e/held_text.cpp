// The program for the desktop run of two copies that share one home: the
// same program, whose capture job, once it has read the accessibility text,
// waits until the file named by $TAMBERLYN_E2E_HOLD exists, so that its
// capture stays staged for as long as the run needs. Only this test build
// holds; without the variable it is the program.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "main/program_parts.h"

namespace app {

std::optional<std::string> program_page(const config::ProductConfig& config,
                                        std::string_view path) {
    return config.page(path);
}

void program_services(Services& services) {
    const char* hold = std::getenv("TAMBERLYN_E2E_HOLD");
    if (hold == nullptr || *hold == '\0') return;
    services.extractors.read_a11y = [read = std::move(services.extractors.read_a11y),
                                     release = std::string(hold)](
                                        const text::SourceDescription& source,
                                        text::Deadline deadline) {
        text::Source read_now = read(source, deadline);
        // A run that never releases ends with its desktop; ten minutes only
        // keep a forgotten copy from waiting for ever.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        struct stat st;
        while (::stat(release.c_str(), &st) != 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read_now;
    };
}

}  // namespace app
