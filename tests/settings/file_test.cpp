/*
 * Runs settings::load, settings::save, config_dir and the get_settings and set_settings commands
 * against real files in a temporary folder. The fixture pins HOME, so Settings::defaults() is the
 * same in every test. Loading must fall back to the defaults for any file it cannot use and must
 * change nothing on disk. Saving must write the indented form, replace whatever sits at
 * settings.json or settings.json.tmp, and leave the old file untouched on every failure. The
 * table-driven tests clear the files before each case so that no case sees what the previous one
 * left.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "helpers.h"
#include "support/ceiling.h"
#include "settings/settings.h"

using settings::Settings;
using settings_test::read_file;
using settings_test::ScopedEnv;
using settings_test::TempDir;
using settings_test::write_file;

namespace {

// The application id. The SettingsConfigDir cases show config_dir appending it to the
// configuration home.
constexpr const char* kApp = "org.tamberlyn.screenshot";

class SettingsFile : public ::testing::Test {
protected:
    TempDir dir;
    // With HOME fixed, Settings::defaults() gives /home/zoe/Downloads as save_folder, so
    // comparisons with the defaults do not depend on the runner's environment.
    ScopedEnv home{"HOME", "/home/zoe"};
    // The name that load reads and save replaces.
    std::filesystem::path file = dir / "settings.json";
};

TEST_F(SettingsFile, LoadGivesDefaultsForAnyFileItCannotUse) {
    // make builds one kind of unusable entry at the given path. An empty lambda leaves nothing
    // there.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"no file", [](const auto&) {}},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"empty", [](const auto& p) { write_file(p, ""); }},
        {"delay twice", [](const auto& p) { write_file(p, R"({"delay":true,"delay":true})"); }},
        {"delay yes", [](const auto& p) { write_file(p, R"({"delay":"yes","captured_by":"A"})"); }},
        {"delay null", [](const auto& p) { write_file(p, R"({"captured_by":"A","delay":null})"); }},
        {"text after", [](const auto& p) { write_file(p, R"({"delay":true}})"); }},
        {"not UTF-8", [](const auto& p) { write_file(p, "{\"captured_by\":\"\xFF\"}"); }},
        {"byte order mark", [](const auto& p) { write_file(p, "\xEF\xBB\xBF{\"delay\":true}"); }},
        {"a pipe", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        // Saving replaces a link at the name; reading does not follow one.
        {"a link to a settings file",
         [](const auto& p) {
             // The target of the link holds valid settings with delay true. Getting the defaults
             // back therefore shows that load did not read through the link.
             write_file(p.parent_path() / "elsewhere.json", R"({"delay":true})");
             std::filesystem::create_symlink(p.parent_path() / "elsewhere.json", p);
         }},
    };
    for (const auto& c : cases) {
        // remove_all also clears a folder, FIFO or link left by the previous case. A link is
        // removed, not its target.
        std::filesystem::remove_all(file);
        c.make(file);
        // status follows links and reports not_found when nothing is there. Comparing the type
        // after load therefore shows that load neither created, replaced nor repaired the entry.
        auto before = std::filesystem::status(file).type();
        EXPECT_EQ(settings::load(dir.path()), Settings::defaults()) << c.what;
        // Nothing is written or repaired.
        EXPECT_EQ(std::filesystem::status(file).type(), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp")) << c.what;
    }
}

// A settings file holds four short members; one above 1 MiB is not read at
// all, however it would parse.
TEST_F(SettingsFile, LoadReadsNoFileAboveItsSizeBound) {
    // 1 MiB, which is 1048576 bytes.
    constexpr std::size_t kBound = std::size_t{1} << 20;
    const std::string json = R"({"delay":true})";
    struct Case {
        const char* what;
        std::size_t size;  // padded with blanks, or sparse when `sparse`
        bool sparse;
        bool read;
    } cases[] = {
        {"at the bound", kBound, false, true},
        {"one byte over", kBound + 1, false, false},
        {"300 MB, sparse", std::size_t{300} << 20, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // resize_file extends the file with a hole, so it reports 300 MiB without those blocks
        // being written. Load has to reject it by its size alone.
        if (c.sparse) {
            write_file(file, json);
            std::filesystem::resize_file(file, c.size);
        } else {
            // Trailing blanks keep the JSON valid, so size is the only difference between cases.
            // At the bound, the 14-byte {"delay":true} is followed by 1048562 blanks. One byte
            // more turns the result into the default, false.
            write_file(file, json + std::string(c.size - json.size(), ' '));
        }
        // delay is false by default, so true can only come from reading the file.
        EXPECT_EQ(settings::load(dir.path()).delay, c.read);
    }
}

TEST_F(SettingsFile, LoadKeepsWhatIsReadableAndNormalizesOnlyTheName) {
    // Line breaks and indentation inside the object parse like compact text.
    write_file(file, "{\n  \"delay\": true\n}");
    Settings want = Settings::defaults();
    want.delay = true;
    EXPECT_EQ(settings::load(dir.path()), want);

    write_file(file, R"({"captured_by":"  Ann\u3000","save_folder":"rel/x","daily_update_check":false})");
    EXPECT_EQ(settings::load(dir.path()), (Settings{"Ann", "rel/x", false, false}));
}

TEST_F(SettingsFile, SaveWritesTheIndentedFormWithoutFinalLineBreak) {
    Settings s{"  Zo\xC3\xAB \"Q\" \\ /\n\x01\t\xF0\x9F\x98\x80 ", "/home/zo\xC3\xAB/Shots", true,
               false};
    auto saved = settings::save(dir.path(), s);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"captured_by\": \"Zo\xC3\xAB \\\"Q\\\" \\\\ /\\n\\u0001\\t\xF0\x9F\x98\x80\",\n"
              "  \"save_folder\": \"/home/zo\xC3\xAB/Shots\",\n"
              "  \"delay\": true,\n"
              "  \"daily_update_check\": false\n"
              "}");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
    // The file holds the normalized name, so the loaded result matches s only after the same
    // normalization. The other three fields round-trip as given.
    s.captured_by = settings::normalize_name(s.captured_by);
    EXPECT_EQ(settings::load(dir.path()), s);
}

// A FIFO or a link planted at the temporary name or at the file's own name
// neither stalls the save nor leads the settings anywhere else.
TEST_F(SettingsFile, SaveReplacesWhatIsPlantedAtItsNames) {
    const auto fifo = [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
    // Every link points at the same regular file, elsewhere, so a write through the link would
    // change its known text.
    const auto link = [this](const std::filesystem::path& p) {
        std::filesystem::create_symlink(dir / "elsewhere", p);
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO at the temporary name", [&] { fifo(dir / "settings.json.tmp"); }},
        {"a link at the temporary name", [&] { link(dir / "settings.json.tmp"); }},
        {"a FIFO at the name", [&] { fifo(file); }},
        {"a link at the name", [&] { link(file); }},
    };
    const Settings s{"Ann", "/srv/shots", true, false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove on a link removes the link itself, so leftovers from the previous case are gone
        // without touching other files.
        for (const auto& name : {file, dir / "settings.json.tmp", dir / "elsewhere"}) {
            std::filesystem::remove(name);
        }
        write_file(dir / "elsewhere", "not the settings");
        c.plant();

        // within_ceiling yields an optional, and an empty one compares as "hung". A FIFO opened
        // for writing waits for a reader, so that is the outcome the FIFO cases rule out.
        const auto saved = test_support::within_ceiling([&] {
            auto r = settings::save(dir.path(), s);
            return r ? std::string("saved") : r.error();
        });
        EXPECT_EQ(saved.value_or("hung"), "saved");
        EXPECT_EQ(read_file(dir / "elsewhere"), "not the settings");
        // symlink_status does not follow links. This requires a plain regular file at the name,
        // not the planted link or FIFO.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        // symlink_status makes a dangling link count as existing. A leftover link at the temporary
        // name therefore fails here too.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "settings.json.tmp")));
        EXPECT_EQ(settings::load(dir.path()), s);
    }
}

TEST_F(SettingsFile, SaveDropsUnknownMembersAndReplacesTheFile) {
    // theme is a member load skips, so it can only survive a save if the old text were kept.
    write_file(file, R"({"theme":"dark","delay":true,"captured_by":"Old"})");
    Settings s = settings::load(dir.path());
    s.captured_by = "New";
    ASSERT_TRUE(settings::save(dir.path(), s));
    auto text = read_file(file);
    // read_file gives nullopt when the file cannot be opened.
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("theme"), std::string::npos) << *text;
    EXPECT_EQ(settings::load(dir.path()), s);
}

TEST_F(SettingsFile, SaveCreatesTheConfigurationFolderWithItsParents) {
    // Neither a nor b exists yet, so save has to create every missing parent.
    auto config = dir / "a" / "b" / kApp;
    ASSERT_TRUE(settings::save(config, Settings::defaults()));
    EXPECT_TRUE(std::filesystem::is_regular_file(config / "settings.json"));
    EXPECT_EQ(settings::load(config), Settings::defaults());
}

// Each way a save can fail returns the error and leaves the old file as it was.
TEST_F(SettingsFile, FailedSaveLeavesTheOldFile) {
    const std::string old = R"({"captured_by":"Old"})";
    Settings good{"New", "/srv", false, true};
    struct Case {
        const char* what;
        std::function<void()> make;
        Settings settings;
        // Each case sets up the folder, picks the settings to save and gives the exact error text
        // expected.
        std::string error;  // empty: any text
    } cases[] = {
        {"path not UTF-8", [] {}, Settings{"New", "/srv/\xFF", false, true},
         "path contains invalid UTF-8 characters"},
        {"temporary name taken by a folder",
         [&] { std::filesystem::create_directory(dir / "settings.json.tmp"); }, good,
         "Is a directory"},
        {"file size limit (a full disk)",
         [] {
             // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with the "File too large"
             // error instead of ending the test process. The 8-byte limit is below the size of any
             // saved settings.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit lim{};
             getrlimit(RLIMIT_FSIZE, &lim);
             lim.rlim_cur = 8;
             setrlimit(RLIMIT_FSIZE, &lim);
         },
         good, "File too large"},
    };
    for (const auto& c : cases) {
        // Removes the folder that the previous case may have made at the temporary name.
        std::filesystem::remove_all(dir / "settings.json.tmp");
        write_file(file, old);
        // The limit is recorded before make and restored right after save, ahead of any assertion.
        // An ASSERT_FALSE that returns early thus cannot leave the 8-byte limit in force for later
        // writes.
        rlimit saved_limit{};
        getrlimit(RLIMIT_FSIZE, &saved_limit);
        c.make();
        auto saved = settings::save(dir.path(), c.settings);
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error(), c.error) << c.what;
        // The old file is 21 bytes, so an equal read also shows it was neither truncated nor
        // partly overwritten.
        EXPECT_EQ(read_file(file), old) << c.what;
    }
}

TEST_F(SettingsFile, SaveWithAPathThatIsNotUtf8WritesNothing) {
    auto config = dir / "new";
    // A lone \xC3 lead byte with nothing after it is not UTF-8. Save reports this before creating
    // the missing config folder.
    auto saved = settings::save(config, Settings{"A", "/srv/\xC3", false, true});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(std::filesystem::exists(config));
}

TEST_F(SettingsFile, SaveReportsAConfigurationFolderThatCannotBeMade) {
    // plain is a regular file, so making a folder beneath it fails with "Not a directory".
    write_file(dir / "plain", "x");
    auto saved = settings::save(dir / "plain" / kApp, Settings::defaults());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory");
}

TEST(SettingsConfigDir, FollowsTheConfigurationHomeConvention) {
    // The expected results set the rule. An absolute XDG_CONFIG_HOME is used as given. A relative
    // or empty one falls back to HOME/.config. An empty HOME with no usable XDG value fails like
    // both being unset.
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string want;  // empty: an error
    } cases[] = {
        {"/cfg", "/home/zoe", "/cfg/org.tamberlyn.screenshot"},
        {"relative/cfg", "/home/zoe", "/home/zoe/.config/org.tamberlyn.screenshot"},
        {"", "/home/zoe", "/home/zoe/.config/org.tamberlyn.screenshot"},
        {std::nullopt, "/home/zoe", "/home/zoe/.config/org.tamberlyn.screenshot"},
        {"/cfg", std::nullopt, "/cfg/org.tamberlyn.screenshot"},
        {std::nullopt, std::nullopt, ""},
        {"relative", "", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto got = settings::config_dir(kApp);
        if (c.want.empty()) {
            ASSERT_FALSE(got) << c.xdg.value_or("-") << " " << c.home.value_or("-");
            EXPECT_EQ(got.error(),
                      "cannot determine the configuration folder: neither XDG_CONFIG_HOME nor "
                      "HOME is set");
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(SettingsCommands, SetStoresTheNormalizedNameAndRepliesWithTheFile) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    ScopedEnv home("HOME", "/home/zoe");

    auto first = settings::get_settings(kApp);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, Settings::defaults());
    EXPECT_FALSE(std::filesystem::exists(dir / kApp));

    // The reply already carries the name trimmed of its three leading blanks, matching what the
    // file and a later get return.
    auto reply = settings::set_settings(kApp, Settings{"   Ann Lee", "/srv/shots", true, false});
    ASSERT_TRUE(reply) << reply.error();
    const Settings stored{"Ann Lee", "/srv/shots", true, false};
    EXPECT_EQ(*reply, stored);
    auto text = read_file(dir.path() / kApp / "settings.json");
    ASSERT_TRUE(text);
    // The comma after the name shows the indented form continues with further members.
    EXPECT_NE(text->find("\"captured_by\": \"Ann Lee\","), std::string::npos) << *text;
    auto again = settings::get_settings(kApp);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, stored);
}

TEST(SettingsCommands, FailWithTheTextOfTheStepThatFailed) {
    {
        // Both commands fail at locating the folder, before the settings passed to them are looked
        // at.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        const std::string no_dir =
            "cannot determine the configuration folder: neither XDG_CONFIG_HOME nor HOME is set";
        auto got = settings::get_settings(kApp);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), no_dir);
        auto set = settings::set_settings(kApp, Settings{});
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error(), no_dir);
    }
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    // Once XDG_CONFIG_HOME gives a folder, set_settings gets as far as save and returns save's own
    // error text unchanged.
    auto set = settings::set_settings(kApp, Settings{"A", "/srv/\xFF", false, true});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
