// The check run before every capture: the save folder exists and accepts a
// new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "settings/settings.h"
#include "util/linux/small_file.h"

namespace settings {

std::string SaveFolderError::display() const {
    if (const auto* missing = std::get_if<Missing>(&kind)) {
        return "Save folder does not exist: " + path_text(missing->path);
    }
    const auto& unwritable = std::get<Unwritable>(kind);
    return "Cannot write to save folder " + path_text(unwritable.path) + ": " +
           unwritable.system_error;
}

util::Expected<void, SaveFolderError> check_save_folder(const std::filesystem::path& folder) {
    // A name with a NUL byte names nothing on disk (and must not be cut short).
    const std::string& name = folder.native();
    struct stat st {};
    if (name.empty() || name.find('\0') != std::string::npos ||
        ::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return util::unexpected(SaveFolderError{Missing{folder}});
    }
    // Exclusive creation: never opens, follows or truncates what is there.
    std::filesystem::path probe = folder / (".tamberlyn-probe-" + std::to_string(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int code = errno;
        return util::unexpected(
            SaveFolderError{Unwritable{folder, util::error_text(code)}});
    }
    ::close(fd);
    ::unlink(probe.c_str());  // a failed removal is ignored
    return {};
}

}  // namespace settings
