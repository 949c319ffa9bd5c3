// The replacement helper that pkexec runs as root: it installs only an
// archive that checks out against its own key, into the installation it
// lies in, from a place only root may change; and the program runs pkexec
// itself by its full path and only a helper that only root can have changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "install_fixture.h"
#include "run.h"
#include "signer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "tarball.h"
#include "update/linux/helper.h"
#include "update/linux/replace.h"
#include "update/linux/root_only.h"

namespace update::sys {
namespace {

namespace fs = std::filesystem;
using namespace update_test;
using test_support::TempDir;
using test_support::kNobody;
using test_support::running_as_root;
using Outcome = util::Expected<void, std::string>;

// The signed trusted text names version 0.3.0, which the version-mismatch case relies on.
const std::string kSigned = "timestamp:1700000000\tfile:tamberlyn-screenshot-0.3.0.tar.gz\tversion:0.3.0";

// An installation with its helper, a key, and what the user hands the
// helper: the archive of version 0.3.0 and its signature, as files.
struct HelperSetup {
    // Installs the old version, then writes the 0.3.0 archive and its signature as the user's
    // files and fills a request pointing at the helper inside the installation.
    explicit HelperSetup(const fs::path& root) : dir(root), key(root / "keys"), other_key(root / "other-keys") {
        install_old_version(folder());
        fs::create_directories(dir / "home");
        // The archive bytes are kept so a test can check afterwards that the user's file was left
        // as it was.
        archive = make_tar(kRelease);
        write_text(archive_file(), archive);
        write_text(signature_file(), key.signature(archive, kSigned));
        request.self = folder() / "libexec/tamberlyn-screenshot/replace-installation";
        request.archive = archive_file();
        request.signature = signature_file();
        request.version = "0.3.0";
        request.pubkey = key.pubkey();
        request.bundle_id = kBundleId;
        request.home = dir / "home";
        // A user's own folders are never root's: the place check is left to
        // the test that is about it, unless this runs as root.
        calls.trusted = running_as_root() ? only_root_can_change
                                          : std::function<Outcome(const fs::path&)>(
                                                [](const fs::path&) -> Outcome { return {}; });
    }
    // The installation and the user's files both lie under `dir`, apart from each other, so tests
    // can tell which one changed.
    fs::path folder() const { return dir / "opt/tamberlyn-screenshot"; }
    fs::path archive_file() const { return dir / "user/update.tar.gz"; }
    fs::path signature_file() const { return dir / "user/update.tar.gz.sig"; }

