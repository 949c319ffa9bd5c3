#include <system_error>

#include "permission/permission.h"
#include "util/linux/small_file.h"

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

    // A new empty file takes the marker's name, whatever stood there: a link
    // is replaced, not followed, and a FIFO is not waited on.
    if (auto written = util::replace_small_file(config_dir / kSetupMarker, ""); !written) {
        return util::unexpected(std::move(written.error().text));
    }

    if (close_window) {
        auto closed = close_window();
        if (!closed) return util::unexpected(closed.error());
    }
    return {};
}

}  // namespace permission
