#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "permission/permission.h"

namespace permission {

bool setup_completed_in(const std::filesystem::path& config_dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(config_dir / kSetupMarker, ec);
}

util::Expected<void, std::string> finish_permission_setup_in(
    const std::filesystem::path& config_dir, const CloseWindow& close_window) {
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    if (ec) return util::unexpected(ec.message());

    const std::filesystem::path marker = config_dir / kSetupMarker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return util::unexpected(std::system_category().message(errno));
    if (::close(fd) != 0 && errno != EINTR) {
        return util::unexpected(std::system_category().message(errno));
    }

    if (close_window) {
        auto closed = close_window();
        if (!closed) return util::unexpected(closed.error());
    }
    return {};
}

}  // namespace permission
