/*
 * Tests settings::check_save_folder by building folders, files and links under a TempDir and
 * comparing one text per check: "ok" on success, otherwise the error's display() text. The tests
 * expect the check to create and remove a probe entry named kProbe inside the folder. Creating
 * kProbe in advance forces the check to fail, and the tests confirm that an existing entry or link
 * of that name is left untouched. The permission test needs a user without administrator rights
 * and is skipped where support/unprivileged.h cannot switch to one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "helpers.h"
#include "settings/settings.h"
#include "support/unprivileged.h"

using settings_test::TempDir;
using settings_test::write_file;

namespace {

// Because the name carries the process id, test processes running side by side expect different
// probe names. The tests create this exact name to collide with the probe.
const std::string kProbe = ".tamberlyn-probe-" + std::to_string(getpid());

// Folding success and failure into one string lets each case be a single EXPECT_EQ. No error text
// equals "ok", so the two outcomes cannot be confused.
std::string check(const std::filesystem::path& folder) {
    auto r = settings::check_save_folder(folder);
    return r ? "ok" : r.error().display();
}

// The check as a user without administrator rights (support/unprivileged.h);
// none when that is impossible here.
std::optional<std::string> check_unprivileged(const std::filesystem::path& folder) {
    // as_unprivileged gives an empty optional when it cannot switch users, and that empty result
    // becomes the skip below.
    return test_support::as_unprivileged([&folder] { return check(folder); });
}

// The link case shows that a link to a folder is accepted like the folder itself. Emptiness is
// checked on "shots" both times because a probe made through the link would land there.
TEST(SaveFolderCheck, AcceptsAWritableFolderAndLeavesNoProbe) {
    TempDir dir;
    std::filesystem::create_directory(dir / "shots");
    std::filesystem::create_directory_symlink(dir / "shots", dir / "link");
    for (const char* name : {"shots", "link"}) {
        EXPECT_EQ(check(dir / name), "ok") << name;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "shots")) << name;
    }
}

// Each case is a path that names no folder, and each expects the same message prefix.
TEST(SaveFolderCheck, MissingFolderFileOrEmptyPathDoesNotExist) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    // Appending an empty name adds a trailing separator, so base is the temporary directory
    // followed by "/". The expected text is base plus the entry name, while the empty path gets
    // the bare prefix.
    const std::string base = (dir.path() / "").string();
    struct Case {
        std::filesystem::path path;
        std::string want;
    } cases[] = {
        {dir / "missing", "Save folder does not exist: " + base + "missing"},
        {dir / "file", "Save folder does not exist: " + base + "file"},
        {dir / "dangling", "Save folder does not exist: " + base + "dangling"},
        {"", "Save folder does not exist: "},
        {dir / "caf\xE9", "Save folder does not exist: " + base + "caf\xEF\xBF\xBD"},
        // Cut at the NUL byte it would name an existing folder.
        {dir.path().string() + std::string("\0/x", 3),
         "Save folder does not exist: " + dir.path().string() + std::string("\0/x", 3)},
    };
    // The bytes of a name that are not valid UTF-8 come out replaced in the text. The path holding
    // a NUL must be judged and shown whole, not cut at the NUL.
    for (const auto& c : cases) EXPECT_EQ(check(c.path), c.want) << c.path;
}

TEST(SaveFolderCheck, FolderWithoutWritePermissionCannotBeWritten) {
    TempDir dir;
    auto shots = dir / "shots";
    std::filesystem::create_directory(shots);
    // Mode 0755 on the parent lets the other user reach shots. Mode 0555 takes write permission
    // away from shots alone, so the refusal can only come from that folder.
    chmod(dir.path().c_str(), 0755);  // reachable for the unprivileged user
    chmod(shots.c_str(), 0555);
    // This runs unprivileged because a user with administrator rights can write whatever the mode
    // bits say, and the check would pass.
    auto got = check_unprivileged(shots);
    if (!got) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*got, "Cannot write to save folder " + shots.string() + ": Permission denied");
    EXPECT_TRUE(std::filesystem::is_empty(shots));
}

TEST(SaveFolderCheck, ProbeNameTakenCannotBeWrittenAndIsLeftAlone) {
    TempDir dir;
    auto shots = dir / "shots";
    // Making kProbe a folder with a file inside means the probe cannot be created. The expected
    // text carries the system's "File exists" message, and the file inside must keep its content.
    std::filesystem::create_directories(shots / kProbe);
    write_file(shots / kProbe / "keep", "x");
    EXPECT_EQ(check(shots), "Cannot write to save folder " + shots.string() + ": File exists");
    EXPECT_EQ(settings_test::read_file(shots / kProbe / "keep"), "x");

    // A symbolic link there is not followed.
    auto other = dir / "other";
    std::filesystem::create_directories(other);
    // This is a dangling link at the probe name. If the check followed the link when creating the
    // probe, "elsewhere" would come into existence; its absence shows the link itself counts as
    // the taken name.
    std::filesystem::create_symlink(dir / "elsewhere", other / kProbe);
    EXPECT_EQ(check(other), "Cannot write to save folder " + other.string() + ": File exists");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(SaveFolderCheck, DisplayTextsShowPathsAsUtf8) {
    // Building the errors directly tests display() without the file system. That allows a path
    // with a byte that is not valid UTF-8, which the display text replaces.
    settings::SaveFolderError missing{settings::Missing{"/srv/\xFF"}};
    EXPECT_EQ(missing.display(), "Save folder does not exist: /srv/\xEF\xBF\xBD");
    settings::SaveFolderError unwritable{settings::Unwritable{"/srv/x", "Read-only file system"}};
    EXPECT_EQ(unwritable.display(), "Cannot write to save folder /srv/x: Read-only file system");
}

}  // namespace