    fs::path dir;
    Minisign key;
    // Signs only in the case that expects a signature made with another key.
    Minisign other_key;
    std::string archive;
    HelperRequest request;
    // `trusted` holds the place check and may be swapped by a case to use the real one.
    HelperCalls calls;
};

TEST(Helper, InstallsAVerifiedArchiveWithTheOwnerOfTheFolderItReplaces) {
    TempDir dir;
    HelperSetup s(dir.path());
    // Under root the installation's group is another one, which the new
    // files must take over.
    if (running_as_root()) {
        // Gives the installation the group kNobody, so the ownership check below cannot pass just
        // because new files took root's group by default.
        ASSERT_EQ(::lchown(s.folder().c_str(), 0, kNobody), 0);
    }
    // Owner and group are read before the replacement, from the folder itself rather than from any
    // link target.
    struct stat inst{};
    ASSERT_EQ(::lstat(s.folder().c_str(), &inst), 0);

    auto done = replace_installation(s.request, s.calls);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(s.folder()), kReleaseTree);
    // Every entry of the new tree must take the installation's owner and group, not those of
    // whoever made it.
    for (const auto& [rel, what] : kReleaseTree) {
        struct stat st{};
        ASSERT_EQ(::lstat((s.folder() / rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, inst.st_uid) << rel;
        EXPECT_EQ(st.st_gid, inst.st_gid) << rel;
    }
    // Its work folder beside the installation is gone; the user's files stay.
    EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tamberlyn-screenshot"});
    // The user's archive stays byte for byte the same.
    EXPECT_EQ(read_text(s.archive_file()), s.archive);
}

// The program every user runs: the archive's modes do not count, not even
// under the umask 077.
TEST(Helper, GivesFixedModesWhateverTheArchiveSays) {
    TempDir dir;
    HelperSetup s(dir.path());
    const std::string careless = make_tar(kCareless);
    write_text(s.archive_file(), careless);
    write_text(s.signature_file(), s.key.signature(careless, kSigned));
    // The umask is set only around this call and restored right after, so the restrictive mask
    // reaches the helper and nothing else.
    const mode_t mask = ::umask(077);
    auto done = replace_installation(s.request, s.calls);
    ::umask(mask);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(s.folder()), careless_tree(true));
}

// Each case starts from a fresh setup, and a refusal must leave the installation tree unchanged
// and no work folder beside it.
TEST(Helper, RefusesWhatDoesNotCheckOutAndChangesNothing) {
    const std::string not_checked = "the update's signature does not check out: ";
    struct Case {
        const char* what;
        std::function<void(HelperSetup&)> change;
        std::function<std::string(const HelperSetup&)> error;  // the whole text, or its beginning with "..."
    };
    // Wraps a fixed text; cases whose message holds paths compute it from the setup instead, since
    // each TempDir has a different path.
    const auto text = [](std::string t) { return [t](const HelperSetup&) { return t; }; };
    const Case cases[] = {
        {"an archive changed after it was signed",
         [](HelperSetup& s) {
             // Replaces the archive with one that plants a different program, while the signature
             // stays the one made over the original bytes.
             write_text(s.archive_file(), make_tar({tar_dir(kTop), tar_file(kTop + "bin/tamberlyn-screenshot",
                                                                           "planted", 0755)}));
         },
         text(not_checked + "the signature does not match the archive")},
        {"a signature made with another key",
         [](HelperSetup& s) { write_text(s.signature_file(), s.other_key.signature(s.archive, kSigned)); },
         text(not_checked + "the signature was made with another key")},
        {"another version than the signed one", [](HelperSetup& s) { s.request.version = "0.3.1"; },
         text(not_checked + "the signature is for version 0.3.0, not 0.3.1")},
        {"the archive given as a link",
         [](HelperSetup& s) {
             // The link points at the real, correctly signed archive, so only its being a link can
             // cause the refusal.
             fs::create_symlink(s.archive_file(), s.dir / "user/link.tar.gz");
             s.request.archive = s.dir / "user/link.tar.gz";
         },
         [](const HelperSetup& s) { return (s.dir / "user/link.tar.gz").string() + " is not a regular file"; }},
        {"the signature given as a FIFO, which must not block",
         [](HelperSetup& s) {
             ::mkfifo((s.dir / "user/fifo").c_str(), 0600);
             // Opening a FIFO for reading with no writer would block, so the test fails by hanging
             // unless the file type is checked first.
             s.request.signature = s.dir / "user/fifo";
         },
         [](const HelperSetup& s) { return (s.dir / "user/fifo").string() + " is not a regular file"; }},
        {"a signed archive without the program",
         [](HelperSetup& s) {
             // Correctly signed, so the refusal must come from checking the content, not the
             // signature.
             const std::string bytes = make_tar({tar_dir(kTop), tar_file(kTop + "libexec/tamberlyn-screenshot/x", "x")});
             write_text(s.archive_file(), bytes);
             write_text(s.signature_file(), s.key.signature(bytes, kSigned));
         },
         text("the update is not an installation of the program: it has no bin/tamberlyn-screenshot")},
        {"an installation that holds something else",
         [](HelperSetup& s) { write_text(s.folder() / "share/fonts/f.ttf", "x"); },
         [](const HelperSetup& s) {
             // The message names the program path and then the first folder in the installation
             // that is not the program's.
             return "the program does not run from an installation folder of its own (" +
                    (s.folder() / "bin/tamberlyn-screenshot").string() + "): " +
                    (s.folder() / "share/fonts").string() + " is not the program's";
         }},
        {"a helper outside an installation",
         [](HelperSetup& s) { s.request.self = s.dir / "opt/replace-installation"; },
         [](const HelperSetup& s) {
             return "the helper does not lie in an installation of the program (" +
                    (s.dir / "opt/replace-installation").string() + ")";
         }},
        {"a place others may change",
         [](HelperSetup& s) {
             s.calls.trusted = only_root_can_change;
             fs::permissions(s.dir / "opt", fs::perms(0777));
         },
         text("the helper refuses to work from a place others may change: ...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        HelperSetup s(dir.path());
        c.change(s);
        // Snapshot taken after the case's change, so only what the helper does is compared.
        const auto before = tree(s.folder());
        auto done = replace_installation(s.request, s.calls);
        ASSERT_FALSE(done);
        const std::string want = c.error(s);
        // A trailing "..." means only the text before it must match: for a want of n characters,
        // the first n minus 3 are compared.
        if (want.ends_with("...")) {
            EXPECT_EQ(done.error().substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << done.error();
        } else {
            EXPECT_EQ(done.error(), want);
        }
        EXPECT_EQ(tree(s.folder()), before);
        // Nothing the helper made for its work remains beside the installation.
        EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tamberlyn-screenshot"});
    }
}

// The installed helper itself: its command line, and the key it trusts is
// the one compiled into it, never one a caller brings.
TEST(Helper, TheProgramTrustsOnlyItsCompiledInKey) {
    // Run with no arguments, the helper prints its usage and exits with status 2.
    EXPECT_EQ(run({REPLACE_HELPER}).out, "usage: replace-installation <archive> <signature> <version>\n");
    EXPECT_EQ(run({REPLACE_HELPER}).status, 2);

    TempDir dir;
    HelperSetup s(dir.path());
    const fs::path helper = s.request.self;
    // Puts the built helper where the installation keeps it, so it finds its installation from its
    // own path.
    fs::copy_file(REPLACE_HELPER, helper, fs::copy_options::overwrite_existing);
    fs::permissions(helper, fs::perms(0755));
    const auto before = tree(s.folder());
    // No key is passed: the helper must use the one built into it.
    const RunResult r = run({helper, s.archive_file(), s.signature_file(), "0.3.0"});
    // Exit status 1 marks a refusal, as opposed to the usage error's 2.
    EXPECT_EQ(r.status, 1);
    // Root gets as far as the key; a user's copy is refused for its place.
    const std::string reason = running_as_root() ? "the update's signature does not check out: "
                                                 : "the helper refuses to work from a place others may change: ";
    // Under root the test key differs from the built-in one, so the signature fails; as a user,
    // the place check fails first.
    EXPECT_EQ(r.out.substr(0, reason.size()), reason) << r.out;
    EXPECT_EQ(tree(s.folder()), before);
    EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tamberlyn-screenshot"});
}

TEST(OnlyRootCanChange, TheFileAndEveryFolderAboveIt) {
    // canonical resolves links, which would otherwise be refused; a relative path is refused
    // outright.
    EXPECT_TRUE(only_root_can_change(fs::canonical("/usr/bin/env")));
    EXPECT_EQ(only_root_can_change("usr/bin/env").error(), "usr/bin/env is not an absolute path to a file");

    TempDir dir;
    write_text(dir / "a/b/helper", "x");
    // As a user, the error names the file and not a folder above it, so the file is the first
    // thing judged.
    if (!running_as_root()) {
        // Everything the test makes is the user's.
        EXPECT_EQ(only_root_can_change(dir / "a/b/helper").error(),
                  (dir / "a/b/helper").string() + " belongs to user id " + std::to_string(::geteuid()) +
                      ", not to root");
        return;
    }
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string error;  // empty: accepted
    };
    const fs::path helper = dir / "a/b/helper";
    // A sticky folder open to all is accepted, but group or other write on any folder or on the
    // file is refused, a sticky bit on the file does not help, and a link anywhere is reported as
    // a link.
    const Case cases[] = {
        {"root's, 0755 and 0644", [] {}, ""},
        {"a folder others may write, with the sticky bit", [&] { fs::permissions(dir / "a", fs::perms(01777)); }, ""},
        {"a folder others may write", [&] { fs::permissions(dir / "a", fs::perms(0777)); },
         (dir / "a").string() + " may be changed by users other than root"},
        {"a folder its group may write", [&] { fs::permissions(dir / "a/b", fs::perms(0775)); },
         (dir / "a/b").string() + " may be changed by users other than root"},
        {"a file its group may write", [&] { fs::permissions(helper, fs::perms(0664)); },
         helper.string() + " may be changed by users other than root"},
        {"a file with the sticky bit that others may write", [&] { fs::permissions(helper, fs::perms(01666)); },
         helper.string() + " may be changed by users other than root"},
        {"another user's folder", [&] { ::lchown((dir / "a").c_str(), kNobody, 0); },
         (dir / "a").string() + " belongs to user id 65534, not to root"},
        {"a link in the path",
         [&] {
             fs::rename(dir / "a/b", dir / "real-b");
             fs::create_directory_symlink(dir / "real-b", dir / "a/b");
         },
         (dir / "a/b").string() + " is a link"},
        {"a folder in the file's place",
         [&] {
             fs::remove(helper);
             fs::create_directory(helper);
         },
         helper.string() + " is not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing real-b also undoes the link case, and write_text then makes the folders anew,
        // so each case starts from root's 0755 folders and a 0644 file.
        fs::remove_all(dir / "a");
        fs::remove_all(dir / "real-b");
        write_text(helper, "x");
        fs::permissions(dir / "a", fs::perms(0755));
        fs::permissions(dir / "a/b", fs::perms(0755));
        fs::permissions(helper, fs::perms(0644));
        c.change();
        auto ok = only_root_can_change(helper);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << ok.error();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), c.error);
        }
    }
}

// pkexec is run by its full path; a program of that name found first in
// $PATH is never the one asked for administrator rights.
TEST(Pkexec, IsNeverLookedUpInThePath) {
    TempDir dir;
    // A fake pkexec that, if run, leaves a file named "ran" behind.
    write_text(dir / "bin/pkexec", "#!/bin/sh\ntouch \"" + (dir / "ran").string() + "\"\n");
    fs::permissions(dir / "bin/pkexec", fs::perms(0755));
    test_support::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    // The helper path does not exist, so the call fails either way; the test is only that the fake
    // in $PATH never ran.
    auto done = run_with_pkexec({dir / "missing/replace-installation", dir / "a", dir / "s", "0.3.0"});
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(dir / "ran"));
    // The exact message is pinned only where /usr/bin/pkexec is missing; otherwise the real
    // pkexec's outcome is not checked.
    if (!fs::exists("/usr/bin/pkexec")) {
        EXPECT_EQ(done.error(),
                  "replacing the installation needs administrator rights, and /usr/bin/pkexec is not installed");
    }
}

}  // namespace
}  // namespace update::sys
