/*
 * Checks how data_dir_for picks an app's data folder from the values of XDG_DATA_HOME and HOME,
 * which are passed in directly rather than read from the environment. One table of cases covers
 * every outcome: an absolute XDG_DATA_HOME wins even with HOME unset; a missing, empty or relative
 * one falls back to HOME/.local/share; with no usable folder and an empty or unset HOME, the
 * result is an error with a fixed text.
 */
#include "shell/folders.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(DataDir, FollowsXdgDataHomeElseHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* dir;  // null: an error
    };
    const Case cases[] = {
        {"/x/data", "/home/a", "/x/data/org.example.app"},
        {"/x/data", nullptr, "/x/data/org.example.app"},
        {nullptr, "/home/a", "/home/a/.local/share/org.example.app"},
        {"", "/home/a", "/home/a/.local/share/org.example.app"},
        {"relative/data", "/home/a", "/home/a/.local/share/org.example.app"},
        {"relative/data", nullptr, nullptr},
        {nullptr, "", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto dir = data_dir_for("org.example.app", c.xdg, c.home);
        // Each failure message names both inputs, with "(unset)" standing for null, so a failing
        // row of the table can be told apart from the others.
        const std::string what = std::string(c.xdg ? c.xdg : "(unset)") + " " +
                                 (c.home ? c.home : "(unset)");
        if (c.dir) {
            ASSERT_TRUE(dir) << what;
            EXPECT_EQ(dir->string(), c.dir) << what;
        } else {
            ASSERT_FALSE(dir) << what;
            EXPECT_EQ(dir.error(),
                      "cannot determine the data folder: neither XDG_DATA_HOME nor HOME is set");
        }
    }
}

}  // namespace
}  // namespace shell
