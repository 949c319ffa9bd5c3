// Unpacking and replacing the installation folder on a real file system:
// the new version in place, hostile or broken archives refused with the
// installation untouched, the fallbacks when the exchange is not possible or
// not allowed, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "install_fixture.h"
#include "run.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "tarball.h"
#include "update/linux/process.h"
#include "update/linux/replace.h"
#include "update/linux/unpack.h"

namespace update::sys {
namespace {

namespace fs = std::filesystem;
using namespace update_test;
using test_support::TempDir;
using test_support::as_unprivileged;
using test_support::give_to_unprivileged;
using test_support::running_as_root;

// The top folder tamberlyn-screenshot-0.3.0/ is stripped, so kReleaseTree lists paths without it.
// The symlink stays a link, and the hard link count of 2 shows same-tool and screencapture share
// one inode.
TEST(Unpack, WritesTheArchiveBelowItsTopFolder) {
    TempDir dir;
    fs::create_directory(dir / "new");
    auto done = unpack_tar_gz(make_tar(kRelease), dir / "new");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(dir / "new"), kReleaseTree);
    // The hard link is one file.
    EXPECT_EQ(fs::hard_link_count(dir / "new/libexec/tamberlyn-screenshot/same-tool"), 2u);
}

TEST(Unpack, FolderModesComeLastAndDropSpecialBits) {
    TempDir dir;
    fs::create_directory(dir / "new");
    // The folder t/ro comes before its file with mode 0555. Had the mode been applied on the spot,
    // writing f into it would fail for a non-root user. The file's 06755 is expected back as 755.
    auto done = unpack_tar_gz(make_tar({tar_dir("t/"), tar_dir("t/ro", 0555), tar_file("t/ro/f", "x", 06755)}),
                              dir / "new");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(dir / "new"), (std::map<std::string, std::string>{{"ro", "dir 555"}, {"ro/f", "file 755 x"}}));
}

TEST(Unpack, HostileOrBrokenArchivesWriteNothing) {
    const std::string good = make_tar(kRelease);
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // Cases with an empty error only have to fail; their message isn't fixed.
    const Case cases[] = {
        {"../", make_tar({tar_dir("t/"), tar_file("t/../../escaped", "x")}),
         "archive refused: \"..\" in the path: t/../../escaped"},
        {"absolute path", make_tar({tar_file("/tmp/escaped", "x")}), "archive refused: absolute path: /tmp/escaped"},
        {"outward link", make_tar({tar_dir("t/"), tar_link("t/out", "../../..")}),
         "archive refused: link leads out of the folder: t/out"},
        {"write through a link", make_tar({tar_link("t/bin", "."), tar_file("t/bin/x", "x")}),
         "archive refused: lies below bin, which is not a folder: t/bin/x"},
        {"FIFO", make_tar({{"t/fifo", TarEntry::Fifo, "", 0644}}),
         "archive refused: device nodes, FIFOs and sockets are refused: t/fifo"},
        {"device node", make_tar({{"t/null", TarEntry::CharDevice, "", 0644}}),
         "archive refused: device nodes, FIFOs and sockets are refused: t/null"},
        {"file in the place of a folder", make_tar({tar_file("t/bin/x", "x"), tar_file("t/bin", "y")}),
         "archive refused: appears twice, or replaces a folder by a file: t/bin"},
        {"not compressed", make_tar(kRelease, false), "the archive is not gzip-compressed"},
        {"cut short", good.substr(0, good.size() / 2), ""},
        {"not an archive", "plain text, not an archive", ""},
        {"empty archive", make_tar({}), "the archive is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The target is two levels below dir, so anything that escaped the target through a
        // relative path would land inside dir, where tree() would see it.
        fs::create_directories(dir / "a/b/new");
        auto done = unpack_tar_gz(c.bytes, dir / "a/b/new");
        ASSERT_FALSE(done);
        if (!c.error.empty()) {
            EXPECT_EQ(done.error(), c.error);
        }
        std::vector<std::string> paths;
        for (const auto& [path, what] : tree(dir.path())) paths.push_back(path);
        // Only the three folders made above may remain, so the target stays empty on every
        // refusal.
        EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a/b/new"}));
        // The absolute-path case must not have written /tmp/escaped either.
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
    }
}

// An installed old version and a private temporary folder on the same file
// system. Nothing here may reach pkexec.
class Install : public ::testing::Test {
protected:
    // Every test starts from the installed 0.2.0, with before holding its tree. as_admin always
    // fails, so administrator rights are never reached unless a test replaces it.
    void SetUp() override {
        fs::create_directories(tmp());
        install_old_version(folder());
        fs::create_directories(dir / "home");
        before = tree(folder());
        options.bundle_id = kBundleId;
        options.temp_folder = tmp();
        options.home = dir / "home";
        options.as_admin = [](const AdminRequest&) -> Outcome {
            return util::unexpected(std::string("no administrator rights in this test"));
        };
    }
    fs::path folder() const { return dir / "opt/tamberlyn-screenshot"; }
    fs::path tmp() const { return dir / "tmp"; }
    FoundUpdate found() const { return found_update(folder()); }
    // Nothing of the install is left in the temporary folder or beside the
    // installation.
    void expect_no_leftovers() {
        EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
        EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tamberlyn-screenshot"});
    }

    TempDir dir;
    // Snapshot of the old installation taken in SetUp; failing installs must leave exactly this.
    std::map<std::string, std::string> before;
    InstallOptions options;
};

// The whole folder is replaced, not merged: old files such as the .desktop's old text or
// replace-installation must be gone. The folder itself ends up 0755.
TEST_F(Install, TheInstallationFolderHoldsExactlyTheNewVersion) {
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(folder()), kReleaseTree);
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0755));
    expect_no_leftovers();
}

