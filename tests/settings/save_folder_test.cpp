#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "helpers.h"
#include "settings/settings.h"

using settings_test::TempDir;
using settings_test::write_file;

namespace {

const std::string kProbe = ".tamberlyn-probe-" + std::to_string(getpid());

std::string check(const std::filesystem::path& folder) {
    auto r = settings::check_save_folder(folder);
    return r ? "ok" : r.error().display();
}

// Runs the check as an unprivileged user: root passes every permission bit,
// so under root the check runs in a child that dropped to "nobody". None when
// that is impossible here.
std::optional<std::string> check_unprivileged(const std::filesystem::path& folder) {
    if (geteuid() != 0) return check(folder);
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            _exit(3);
        }
        // The probe name holds the checking process's id.
        std::string out = check(folder) + "|" + std::to_string(getpid());
        ssize_t n = write(fds[1], out.data(), out.size());
        _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out.substr(0, out.rfind('|'));
}

TEST(SaveFolderCheck, AcceptsAWritableFolderAndLeavesNoProbe) {
    TempDir dir;
    std::filesystem::create_directory(dir / "shots");
    std::filesystem::create_directory_symlink(dir / "shots", dir / "link");
    for (const char* name : {"shots", "link"}) {
        EXPECT_EQ(check(dir / name), "ok") << name;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "shots")) << name;
    }
}

TEST(SaveFolderCheck, MissingFolderFileOrEmptyPathDoesNotExist) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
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
    for (const auto& c : cases) EXPECT_EQ(check(c.path), c.want) << c.path;
}

TEST(SaveFolderCheck, FolderWithoutWritePermissionCannotBeWritten) {
    TempDir dir;
    auto shots = dir / "shots";
    std::filesystem::create_directory(shots);
    chmod(dir.path().c_str(), 0755);  // reachable for the unprivileged user
    chmod(shots.c_str(), 0555);
    auto got = check_unprivileged(shots);
    if (!got) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*got, "Cannot write to save folder " + shots.string() + ": Permission denied");
    EXPECT_TRUE(std::filesystem::is_empty(shots));
}

TEST(SaveFolderCheck, ProbeNameTakenCannotBeWrittenAndIsLeftAlone) {
    TempDir dir;
    auto shots = dir / "shots";
    std::filesystem::create_directories(shots / kProbe);
    write_file(shots / kProbe / "keep", "x");
    EXPECT_EQ(check(shots), "Cannot write to save folder " + shots.string() + ": File exists");
    EXPECT_EQ(settings_test::read_file(shots / kProbe / "keep"), "x");

    // A symbolic link there is not followed.
    auto other = dir / "other";
    std::filesystem::create_directories(other);
    std::filesystem::create_symlink(dir / "elsewhere", other / kProbe);
    EXPECT_EQ(check(other), "Cannot write to save folder " + other.string() + ": File exists");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(SaveFolderCheck, DisplayTextsShowPathsAsUtf8) {
    settings::SaveFolderError missing{settings::Missing{"/srv/\xFF"}};
    EXPECT_EQ(missing.display(), "Save folder does not exist: /srv/\xEF\xBF\xBD");
    settings::SaveFolderError unwritable{settings::Unwritable{"/srv/x", "Read-only file system"}};
    EXPECT_EQ(unwritable.display(), "Cannot write to save folder /srv/x: Read-only file system");
}

}  // namespace
