// replace-installation <archive> <signature> <version>
//
// Installs a downloaded update into the installation this helper belongs to
// when the program may not do so itself; the program runs it through pkexec.
// <archive> is the tar.gz file as downloaded, <signature> a file holding the
// feed's signature text for it, <version> the offered version. The helper
// checks them with the key compiled into it before anything is written.
// Exit status 0 when the installation folder holds the new version;
// otherwise 1 with the reason on stderr (the installation then is as it
// was, or the reason says where its old copy is).
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/product_config.h"
#include "update/linux/helper.h"
#include "update/service.h"

namespace {

// The home folder of the user who asked for the install (pkexec names them),
// else root's.
std::filesystem::path asking_users_home() {
    uid_t uid = ::getuid();
    if (const char* asked = std::getenv("PKEXEC_UID")) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(asked, &end, 10);
        if (*asked != '\0' && end != nullptr && *end == '\0') uid = static_cast<uid_t>(value);
    }
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: replace-installation <archive> <signature> <version>\n");
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "cannot find the helper's own file: %s\n", ec.message().c_str());
        return 1;
    }
    const config::ProductConfig& config = config::product_config();
    const auto updater = config.service("updater");
    update::sys::HelperRequest request;
    request.self = self;
    request.archive = argv[1];
    request.signature = argv[2];
    request.version = argv[3];
    request.pubkey = updater ? update::updater_settings(*updater).pubkey : std::string();
    request.bundle_id = config.bundle_identifier;
    request.home = asking_users_home();
    auto done = update::sys::replace_installation(request);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
