// Which folder an update may replace: only an installation folder of the
// program's own, every entry of which the install rules put there; and
// what an unpacked update must hold before it may take that folder's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "update/installation.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// kId is the name the install rules give the desktop entry and the icon, so installation_of and
// check_new_version get it to tell the program's own entries from anything else.
const std::string kId = "org.tamberlyn.screenshot";

// Parent folders are made first so any depth can be touched in one call; the mode is set after the
// file exists so the exact bits hold whatever the umask is, and the default 0644 leaves a file not
// executable.
void touch(const fs::path& p, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    fs::permissions(p, mode);
}

// What `cmake --install` puts under a prefix.
void installed_layout(const fs::path& prefix) {
    // The program sits at bin/<name> under the prefix, which is the path every test hands to
    // installation_of.
    touch(prefix / "bin/tamberlyn-screenshot", fs::perms(0755));
    touch(prefix / "libexec/tamberlyn-screenshot/screencapture", fs::perms(0755));
    touch(prefix / "libexec/tamberlyn-screenshot/replace-installation", fs::perms(0755));
    touch(prefix / "share/applications" / (kId + ".desktop"));
    touch(prefix / "share/icons/hicolor/128x128/apps" / (kId + ".png"));
}

// Both a full layout and a bare prefix must give back the prefix as the folder and the program
// path unchanged.
TEST(Installation, APrefixOfItsOwnIsAccepted) {
    test_support::TempDir dir;
    const fs::path full = dir / "opt/tamberlyn";
    installed_layout(full);
    // Parts of the layout may be missing; what is there must be the program's.
    const fs::path bare = dir / "bare";
    touch(bare / "bin/tamberlyn-screenshot", fs::perms(0755));
    // An empty folder that lies on the layout's icon path holds nothing foreign, so the bare
    // prefix still counts as the program's own.
    fs::create_directories(bare / "share/icons/hicolor/32x32/apps");
    for (const fs::path& prefix : {full, bare}) {
        SCOPED_TRACE(prefix);
        // The folder is found from the program path alone, two levels up from
        // bin/tamberlyn-screenshot.
        auto inst = installation_of(prefix / "bin/tamberlyn-screenshot", kId);
        ASSERT_TRUE(inst) << inst.error();
        EXPECT_EQ(inst->folder, prefix);
        EXPECT_EQ(inst->program, prefix / "bin/tamberlyn-screenshot");
    }
}

// A prefix that holds anything else is shared with other programs or data:
// replacing it would take those away, and removing the old copy delete them.
TEST(Installation, AFolderThatHoldsAnythingElseIsNotTheProgramsOwn) {
    // Each case adds to a complete layout; foreign is the entry the error must name. A foreign
    // folder is named at its top level (share/fonts, lib), but a foreign file inside one of the
    // layout's folders is named by its full path.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> add;
        std::string foreign;  // relative to the prefix
    };
    const Case cases[] = {
        // --prefix ~/.local on an account whose ~/.local holds bin and share.
        {"another program's data in share", [](const fs::path& p) { touch(p / "share/fonts/DejaVu.ttf"); },
         "share/fonts"},
        {"another desktop entry", [](const fs::path& p) { touch(p / "share/applications/other.desktop"); },
         "share/applications/other.desktop"},
        {"another icon", [](const fs::path& p) { touch(p / "share/icons/hicolor/128x128/apps/other.png"); },
         "share/icons/hicolor/128x128/apps/other.png"},
        {"an icon theme's index", [](const fs::path& p) { touch(p / "share/icons/hicolor/index.theme"); },
         "share/icons/hicolor/index.theme"},
        {"the program's own data folder", [](const fs::path& p) { fs::create_directories(p / "share" / kId); },
         "share/" + kId},
        {"another program's helpers", [](const fs::path& p) { touch(p / "libexec/other/tool"); }, "libexec/other"},
        {"a library folder", [](const fs::path& p) { touch(p / "lib/libother.so"); }, "lib"},
        {"another program in bin", [](const fs::path& p) { touch(p / "bin/other"); }, "bin/other"},
        {"share as a link to elsewhere",
         [](const fs::path& p) {
             // The contents under share stay the same; only share itself becomes a link. It must
             // still be refused, so a link is judged as a link and not by what it points to.
             fs::rename(p / "share", p.parent_path() / "elsewhere");
             fs::create_directory_symlink(p.parent_path() / "elsewhere", p / "share");
         },
         "share"},
        {"the desktop entry as a link",
         [](const fs::path& p) {
             const fs::path entry = p / "share/applications" / (kId + ".desktop");
             fs::remove(entry);
             // The link keeps the desktop entry's exact name, so a right name alone does not make
             // an entry the program's.
             fs::create_symlink("/etc/passwd", entry);
         },
         "share/applications/" + kId + ".desktop"},
    };
    // Each case gets a fresh TempDir, so one case's change cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const fs::path prefix = dir / "local";
        installed_layout(prefix);
        c.add(prefix);
        const fs::path program = prefix / "bin/tamberlyn-screenshot";
        auto inst = installation_of(program, kId);
        ASSERT_FALSE(inst);
        // The message is the fixed text, the program path in parentheses, then ":
        // <prefix>/<foreign> is not the program's".
        EXPECT_EQ(inst.error(), "the program does not run from an installation folder of its own (" +
                                    program.string() + "): " + (prefix / c.foreign).string() +
                                    " is not the program's");
    }
}

