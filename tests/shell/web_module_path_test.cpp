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

// The web processes get the program's EGL vendor only when its vendor file
// and the library that file names both lie beside the module: a vendor file
// naming a missing library would leave them without any EGL, and they abort.
TEST(WebEglVendorFile, OnlyWithTheVendorFileAndItsLibraryBesideTheModule) {
    struct Case {
        const char* name;
        bool vendor_file;
        bool library;
        bool found;
    };
    const Case cases[] = {
        {"both", true, true, true},
        {"no library", true, false, false},
        {"no vendor file", false, true, false},
    };
    for (const Case& c : cases) {
        test_support::TempDir prefix;
        const fs::path dir = prefix / "libexec/tamberlyn-screenshot";
        fs::create_directories(dir);
        std::ofstream(dir / "tamberlyn-web.so") << "module";
        if (c.vendor_file) std::ofstream(dir / kWebEglVendorName) << "{}";
        if (c.library) std::ofstream(dir / kWebEglLibraryName) << "library";
        EXPECT_EQ(web_egl_vendor_file(prefix / "bin/tamberlyn-screenshot"),
                  c.found ? dir / kWebEglVendorName : fs::path())
            << c.name;
    }
}

}  // namespace
}  // namespace shell
