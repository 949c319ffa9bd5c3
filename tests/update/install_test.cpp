// Unpacking and replacing the installation folder on a real file system:
// the new version in place, hostile archives refused with the installation
// untouched, the fallbacks when the exchange is not possible or not allowed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "run.h"
#include "signer.h"
#include "support/temp_dir.h"
#include "tarball.h"
#include "update/linux/process.h"
#include "update/linux/replace.h"
#include "update/linux/unpack.h"

namespace update::sys {
namespace {

namespace fs = std::filesystem;
using namespace update_test;
using test_support::TempDir;

// A folder's content: relative path to "file <mode> <content>", "dir <mode>"
// or "link <target>".
std::map<std::string, std::string> tree(const fs::path& root) {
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

bool empty_folder(const fs::path& p) { return fs::is_empty(p); }

const std::vector<TarEntry> kRelease = {
    tar_dir("tamberlyn-screenshot-0.3.0/"),
    tar_dir("tamberlyn-screenshot-0.3.0/bin"),
    tar_file("tamberlyn-screenshot-0.3.0/bin/tamberlyn-screenshot", "new program", 0755),
    tar_file("tamberlyn-screenshot-0.3.0/libexec/tamberlyn-screenshot/screencapture", "new tool", 0755),
    tar_file("tamberlyn-screenshot-0.3.0/share/applications/org.tamberlyn.screenshot.desktop", "[Desktop Entry]\n"),
    tar_link("tamberlyn-screenshot-0.3.0/share/tool", "../libexec/tamberlyn-screenshot/screencapture"),
    {"tamberlyn-screenshot-0.3.0/share/same-tool", TarEntry::Hardlink,
     "tamberlyn-screenshot-0.3.0/libexec/tamberlyn-screenshot/screencapture", 0755},
};

const std::map<std::string, std::string> kReleaseTree = {
    {"bin", "dir 755"},
    {"bin/tamberlyn-screenshot", "file 755 new program"},
    {"libexec", "dir 755"},
    {"libexec/tamberlyn-screenshot", "dir 755"},
    {"libexec/tamberlyn-screenshot/screencapture", "file 755 new tool"},
    {"share", "dir 755"},
    {"share/applications", "dir 755"},
    {"share/applications/org.tamberlyn.screenshot.desktop", "file 644 [Desktop Entry]\n"},
    {"share/tool", "link ../libexec/tamberlyn-screenshot/screencapture"},
    {"share/same-tool", "file 755 new tool"},
};

TEST(Unpack, WritesTheArchiveBelowItsTopFolder) {
    TempDir dir;
    fs::create_directory(dir / "new");
    auto done = unpack_tar_gz(make_tar(kRelease), dir / "new");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(dir / "new"), kReleaseTree);
    // The hard link is one file.
    EXPECT_EQ(fs::hard_link_count(dir / "new/share/same-tool"), 2u);
}

TEST(Unpack, FolderModesComeLastAndDropSpecialBits) {
    TempDir dir;
    fs::create_directory(dir / "new");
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
    const Case cases[] = {
        {"../", make_tar({tar_dir("t/"), tar_file("t/../../escaped", "x")}),
         "refused archive entry t/../../escaped: \"..\" in the path"},
        {"absolute path", make_tar({tar_file("/tmp/escaped", "x")}), "refused archive entry /tmp/escaped: absolute path"},
        {"outward link", make_tar({tar_dir("t/"), tar_link("t/out", "../../..")}),
         "refused archive entry t/out: link leads out of the folder"},
        {"write through a link", make_tar({tar_link("t/bin", "."), tar_file("t/bin/x", "x")}),
         "refused archive entry t/bin/x: lies below bin, which is not a folder"},
        {"FIFO", make_tar({{"t/fifo", TarEntry::Fifo, "", 0644}}),
         "refused archive entry t/fifo: device nodes, FIFOs and sockets are refused"},
        {"device node", make_tar({{"t/null", TarEntry::CharDevice, "", 0644}}),
         "refused archive entry t/null: device nodes, FIFOs and sockets are refused"},
        {"file in the place of a folder", make_tar({tar_file("t/bin/x", "x"), tar_file("t/bin", "y")}),
         "refused archive entry t/bin: appears twice, or replaces a folder by a file"},
        {"not compressed", make_tar(kRelease, false), "the archive is not gzip-compressed"},
        {"cut short", good.substr(0, good.size() / 2), ""},
        {"not an archive", "plain text, not an archive", ""},
        {"empty archive", make_tar({}), "the archive is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "a/b/new");
        auto done = unpack_tar_gz(c.bytes, dir / "a/b/new");
        ASSERT_FALSE(done);
        if (!c.error.empty()) {
            EXPECT_EQ(done.error(), c.error);
        }
        std::vector<std::string> paths;
        for (const auto& [path, what] : tree(dir.path())) paths.push_back(path);
        EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a/b/new"}));
        EXPECT_FALSE(fs::exists("/tmp/escaped"));
    }
}

// An installed old version and a private temporary folder on the same file
// system.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp());
        write_text(folder() / "bin/tamberlyn-screenshot", "old program");
        write_text(folder() / "libexec/tamberlyn-screenshot/screencapture", "old tool");
        write_text(folder() / "share/only-in-the-old-version", "old");
        fs::create_directories(dir / "home");
        before = tree(folder());
        options.temp_folder = tmp();
        options.home = dir / "home";
    }
    fs::path folder() const { return dir / "opt/tamberlyn-screenshot"; }
    fs::path tmp() const { return dir / "tmp"; }
    Installation installation() const { return {folder(), folder() / "bin/tamberlyn-screenshot"}; }
    // Nothing of the install is left in the temporary folder or beside the
    // installation.
    void expect_no_leftovers() {
        EXPECT_TRUE(empty_folder(tmp()));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir / "opt")) beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"tamberlyn-screenshot"});
    }

    TempDir dir;
    std::map<std::string, std::string> before;
    InstallOptions options;
};

