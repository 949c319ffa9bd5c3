// Which folder an update may replace: only an installation folder of the
// program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "update/installation.h"

namespace update {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(Installation, APrefixOfItsOwnIsAccepted) {
    test_support::TempDir dir;
    const fs::path prefix = dir / "opt" / "tamberlyn";
    touch(prefix / "bin" / "tamberlyn-screenshot");
    touch(prefix / "libexec" / "tamberlyn-screenshot" / "screencapture");
    touch(prefix / "share" / "applications" / "org.tamberlyn.screenshot.desktop");
    auto inst = installation_of(prefix / "bin" / "tamberlyn-screenshot");
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(inst->folder, prefix);
    EXPECT_EQ(inst->program, prefix / "bin" / "tamberlyn-screenshot");
}

TEST(Installation, OtherPlacesAreRefused) {
    test_support::TempDir dir;
    // The build folder: the program beside the build's other files.
    touch(dir / "build" / "tamberlyn-screenshot");
    touch(dir / "build" / "CMakeCache.txt");
    // A shared prefix such as /usr/local.
    touch(dir / "local" / "bin" / "tamberlyn-screenshot");
    touch(dir / "local" / "lib" / "libother.so");
    // A bin folder shared with other programs.
    touch(dir / "shared" / "bin" / "tamberlyn-screenshot");
    touch(dir / "shared" / "bin" / "other");
    for (const fs::path& program :
         {dir / "build" / "tamberlyn-screenshot", dir / "local" / "bin" / "tamberlyn-screenshot",
          dir / "shared" / "bin" / "tamberlyn-screenshot", fs::path("/bin/tamberlyn-screenshot"),
          fs::path("bin/tamberlyn-screenshot")}) {
        SCOPED_TRACE(program);
        auto inst = installation_of(program);
        ASSERT_FALSE(inst);
        EXPECT_EQ(inst.error(), "the program does not run from an installation folder of its own (" +
                                    program.string() + ")");
    }
}

TEST(Installation, ThePreviousVersionsName) {
    EXPECT_EQ(previous_version_path("/opt/tamberlyn"), fs::path("/opt/tamberlyn (previous version)"));
    EXPECT_EQ(previous_version_path("/opt/tamberlyn-0.2/"), fs::path("/opt/tamberlyn-0.2 (previous version)"));
}

}  // namespace
}  // namespace update