// Every user runs the installed program: a carelessly packed archive must
// not let others change it. Root sets the modes itself, even under the
// umask 077; a user's install keeps the archive's, less set-id bits and the
// write permission of group and others.
TEST_F(Install, InstalledModesNeverLetOthersChangeTheProgram) {
    // Under umask 077, new files would come out 0700 or 0600 if the umask decided.
    // careless_tree(true) expects 755 and 644, so root's install sets modes itself, and it makes
    // each entry owned by uid and gid 0. The old version is then reinstalled so the unprivileged
    // run starts from 0.2.0.
    if (running_as_root()) {
        const mode_t mask = ::umask(077);
        auto done = install(found(), make_tar(kCareless), options);
        ::umask(mask);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(tree(folder()), careless_tree(true));
        for (const auto& [rel, what] : careless_tree(true)) {
            struct stat st{};
            ASSERT_EQ(::lstat((folder() / rel).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << rel;
            EXPECT_EQ(st.st_gid, 0u) << rel;
        }
        fs::remove_all(folder());
        install_old_version(folder());
    }
    // The unprivileged user must own the test folder to install into it.
    give_to_unprivileged(dir.path());
    const auto as_user = as_unprivileged([&] {
        ::umask(022);
        auto done = install(found(), make_tar(kCareless), options);
        // The lambda's result carries the outcome out of the unprivileged run: "installed" or the
        // error text.
        return done ? std::string("installed") : done.error();
    });
    ASSERT_TRUE(as_user);
    EXPECT_EQ(*as_user, "installed");
    // The difference from root's result is own/tool, which keeps its owner-only 700.
    EXPECT_EQ(tree(folder()), careless_tree(false));
}

TEST_F(Install, AHostileArchiveLeavesTheInstallationAsItWas) {
    for (const auto& entries : std::vector<std::vector<TarEntry>>{
             {tar_dir("t/"), tar_file("t/bin/tamberlyn-screenshot", "evil"), tar_file("t/../../../../x", "x")},
             {tar_dir("t/"), tar_file("t/bin/tamberlyn-screenshot", "evil"), tar_link("t/etc", "/etc")},
             {tar_file("/opt/tamberlyn-screenshot/bin/tamberlyn-screenshot", "evil")}}) {
        // Each archive must fail, with the installation unchanged and nothing left over.
        auto done = install(found(), make_tar(entries), options);
        ASSERT_FALSE(done);
        EXPECT_EQ(tree(folder()), before);
        expect_no_leftovers();
    }
}

// Signed and well-formed, but not the program: it never takes the place of
// an installation that works.
TEST_F(Install, AnArchiveWithoutTheProgramNeverReplacesTheInstallation) {
    const std::string refused = "the update is not an installation of the program: ";
    const std::string top = "tamberlyn-screenshot-0.3.0/";
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::string error;
    };
    // In the last case there is no top folder, so bin is taken as the top and stripped. That
    // leaves the program file's name at the root, which the error names as not the program's.
    const Case cases[] = {
        {"no program", {tar_dir(top), tar_file(top + "share/applications/" + kBundleId + ".desktop", "x")},
         refused + "it has no bin/tamberlyn-screenshot"},
        {"a program that cannot run", {tar_dir(top), tar_file(top + "bin/tamberlyn-screenshot", "new", 0644)},
         refused + "bin/tamberlyn-screenshot is not executable"},
        {"something else beside it",
         {tar_dir(top), tar_file(top + "bin/tamberlyn-screenshot", "new", 0755), tar_file(top + "lib/libx.so", "x")},
         refused + "lib is not the program's"},
        {"the wrong top folder layout", {tar_file("bin/tamberlyn-screenshot", "new", 0755)},
         refused + "tamberlyn-screenshot is not the program's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = install(found(), make_tar(c.entries), options);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        EXPECT_EQ(tree(folder()), before);
        expect_no_leftovers();
    }
}

// The folder was the program's own when the check found it; what it holds
// when the install comes counts.
TEST_F(Install, TheFolderIsCheckedAgainRightBeforeTheExchange) {
    // Taken before the folder changes, so the found update describes a folder that was still the
    // program's own.
    const FoundUpdate update = found();
    write_text(folder() / "share/fonts/DejaVuSans.ttf", "someone else's font");
    const auto now = tree(folder());
    bool exchanged = false;
    // The hook records whether the exchange was reached. Its EIO would make any install that got
    // this far fail with a different error.
    options.calls.exchange = [&](const fs::path&, const fs::path&) {
        exchanged = true;
        return EIO;
    };
    auto done = install(update, make_tar(kRelease), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the program does not run from an installation folder of its own (" +
                                (folder() / "bin/tamberlyn-screenshot").string() + "): " +
                                (folder() / "share/fonts").string() + " is not the program's");
    EXPECT_FALSE(exchanged);
    EXPECT_EQ(tree(folder()), now);
    expect_no_leftovers();
}

// EINVAL from the exchange makes the install fall back to moving folders. The count of 1 shows the
// exchange isn't retried.
TEST_F(Install, WithoutTheExchangeTheFoldersAreMoved) {
    int exchanges = 0;
    options.calls.exchange = [&](const fs::path&, const fs::path&) {
        ++exchanges;
        return EINVAL;  // a file system without it
    };
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(tree(folder()), kReleaseTree);
    expect_no_leftovers();
}

TEST_F(Install, AFailedMovePutsTheOldVersionBack) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    const auto real = options.calls.rename;
    // Only the move of the new version from the temporary folder into place fails. Every other
    // rename, including the one putting the old version back, goes through the real call.
    options.calls.rename = [&](const fs::path& from, const fs::path& to) {
        if (to == folder() && from.parent_path() == tmp()) return EIO;  // the new one into place
        return real(from, to);
    };
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cannot move the new version to " + folder().string() + ": " + std::strerror(EIO));
    EXPECT_EQ(tree(folder()), before);
    expect_no_leftovers();
}

TEST_F(Install, WhenNothingCanGoBackTheOldVersionSurvivesUnderItsOwnName) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    const auto real = options.calls.rename;
    // Every rename onto the installation path fails, so neither the new version nor the old one
    // can go there. The old one must survive beside it under the suffixed name.
    options.calls.rename = [&](const fs::path& from, const fs::path& to) {
        if (to == folder()) return EIO;  // neither the new one nor the old one back
        return real(from, to);
    };
    const fs::path beside = dir / "opt/tamberlyn-screenshot (previous version)";
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("; the old version was kept as " + beside.string()), std::string::npos)
        << done.error();
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(tree(beside), before);
    EXPECT_TRUE(fs::is_empty(tmp()));

    // With that name taken, the old version goes to the home folder.
    ASSERT_TRUE(fs::remove_all(beside));
    write_text(folder() / "bin/tamberlyn-screenshot", "old program");
    fs::create_directories(beside);
    auto again = install(found(), make_tar(kRelease), options);
    ASSERT_FALSE(again);
    const fs::path home_copy = dir / "home/tamberlyn-screenshot (previous version)";
    EXPECT_NE(again.error().find("kept as " + home_copy.string()), std::string::npos) << again.error();
    EXPECT_EQ(tree(home_copy), (std::map<std::string, std::string>{
                                   {"bin", "dir 755"}, {"bin/tamberlyn-screenshot", "file 644 old program"}}));
}