TEST_F(Install, TheInstallationFolderHoldsExactlyTheNewVersion) {
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(folder()), kReleaseTree);
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0755));
    expect_no_leftovers();
}

TEST_F(Install, AHostileArchiveLeavesTheInstallationAsItWas) {
    for (const auto& entries : std::vector<std::vector<TarEntry>>{
             {tar_dir("t/"), tar_file("t/bin/tamberlyn-screenshot", "evil"), tar_file("t/../../../../x", "x")},
             {tar_dir("t/"), tar_file("t/bin/tamberlyn-screenshot", "evil"), tar_link("t/etc", "/etc")},
             {tar_file("/opt/tamberlyn-screenshot/bin/tamberlyn-screenshot", "evil")}}) {
        auto done = install(installation(), make_tar(entries), options);
        ASSERT_FALSE(done);
        EXPECT_EQ(tree(folder()), before);
        expect_no_leftovers();
    }
}

TEST_F(Install, WithoutTheExchangeTheFoldersAreMoved) {
    int exchanges = 0;
    options.calls.exchange = [&](const fs::path&, const fs::path&) {
        ++exchanges;
        return EINVAL;  // a file system without it
    };
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(tree(folder()), kReleaseTree);
    expect_no_leftovers();
}

TEST_F(Install, AFailedMovePutsTheOldVersionBack) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    const auto real = options.calls.rename;
    options.calls.rename = [&](const fs::path& from, const fs::path& to) {
        if (to == folder() && from.parent_path() == tmp()) return EIO;  // the new one into place
        return real(from, to);
    };
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cannot move the new version to " + folder().string() + ": " + std::strerror(EIO));
    EXPECT_EQ(tree(folder()), before);
    expect_no_leftovers();
}