// Paths that are not bin/<name> under a prefix are refused before any entry is examined, which is
// why these errors have no ": ... is not the program's" tail.
TEST(Installation, OtherPlacesAreRefused) {
    test_support::TempDir dir;
    // The build folder: the program beside the build's other files.
    touch(dir / "build/tamberlyn-screenshot");
    // The build folder has no bin level, and the file beside the program marks it as a folder that
    // holds other things.
    touch(dir / "build/CMakeCache.txt");
    // The program under another name.
    touch(dir / "renamed/bin/screenshot");
    // The four cases are the build folder, a different file name, /bin under the root folder, and
    // a relative path.
    for (const fs::path& program : {dir / "build/tamberlyn-screenshot", dir / "renamed/bin/screenshot",
                                    fs::path("/bin/tamberlyn-screenshot"), fs::path("bin/tamberlyn-screenshot")}) {
        SCOPED_TRACE(program);
        auto inst = installation_of(program, kId);
        ASSERT_FALSE(inst);
        EXPECT_EQ(inst.error(), "the program does not run from an installation folder of its own (" +
                                    program.string() + ")");
    }
}

// check_new_version takes the unpacked folder and kId. An unchanged layout is accepted, and each
// change below gives its own exact error.
TEST(NewVersion, MustHoldTheProgramAndNothingElse) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string error;  // empty: accepted
    };
    // Every refusal shares this text; only the reason after it changes.
    const std::string refused = "the update is not an installation of the program: ";
    const Case cases[] = {
        {"the installed layout", [](const fs::path&) {}, ""},
        {"no program", [](const fs::path& p) { fs::remove(p / "bin/tamberlyn-screenshot"); },
         refused + "it has no bin/tamberlyn-screenshot"},
        {"a program that cannot run",
         [](const fs::path& p) { fs::permissions(p / "bin/tamberlyn-screenshot", fs::perms(0644)); },
         refused + "bin/tamberlyn-screenshot is not executable"},
        {"a folder in the program's place",
         [](const fs::path& p) {
             // A folder under the program's name is reported as not the program's rather than as
             // not executable, so the entry's type is checked as well as its name.
             fs::remove(p / "bin/tamberlyn-screenshot");
             fs::create_directory(p / "bin/tamberlyn-screenshot");
         },
         refused + "bin/tamberlyn-screenshot is not the program's"},
        {"something else beside it", [](const fs::path& p) { touch(p / "etc/config"); },
         refused + "etc is not the program's"},
    };
    // Each case unpacks into its own fresh TempDir as "new".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        installed_layout(dir / "new");
        c.change(dir / "new");
        // An empty error in the case means this call must succeed.
        auto ok = check_new_version(dir / "new", kId);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << ok.error();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), c.error);
        }
    }
}

// The previous copy lands beside the folder with " (previous version)" added to its name. A
// trailing slash is dropped first, so "/opt/tamberlyn-0.2/" gives a sibling, not a child.
TEST(Installation, ThePreviousVersionsName) {
    EXPECT_EQ(previous_version_path("/opt/tamberlyn"), fs::path("/opt/tamberlyn (previous version)"));
    EXPECT_EQ(previous_version_path("/opt/tamberlyn-0.2/"), fs::path("/opt/tamberlyn-0.2 (previous version)"));
}

}  // namespace
}  // namespace update