// The helper gets the downloaded archive and its signature, which it checks
// itself: no unpacked folder that the user could change while the password
// prompt is open.
TEST_F(Install, AFolderTheUserMayNotChangeGoesToTheHelperAsArchiveAndSignature) {
    // EACCES from the exchange sends the install down the administrator path. helper_trusted is
    // replaced to record which helper was checked and let it pass.
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
    fs::path checked;
    options.helper_trusted = [&](const fs::path& helper) -> Outcome {
        checked = helper;
        return {};
    };
    const std::string bytes = make_tar(kRelease);
    std::vector<std::string> handed;
    // Records what the helper would get: its path, the work folder (the archive's grandparent),
    // the mode of the archive's own folder, whether the archive holds the downloaded bytes, the
    // signature text and the version.
    options.as_admin = [&](const AdminRequest& r) -> Outcome {
        struct stat st{};
        ::stat(r.archive.parent_path().c_str(), &st);
        handed = {r.helper, r.archive.parent_path().parent_path(), std::to_string(st.st_mode & 0777),
                  read_text(r.archive) == bytes ? "the archive" : "another archive", read_text(r.signature),
                  r.version};
        return {};
    };
    auto done = install(found(), bytes, options);
    ASSERT_TRUE(done) << done.error();
    const std::string helper = folder() / "libexec/tamberlyn-screenshot/replace-installation";
    EXPECT_EQ(checked, helper);
    // The archive's folder must be 0700 inside tmp(), and the signature handed over is the found
    // update's, unchanged.
    EXPECT_EQ(handed, (std::vector<std::string>{helper, tmp(), std::to_string(0700), "the archive",
                                                found().signature, "0.3.0"}));
    // This helper did nothing; what it was given is gone.
    EXPECT_EQ(tree(folder()), before);
    expect_no_leftovers();
}

