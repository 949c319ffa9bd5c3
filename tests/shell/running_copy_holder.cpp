// Holds the running copy's selection (its one argument) on the display of
// DISPLAY for the tests: prints "held" (or "taken", or the error) once, then
// "shown" for every request to show the settings, until it is killed.
#include <gio/gio.h>

#include <cstdio>

#include "shell/running_copy.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto claimed = shell::claim_running_copy(argv[1], [] {
        std::puts("shown");
        std::fflush(stdout);
    });
    if (!claimed) {
        std::printf("error %s\n", claimed.error().c_str());
        return 1;
    }
    std::puts(*claimed ? "held" : "taken");
    std::fflush(stdout);
    if (!*claimed) return 1;
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