TEST_F(Install, WhenNothingCanGoBackTheOldVersionSurvivesUnderItsOwnName) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    const auto real = options.calls.rename;
    options.calls.rename = [&](const fs::path& from, const fs::path& to) {
        if (to == folder()) return EIO;  // neither the new one nor the old one back
        return real(from, to);
    };
    const fs::path beside = dir / "opt/tamberlyn-screenshot (previous version)";
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("; the old version was kept as " + beside.string()), std::string::npos)
        << done.error();
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(tree(beside), before);
    EXPECT_TRUE(empty_folder(tmp()));

    // With that name taken, the old version goes to the home folder.
    ASSERT_TRUE(fs::remove_all(beside));
    fs::create_directories(folder());
    write_text(folder() / "bin/tamberlyn-screenshot", "old program");
    fs::create_directories(beside);
    auto again = install(installation(), make_tar(kRelease), options);
    ASSERT_FALSE(again);
    const fs::path home_copy = dir / "home/tamberlyn-screenshot (previous version)";
    EXPECT_NE(again.error().find("kept as " + home_copy.string()), std::string::npos) << again.error();
    EXPECT_EQ(tree(home_copy), (std::map<std::string, std::string>{
                                   {"bin", "dir 755"}, {"bin/tamberlyn-screenshot", "file 644 old program"}}));
}

TEST_F(Install, AFolderTheUserMayNotChangeGoesThroughTheHelper) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
    std::vector<std::string> asked;
    options.calls.as_admin = [&](const fs::path& helper, const fs::path& new_folder,
                                 const fs::path& inst, const fs::path& backup) -> Outcome {
        asked = {helper, new_folder.parent_path(), inst, backup.parent_path()};
        // What pkexec would run, run as ourselves.
        const RunResult r = run({REPLACE_HELPER, new_folder, inst, backup});
        if (r.status != 0) return util::unexpected(r.out);
        return {};
    };
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(asked, (std::vector<std::string>{folder() / "libexec/tamberlyn-screenshot/replace-installation",
                                               tmp(), folder(), tmp()}));
    EXPECT_EQ(tree(folder()), kReleaseTree);
    expect_no_leftovers();
}

TEST_F(Install, ARefusedAdministratorPromptChangesNothing) {
    options.calls.exchange = [](const fs::path&, const fs::path&) { return EPERM; };
    options.calls.as_admin = [](const fs::path&, const fs::path&, const fs::path&, const fs::path&) -> Outcome {
        return util::unexpected(std::string("administrator rights were not given"));
    };
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_FALSE(done);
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
    auto done = install(installation(), make_tar(kRelease), options);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(used, dir / "opt");
    EXPECT_EQ(tree(folder()), kReleaseTree);
    expect_no_leftovers();
}

TEST(RunningInstallation, AProgramInTheBuildFolderHasNone) {
    auto inst = running_installation();
    ASSERT_FALSE(inst);
    EXPECT_EQ(inst.error(), "the program does not run from an installation folder of its own (" +
                                fs::read_symlink("/proc/self/exe").string() + ")");
}

TEST(Helper, ExchangesOrMovesAndRemovesTheOldCopy) {
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchange" : "moves");
        TempDir dir;
        write_text(dir / "inst/bin/p", "old");
        write_text(dir / "new/bin/p", "new");
        fs::create_directories(dir / "backup");
        ReplaceCalls calls = system_calls();
        if (!exchange) calls.exchange = [](const fs::path&, const fs::path&) { return ENOSYS; };
        auto done = replace_as_helper(dir / "new", dir / "inst", dir / "backup", calls);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_text(dir / "inst/bin/p"), "new");
        EXPECT_FALSE(fs::exists(dir / "new"));
        EXPECT_TRUE(empty_folder(dir / "backup"));
    }
    // The command line as pkexec runs it.
    EXPECT_EQ(run({REPLACE_HELPER}).status, 2);
    TempDir dir;
    const RunResult missing = run({REPLACE_HELPER, dir / "new", dir / "inst", dir / "backup"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "cannot read " + (dir / "inst").string() + ": No such file or directory\n");
}

}  // namespace
}  // namespace update::sys
