// What the install tests share: an installed old version, the release
// archive of a new one and what it unpacks to, and a folder's content as
// text.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "signer.h"
#include "tarball.h"
#include "update/found_update.h"

namespace update_test {

inline const std::string kBundleId = "org.tamberlyn.screenshot";

// A folder's content: relative path to "file <mode> <content>", "dir <mode>"
// or "link <target>".
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        struct stat st{};
        ::lstat(p.c_str(), &st);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
        const std::string rel = p.lexically_relative(root).string();
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "link " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = std::string("dir ") + mode;
        } else {
            out[rel] = std::string("file ") + mode + " " + read_text(p);
        }
    }
    return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Version 0.2.0 as `cmake --install` left it.
inline void install_old_version(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    write_text(folder / "bin/tamberlyn-screenshot", "old program");
    fs::permissions(folder / "bin/tamberlyn-screenshot", fs::perms(0755));
    write_text(folder / "libexec/tamberlyn-screenshot/screencapture", "old tool");
    write_text(folder / "libexec/tamberlyn-screenshot/replace-installation", "old helper");
    write_text(folder / "share/applications" / (kBundleId + ".desktop"), "[Desktop Entry]\nName=old\n");
}

// What a check found for the installation in `folder`.
inline update::FoundUpdate found_update(const std::filesystem::path& folder) {
    update::FoundUpdate f;
    f.version = "0.3.0";
    f.current_version = "0.2.0";
    f.signature = "dGhlIHNpZ25hdHVyZSBmaWxl";
    f.installation = {folder, folder / "bin/tamberlyn-screenshot"};
    return f;
}

inline const std::string kTop = "tamberlyn-screenshot-0.3.0/";

// Version 0.3.0: the program, its helpers (with a link and a hard link among
// them) and its desktop entry, below the archive's top folder.
inline const std::vector<TarEntry> kRelease = {
    tar_dir(kTop),
    tar_dir(kTop + "bin"),
    tar_file(kTop + "bin/tamberlyn-screenshot", "new program", 0755),
    tar_file(kTop + "libexec/tamberlyn-screenshot/screencapture", "new tool", 0755),
    tar_file(kTop + "share/applications/" + kBundleId + ".desktop", "[Desktop Entry]\n"),
    tar_link(kTop + "libexec/tamberlyn-screenshot/desktop-entry",
             "../../share/applications/" + kBundleId + ".desktop"),
    {kTop + "libexec/tamberlyn-screenshot/same-tool", TarEntry::Hardlink,
     kTop + "libexec/tamberlyn-screenshot/screencapture", 0755},
};

inline const std::map<std::string, std::string> kReleaseTree = {
    {"bin", "dir 755"},
    {"bin/tamberlyn-screenshot", "file 755 new program"},
    {"libexec", "dir 755"},
    {"libexec/tamberlyn-screenshot", "dir 755"},
    {"libexec/tamberlyn-screenshot/screencapture", "file 755 new tool"},
    {"libexec/tamberlyn-screenshot/desktop-entry", "link ../../share/applications/" + kBundleId + ".desktop"},
    {"libexec/tamberlyn-screenshot/same-tool", "file 755 new tool"},
    {"share", "dir 755"},
    {"share/applications", "dir 755"},
    {"share/applications/" + kBundleId + ".desktop", "file 644 [Desktop Entry]\n"},
};

// Version 0.3.0 packed carelessly: set-id bits, a folder and files that
// everyone may write, a program only its owner may run, and a folder (own)
// that the archive leaves implicit.
inline const std::vector<TarEntry> kCareless = [] {
    const std::string helpers = kTop + "libexec/tamberlyn-screenshot/";
    std::vector<TarEntry> entries = kRelease;
    entries.push_back(tar_dir(helpers + "wide", 06777));
    entries.push_back(tar_file(helpers + "wide/tool", "t", 06777));
    entries.push_back(tar_file(helpers + "wide/data", "d", 0666));
    entries.push_back(tar_file(helpers + "own/tool", "o", 0700));
    return entries;
}();

// What kCareless installs: with the archive's modes less set-id bits and
// the write permission of group and others (an implicit folder 0755 under
// the umask 022), or with the fixed modes of an install as root.
inline std::map<std::string, std::string> careless_tree(bool fixed) {
    std::map<std::string, std::string> tree = kReleaseTree;
    tree["libexec/tamberlyn-screenshot/wide"] = "dir 755";
    tree["libexec/tamberlyn-screenshot/wide/tool"] = "file 755 t";
    tree["libexec/tamberlyn-screenshot/wide/data"] = "file 644 d";
    tree["libexec/tamberlyn-screenshot/own"] = "dir 755";
    tree["libexec/tamberlyn-screenshot/own/tool"] = fixed ? "file 755 o" : "file 700 o";
    return tree;
}

}  // namespace update_test
