/*
 * Decides whether a folder holds nothing but the program's installed layout, and derives the
 * installation from the program's path. foreign_entry walks the tree depth-first through walk,
 * which asks rule what each entry may be: Walk descends into it, Leaf accepts it without entering,
 * and Foreign ends the whole walk with that entry. installation_of and check_new_version both rely
 * on that scan and add their own checks on the program file. previous_version_path only forms a
 * path.
 */
#include "update/installation.h"

#include <system_error>

namespace update {

namespace fs = std::filesystem;

namespace {

using Found = util::Expected<std::optional<fs::path>, std::string>;

std::string not_own_folder(const fs::path& program) {
    return "the program does not run from an installation folder of its own (" +
           program.string() + ")";
}

bool is_folder(const fs::file_status& s) { return s.type() == fs::file_type::directory; }
bool is_file(const fs::file_status& s) { return s.type() == fs::file_type::regular; }

// What the layout allows at `rel` for an entry of status `s`.
enum class Rule { Foreign, Leaf, Walk };

// The parent path picks the case, so depth matters: "bin" at the top walks, but "bin/<name>" is a
// leaf only for the program file. Any path below share/icons, such as
// share/icons/hicolor/48x48/apps/<bundle id>.png, reaches the last two lines, where folders of any
// name walk and only a regular file named after the bundle id is a leaf.
Rule rule(const fs::path& rel, const fs::file_status& s, std::string_view bundle_id) {
    const std::string parent = rel.parent_path().generic_string();
    const std::string name = rel.filename().string();
    const std::string program(kProgramName);
    if (parent.empty()) {
        if (name == "bin" || name == "libexec" || name == "share") {
            return is_folder(s) ? Rule::Walk : Rule::Foreign;
        }
        return Rule::Foreign;
    }
    if (parent == "bin") return name == program && is_file(s) ? Rule::Leaf : Rule::Foreign;
    // The program's own folder of helpers: all of it is the program's.
    if (parent == "libexec") return name == program && is_folder(s) ? Rule::Leaf : Rule::Foreign;
    if (parent == "share") {
        if (name == "applications" || name == "icons") return is_folder(s) ? Rule::Walk : Rule::Foreign;
        return Rule::Foreign;
    }
    if (parent == "share/applications") {
        return name == std::string(bundle_id) + ".desktop" && is_file(s) ? Rule::Leaf : Rule::Foreign;
    }
    // share/icons/<theme>/<size>/<context>/<bundle id>.png, at any depth.
    if (is_folder(s)) return Rule::Walk;
    return name == std::string(bundle_id) + ".png" && is_file(s) ? Rule::Leaf : Rule::Foreign;
}

// Returns the first Foreign entry relative to root, in directory iteration order. A deeper walk's
// error or finding passes straight up.
Found walk(const fs::path& root, const fs::path& rel, std::string_view bundle_id) {
    std::error_code ec;
    const fs::path here = rel.empty() ? root : root / rel;
    for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = rel / it->path().filename();
        // symlink_status reports a link as a link, so links are never followed and fail every
        // is_folder and is_file test in rule.
        const fs::file_status s = it->symlink_status(ec);
        if (ec) break;
        switch (rule(entry, s, bundle_id)) {
            case Rule::Foreign: return std::optional<fs::path>(entry);
            case Rule::Leaf: break;
            case Rule::Walk: {
                Found inner = walk(root, entry, bundle_id);
                if (!inner || *inner) return inner;
                break;
            }
        }
    }
    // ec is set only when opening, advancing or reading a status failed, since each of those ends
    // the loop.
    if (ec) return util::unexpected("cannot read " + here.string() + ": " + ec.message());
    return std::optional<fs::path>();
}

}  // namespace

Found foreign_entry(const fs::path& folder, std::string_view bundle_id) {
    return walk(folder, {}, bundle_id);
}

util::Expected<Installation, std::string> installation_of(const fs::path& program,
                                                          std::string_view bundle_id) {
    // For /opt/app/bin/<program>, bin is /opt/app/bin and folder is /opt/app. A program at
    // /bin/<program> gives folder "/" and is refused, as is a relative path.
    const fs::path bin = program.parent_path();
    const fs::path folder = bin.parent_path();
    if (!program.is_absolute() || program.filename() != kProgramName || bin.filename() != "bin" ||
        folder.empty() || folder == folder.root_path()) {
        return util::unexpected(not_own_folder(program));
    }
    Found foreign = foreign_entry(folder, bundle_id);
    if (!foreign) return util::unexpected(foreign.error());
    if (*foreign) {
        return util::unexpected(not_own_folder(program) + ": " + (folder / **foreign).string() +
                                " is not the program's");
    }
    std::error_code ec;
    // The scan accepts a missing bin entry, since parts of the layout may be missing, so the
    // program itself must still be shown to be a regular file and not a link.
    if (!is_file(fs::symlink_status(program, ec))) return util::unexpected(not_own_folder(program));
    return Installation{folder, program};
}

util::Expected<void, std::string> check_new_version(const fs::path& folder, std::string_view bundle_id) {
    const std::string refused = "the update is not an installation of the program: ";
    Found foreign = foreign_entry(folder, bundle_id);
    if (!foreign) return util::unexpected(foreign.error());
    if (*foreign) return util::unexpected(refused + (*foreign)->generic_string() + " is not the program's");
    const fs::path rel = fs::path("bin") / kProgramName;
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(folder / rel, ec);
    if (!is_file(s)) return util::unexpected(refused + "it has no " + rel.generic_string());
    using fs::perms;
    if ((s.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) == perms::none) {
        return util::unexpected(refused + rel.generic_string() + " is not executable");
    }
    return {};
}

fs::path previous_version_path(const fs::path& folder) {
    fs::path f = folder;
    // A trailing separator leaves an empty filename, so it is dropped first: "/opt/app/" gives
    // "/opt/app (previous version)", as "/opt/app" does.
    if (!f.has_filename()) f = f.parent_path();
    return f.parent_path() / (f.filename().string() + " (previous version)");
}

}  // namespace update
