#include <gtest/gtest.h>

#include <fstream>

#include "shell/web_engine.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The module of an installed program lies in <prefix>/libexec beside
// <prefix>/bin; in a build folder the program sits in the folder itself.
TEST(WebModulePath, IsBesideTheInstalledProgramElseInTheBuildFolder) {
    struct Case {
        const char* name;
        bool installed;   // <prefix>/libexec/.../tamberlyn-web.so exists
        bool build_tree;  // <prefix>/bin/libexec/.../tamberlyn-web.so exists
        const char* want;
    };
    const Case cases[] = {
        {"installed", true, false, "libexec/tamberlyn-screenshot/tamberlyn-web.so"},
        {"build folder", false, true, "bin/libexec/tamberlyn-screenshot/tamberlyn-web.so"},
        {"both", true, true, "libexec/tamberlyn-screenshot/tamberlyn-web.so"},
        // Nothing there: the load fails naming the installed place.
        {"neither", false, false, "libexec/tamberlyn-screenshot/tamberlyn-web.so"},
    };
    for (const Case& c : cases) {
        test_support::TempDir prefix;
        auto place = [&](const fs::path& dir) {
            fs::create_directories(dir);
            std::ofstream(dir / "tamberlyn-web.so") << "module";
        };
        if (c.installed) place(prefix / "libexec/tamberlyn-screenshot");
        if (c.build_tree) place(prefix / "bin/libexec/tamberlyn-screenshot");
        EXPECT_EQ(web_module_path(prefix / "bin/tamberlyn-screenshot"), prefix / c.want) << c.name;
    }
}

}  // namespace
}  // namespace shell