TEST_F(Install, AHelperOthersMayChangeIsNeverRun) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EPERM; };
    // Under root the helper's folder is made writable for everyone; a user's
    // own files are never root's.
    if (running_as_root()) fs::permissions(folder() / "libexec/tamberlyn-screenshot", fs::perms(0777));
    bool ran = false;
    options.as_admin = [&](const AdminRequest&) -> Outcome {
        ran = true;
        return {};
    };
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
    const std::string refusal = "replacing " + folder().string() +
                                " needs administrator rights, and its helper is not safe to run with them: ";
    // Only the start of the message is fixed; the reason after it is not.
    EXPECT_EQ(done.error().substr(0, refusal.size()), refusal) << done.error();
    EXPECT_FALSE(ran);
    expect_no_leftovers();
}

TEST_F(Install, ARefusedAdministratorPromptChangesNothing) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EPERM; };
    options.helper_trusted = [](const fs::path&) -> Outcome { return {}; };
    options.as_admin = [](const AdminRequest&) -> Outcome {
        return util::unexpected(std::string("administrator rights were not given"));
    };
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
    // The error from as_admin is passed through unchanged.
    EXPECT_EQ(done.error(), "administrator rights were not given");
    EXPECT_EQ(tree(folder()), before);
    expect_no_leftovers();
}

