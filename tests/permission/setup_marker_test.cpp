/*
 * Tests the permission-setup marker. setup_completed_in reports true only when a regular file
 * named permission-setup-complete sits in the given folder. finish_permission_setup_in creates
 * that folder with its parents, leaves an empty regular marker in it, and only then runs the close
 * callback it was given. FakeWindow supplies that callback, counting its calls and returning a
 * chosen result, so each test can tell whether closing happened and which error came back.
 * Failures before the marker exists return the system's error text and close nothing, while a
 * failed close returns its own error and the marker stays.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "permission/permission.h"
#include "settings/settings.h"
#include "support/ceiling.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace permission {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// Opens p in binary mode, truncating any file already there; open or write failures are not
// reported, so only the later checks of each test would catch them.
void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// Counts the window closes and answers with a chosen result.
struct FakeWindow {
    // How many times a callable from close() has run; tests compare it with 0 or 1 to learn
    // whether the close was attempted.
    int closes = 0;
    // What every call of the close callable returns; value-initialized it is a success, which the
    // passing tests depend on, and one test sets an error instead.
    util::Expected<void, std::string> result{};
    CloseWindow close() {
        // The lambda captures this, so the FakeWindow must outlive every callable it hands out;
        // each test keeps it alive across the call.
        return [this]() -> util::Expected<void, std::string> {
            ++closes;
            return result;
        };
    }
};

TEST(SetupCompleted, OnlyARegularMarkerFileCounts) {
    TempDir dir;
    const fs::path config = dir.path() / "org.tamberlyn.screenshot";
    // The four checks go from no folder, to an empty folder, to a directory at the marker's name,
    // to a regular file; only the last counts, whatever it holds.
    EXPECT_FALSE(setup_completed_in(config)) << "no folder";
    fs::create_directory(config);
    EXPECT_FALSE(setup_completed_in(config)) << "no marker";
    fs::create_directory(config / "permission-setup-complete");
    EXPECT_FALSE(setup_completed_in(config)) << "a folder of that name";
    fs::remove(config / "permission-setup-complete");
    write(config / "permission-setup-complete", "whatever it holds");
    EXPECT_TRUE(setup_completed_in(config));
}

TEST(FinishPermissionSetup, CreatesTheFolderWritesAnEmptyMarkerThenCloses) {
    TempDir dir;
    // None of the three levels exist yet, so the call has to create parent folders as well.
    const fs::path config = dir.path() / "home" / ".config" / "org.tamberlyn.screenshot";
    // With umask 022 a folder created with mode 0777 ends up 0755, the mode checked below; the old
    // mask is restored straight after the call so later tests see the usual one.
    const mode_t old_mask = ::umask(022);
    FakeWindow window;
    auto done = finish_permission_setup_in(config, window.close());
    ::umask(old_mask);

    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(window.closes, 1);
    ASSERT_TRUE(fs::is_regular_file(config / "permission-setup-complete"));
    // The marker must be empty, not merely present.
    EXPECT_EQ(fs::file_size(config / "permission-setup-complete"), 0u);
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0755));
    EXPECT_TRUE(setup_completed_in(config));
}

TEST(FinishPermissionSetup, TruncatesAnExistingMarker) {
    TempDir dir;
    // A marker with content already in place must come out empty, so the file is truncated rather
    // than appended to or left alone.
    write(dir.path() / "permission-setup-complete", "left from before");
    FakeWindow window;
    ASSERT_TRUE(finish_permission_setup_in(dir.path(), window.close()));
    EXPECT_EQ(fs::file_size(dir.path() / "permission-setup-complete"), 0u);
    EXPECT_EQ(window.closes, 1);
}

// A FIFO or a link planted at the marker's name neither stalls the setup nor
// has another file emptied: the marker becomes an empty file of its own.
TEST(FinishPermissionSetup, ReplacesWhatIsPlantedAtTheMarkersName) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> plant;
    } cases[] = {
        {"a FIFO",
         [](const fs::path& dir) {
             ASSERT_EQ(::mkfifo((dir / "permission-setup-complete").c_str(), 0600), 0);
         }},
        {"a link to another file",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "elsewhere", dir / "permission-setup-complete");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write(dir.path() / "elsewhere", "not to be emptied");
        c.plant(dir.path());

        // within_ceiling gives back an empty value when the body does not finish in time, which
        // shows as "hung"; opening a FIFO for writing blocks while no reader has it open.
        const auto got = test_support::within_ceiling([&dir] {
            FakeWindow window;
            auto done = finish_permission_setup_in(dir.path(), window.close());
            return (done ? std::string("done") : done.error()) + " | closes " +
                   std::to_string(window.closes);
        });
        EXPECT_EQ(got.value_or("hung"), "done | closes 1");
        const fs::path marker = dir.path() / "permission-setup-complete";
        // symlink_status looks at the marker entry itself, so a link still standing there fails
        // even when it points at a regular file.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
        EXPECT_EQ(fs::file_size(marker), 0u);
        EXPECT_TRUE(setup_completed_in(dir.path()));
        // The link's target must keep its text, which shows the marker was not written through the
        // link.
        std::ifstream in(dir.path() / "elsewhere");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not to be emptied");
    }
}

TEST(FinishPermissionSetup, FailingStepsAnswerTheSystemsTextAndCloseNothing) {
    TempDir dir;
    struct Case {
        const char* what;
        fs::path config;
        std::string error;
    };
    fs::create_directory(dir.path() / "with-folder");
    fs::create_directory(dir.path() / "with-folder" / "permission-setup-complete");
    write(dir.path() / "a-file", "");
    // The expected texts are the system's messages: opening a directory as the marker gives "Is a
    // directory", and a regular file used as a folder anywhere in the path gives "Not a
    // directory".
    const std::vector<Case> cases = {
        {"a folder named like the marker", dir.path() / "with-folder", "Is a directory"},
        {"the configuration folder is a file", dir.path() / "a-file", "Not a directory"},
        {"a parent is a file", dir.path() / "a-file" / "sub", "Not a directory"},
    };
    for (const auto& c : cases) {
        FakeWindow window;
        auto done = finish_permission_setup_in(c.config, window.close());
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
        EXPECT_EQ(window.closes, 0) << c.what;
    }
}

TEST(FinishPermissionSetup, UnwritableFolderAnswersTheSystemsText) {
    TempDir dir;
    // Mode 0555 leaves no one write permission; as_unprivileged runs the body as a user these bits
    // apply to, and gives back nothing when that cannot be arranged, hence the skip.
    fs::permissions(dir.path(), fs::perms(0555));
    const auto got = test_support::as_unprivileged([&dir] {
        FakeWindow window;
        auto done = finish_permission_setup_in(dir.path(), window.close());
        return (done ? std::string("done") : done.error()) + " | closes " +
               std::to_string(window.closes);
    });
    if (!got) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*got, "Permission denied | closes 0");
    // A refused write must leave no partial marker behind.
    EXPECT_FALSE(fs::exists(dir.path() / "permission-setup-complete"));
}

TEST(FinishPermissionSetup, AFailedCloseKeepsTheMarker) {
    TempDir dir;
    FakeWindow window;
    // The close fails only after the marker has been written, so the call returns the close's own
    // text while setup still counts as completed.
    window.result = util::unexpected(std::string("window not found"));
    auto done = finish_permission_setup_in(dir.path(), window.close());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "window not found");
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(setup_completed_in(dir.path()));
}

}  // namespace
}  // namespace permission

namespace permission {
namespace {

TEST(SetupMarkerOfApp, LivesInTheApplicationsConfigurationFolder) {
    TempDir dir;
    // With XDG_CONFIG_HOME set, the application's folder is that folder joined with the
    // application name, which the file check below confirms.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    EXPECT_FALSE(setup_completed("org.tamberlyn.screenshot"));

    FakeWindow window;
    auto done = finish_permission_setup("org.tamberlyn.screenshot", window.close());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "org.tamberlyn.screenshot" /
                                    "permission-setup-complete"));
    EXPECT_TRUE(setup_completed("org.tamberlyn.screenshot"));
    // The marker belongs to one application name; another name under the same base folder is still
    // not completed.
    EXPECT_FALSE(setup_completed("org.tamberlyn.other"));
}

TEST(SetupMarkerOfApp, NoConfigurationFolderMeansNotCompletedAndNothingWritten) {
    // With both variables unset, config_dir has no base folder; the test first confirms it fails,
    // then expects finish_permission_setup to return that same error text and never close the
    // window.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto expected_error = settings::config_dir("org.tamberlyn.screenshot");
    ASSERT_FALSE(expected_error) << "a configuration folder without HOME";

    EXPECT_FALSE(setup_completed("org.tamberlyn.screenshot"));
    FakeWindow window;
    auto done = finish_permission_setup("org.tamberlyn.screenshot", window.close());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), expected_error.error());
    EXPECT_EQ(window.closes, 0);
}

}  // namespace
}  // namespace permission
