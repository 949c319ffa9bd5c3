#include "update/installation.h"

#include <set>
#include <system_error>

namespace update {

namespace fs = std::filesystem;

namespace {

std::string not_own_folder(const fs::path& program) {
    return "the program does not run from an installation folder of its own (" +
           program.string() + ")";
}

}  // namespace

util::Expected<Installation, std::string> installation_of(const fs::path& program) {
    const fs::path bin = program.parent_path();
    const fs::path folder = bin.parent_path();
    if (!program.is_absolute() || program.filename().empty() || bin.filename() != "bin" ||
        folder.empty() || folder == folder.root_path()) {
        return util::unexpected(not_own_folder(program));
    }
    static const std::set<std::string> kOwn = {"bin", "libexec", "share"};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!kOwn.count(it->path().filename().string())) return util::unexpected(not_own_folder(program));
    }
    if (ec) return util::unexpected("cannot read " + folder.string() + ": " + ec.message());
    for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != program.filename()) {
            return util::unexpected(not_own_folder(program));
        }
    }
    if (ec) return util::unexpected("cannot read " + bin.string() + ": " + ec.message());
    return Installation{folder, program};
}

fs::path previous_version_path(const fs::path& folder) {
    fs::path f = folder;
    if (!f.has_filename()) f = f.parent_path();
    return f.parent_path() / (f.filename().string() + " (previous version)");
}

}  // namespace update