TEST_F(Install, TheWorkFolderIsOnTheInstallationsFileSystem) {
    // /proc is never the file system of a test folder: the work folder is
    // then the installation's parent.
    options.temp_folder = "/proc";
    fs::path used;
    const auto real = options.calls.exchange;
    options.calls.exchange = [&](const fs::path& a, const fs::path& b) {
        used = a.parent_path();
        return real(a, b);
    };
    auto done = install(found(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(used, dir / "opt");
    EXPECT_EQ(tree(folder()), kReleaseTree);
    expect_no_leftovers();
}

// A root-owned installation, and the temporary folder on another file
// system: there is no work folder the user may write, which is no reason
// not to ask for administrator rights.
TEST_F(Install, WithTheTemporaryFolderElsewhereAnInstallationOfRootReachesTheHelper) {
    struct stat here{};
    struct stat shm{};
    ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
    // The test needs /dev/shm to exist on a different device than the test folder.
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system for temporary files (/dev/shm)";
    }
    std::string shm_tmp = "/dev/shm/tamberlyn-test-XXXXXX";
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so shm_tmp names the folder it
    // made.
    ASSERT_NE(::mkdtemp(shm_tmp.data()), nullptr);
    give_to_unprivileged(shm_tmp);
    // The installation's parent: root's under root, else closed to its owner.
    if (running_as_root()) {
        fs::permissions(dir.path(), fs::perms(0755));
    } else {
        // Mode 0555 keeps the owner from making a work folder beside the installation.
        fs::permissions(dir / "opt", fs::perms(0555));
    }
    const std::string bytes = make_tar(kRelease);
    options.temp_folder = shm_tmp;
    options.helper_trusted = [](const fs::path&) -> Outcome { return {}; };
    // Failing with a description of what it received carries that description out of
    // as_unprivileged as the outcome.
    options.as_admin = [&](const AdminRequest& r) -> Outcome {
        return util::unexpected("helper " + r.helper.string() + " with " +
                                (read_text(r.archive) == bytes ? "the archive" : "another archive") + " in " +
                                r.archive.parent_path().parent_path().string());
    };
    const auto outcome = as_unprivileged([&] {
        auto done = install(found(), bytes, options);
        return done ? std::string("installed") : done.error();
    });
    // The modes are restored and the /dev/shm folder removed before any ASSERT, which could return
    // early and leave them for the TempDir cleanup or behind.
    fs::permissions(dir / "opt", fs::perms(0755));
    const std::vector<std::string> left = names_in(shm_tmp);
    fs::remove_all(shm_tmp);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "helper " + (folder() / "libexec/tamberlyn-screenshot/replace-installation").string() +
                            " with the archive in " + shm_tmp);
    // The archive copy handed to the helper must be gone from the /dev/shm folder.
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(tree(folder()), before);
}

// Archives may hold folders without write permission; the temporary copies
// of such folders are removed all the same.
TEST_F(Install, FoldersWithoutWritePermissionLeaveNothingBehind) {
    std::vector<TarEntry> read_only = kRelease;
    // Added after the files, these entries make two folders of the release read-only.
    read_only.push_back(tar_dir("tamberlyn-screenshot-0.3.0/libexec/tamberlyn-screenshot", 0555));
    read_only.push_back(tar_dir("tamberlyn-screenshot-0.3.0/share/applications", 0555));
    // No bin program is present, so the unpacked read-only folder must still be removed when the
    // install is refused.
    std::vector<TarEntry> broken = {tar_dir("t/"), tar_file("t/libexec/tamberlyn-screenshot/tool", "x", 0755),
                                    tar_dir("t/libexec/tamberlyn-screenshot", 0555)};
    give_to_unprivileged(dir.path());
    const auto outcome = as_unprivileged([&] {
        std::string out;
        // The first install brings the read-only folders; the second swaps
        // them out as the old copy; the third unpacks them and fails.
        for (const auto* entries : {&read_only, &read_only, &broken}) {
            auto done = install(found(), make_tar(*entries), options);
            out += (done ? std::string("installed") : done.error()) + " [";
            for (const std::string& name : names_in(tmp())) out += name + " ";
            out += "]\n";
        }
        return out;
    });
    ASSERT_TRUE(outcome);
    // Every line ends in empty brackets: after each of the three installs, the temporary folder
    // was empty.
    EXPECT_EQ(*outcome, "installed []\ninstalled []\n"
                        "the update is not an installation of the program: it has no bin/tamberlyn-screenshot []\n");
}

TEST(RunningInstallation, AProgramInTheBuildFolderHasNone) {
    auto inst = running_installation(kBundleId);
    ASSERT_FALSE(inst);
    // The test binary runs from the build folder, and the error names the target of
    // /proc/self/exe.
    EXPECT_EQ(inst.error(), "the program does not run from an installation folder of its own (" +
                                fs::read_symlink("/proc/self/exe").string() + ")");
}

}  // namespace
}  // namespace update::sys
