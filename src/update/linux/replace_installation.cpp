// replace-installation <new folder> <installation folder> <backup folder>
//
// Puts the new folder in place of the installation folder when the program
// may not do so itself; the program runs it through pkexec. Exit status 0
// when the installation folder holds the new version; otherwise 1 with the
// reason on stderr (the installation then is as it was, or its old copy is
// in <backup folder>/current_app).
#include <cstdio>

#include "update/linux/replace.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: replace-installation <new folder> <installation folder> <backup folder>\n");
        return 2;
    }
    auto done = update::sys::replace_as_helper(argv[1], argv[2], argv[3], update::sys::system_calls());
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
