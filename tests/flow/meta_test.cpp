#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flow/flow.h"

namespace {

namespace fs = std::filesystem;

capture::Capture window_capture() {
    capture::Capture c;
    c.png = "not looked at";
    c.app_name = "Editor";
    c.exe_name = "editor-bin";
    c.window_title = "notes.txt";
    c.pid = 4321;
    c.area = {11, 22, 333, 444};
    c.monitor = {-2880, 0, 2880, 1800};
    c.scale_factor = 2.0;
    c.monitor_id = 77;
    c.mode = capture::Mode::Window;
    return c;
}

record::Client some_client() {
    return {"linux", "6.1.0", "Tamberlyn Screenshot", "0.2.0", "Europe/Berlin", -60};
}

TEST(Meta, CopiesShutterCaptureAndClient) {
    record::Shutter shutter{"018bcfe5-687b-7abc-8def-0123456789ab", "2023-11-14T22:13:20.123Z"};
    auto m = flow::meta(shutter, window_capture(), "Jane\r\nDoe", some_client());
    EXPECT_EQ(m.id, shutter.id);
    EXPECT_EQ(m.captured_at_utc, shutter.captured_at_utc);
    EXPECT_EQ(m.captured_by, "Jane\r\nDoe");
    EXPECT_EQ(m.mode, "window");
    EXPECT_EQ(m.source.app_name, "Editor");
    EXPECT_EQ(m.source.process.pid, 4321u);
    EXPECT_EQ(m.source.process.exe_name, "editor-bin");
    EXPECT_EQ(m.source.window_title, "notes.txt");
    EXPECT_EQ(m.source.selection, "frontmost");
    EXPECT_EQ(m.monitor.id, 77u);
    EXPECT_EQ(m.monitor.bounds.x, -2880);
    EXPECT_EQ(m.monitor.bounds.y, 0);
    EXPECT_EQ(m.monitor.bounds.width, 2880u);
    EXPECT_EQ(m.monitor.bounds.height, 1800u);
    EXPECT_EQ(m.monitor.scale_factor, 2.0);
    EXPECT_EQ(m.client.os_version, "6.1.0");
    EXPECT_EQ(m.client.timezone, "Europe/Berlin");
    EXPECT_EQ(m.client.timezone_offset_minutes, -60);
}

TEST(Meta, ModeAndSelectionWords) {
    struct Case {
        capture::Mode mode;
        bool has_app;
        const char* mode_word;
        const char* selection;
    };
    const Case cases[] = {
        {capture::Mode::Region, true, "region", "frontmost_unchecked"},
        {capture::Mode::Screen, true, "monitor", "frontmost_unchecked"},
        {capture::Mode::Window, true, "window", "frontmost"},
        {capture::Mode::Region, false, "region", "none"},
        {capture::Mode::Screen, false, "monitor", "none"},
        {capture::Mode::Window, false, "window", "none"},
    };
    for (const auto& c : cases) {
        auto cap = window_capture();
        cap.mode = c.mode;
        if (!c.has_app) cap.app_name.reset();
        auto m = flow::meta({"id", "t"}, cap, "", some_client());
        EXPECT_EQ(m.mode, c.mode_word);
        EXPECT_STREQ(flow::mode_word(c.mode), c.mode_word);
        EXPECT_EQ(m.source.selection, c.selection) << c.mode_word << " " << c.has_app;
        if (!c.has_app) {
            EXPECT_EQ(m.source.app_name, "");
        }
    }
}

TEST(Meta, MissingSourceFieldsStayEmptyOrAbsent) {
    capture::Capture cap = window_capture();
    cap.mode = capture::Mode::Screen;
    cap.app_name.reset();
    cap.exe_name.reset();
    cap.window_title.reset();
    cap.pid.reset();
    auto m = flow::meta({"id", "t"}, cap, "", some_client());
    EXPECT_EQ(m.source.app_name, "");
    EXPECT_EQ(m.source.window_title, "");
    EXPECT_FALSE(m.source.process.pid.has_value());
    EXPECT_FALSE(m.source.process.exe_name.has_value());

    // An owner with an empty name is still an owner.
    cap.app_name = "";
    EXPECT_EQ(flow::meta({"id", "t"}, cap, "", some_client()).source.selection,
              "frontmost_unchecked");
}

TEST(KernelVersion, FirstThreeNumbersOfTheRelease) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"6.18.44-fc-v2633", "6.18.44"},
        {"5.10", "5.10.0"},
        {"6", "6.0.0"},
        {"6.8-rc3", "6.8.0"},
        {"4.19.0+", "4.19.0"},
        {"3.2.1.9", "3.2.1"},
        {"06.01.00", "6.1.0"},
        {"6..1", "6.0.0"},
        {"", "0.0.0"},
        {"linux", "0.0.0"},
        {"99999999999.1.2", "4294967295.1.2"},
    };
    for (const auto& [release, want] : cases) {
        EXPECT_EQ(flow::kernel_version(release), want) << release;
    }
}

class ZoneName : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("flow-zone-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "zoneinfo" / "Europe");
        fs::create_directories(root_ / "zoneinfo" / "posix" / "Europe");
        write(root_ / "zoneinfo" / "Europe" / "Berlin", "TZif2 zone data");
        write(root_ / "zoneinfo" / "posix" / "Europe" / "Berlin", "TZif2 zone data");
        write(root_ / "zoneinfo" / "zone.tab", "# not a zone\n");
        fs::create_directories(root_ / "etc");
        fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", root_ / "etc" / "localtime");
        write(root_ / "etc" / "timezone", "  America/New_York \n");
        src_.localtime = (root_ / "etc" / "localtime").string();
        src_.timezone_file = (root_ / "etc" / "timezone").string();
        src_.zoneinfo_dir = (root_ / "zoneinfo").string();
    }
    void TearDown() override { fs::remove_all(root_); }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path root_;
    flow::ZoneSources src_;
};

TEST_F(ZoneName, TzNamingAZoneComesFirst) {
    std::string abs = (root_ / "zoneinfo" / "Europe" / "Berlin").string();
    std::string posix = (root_ / "zoneinfo" / "posix" / "Europe" / "Berlin").string();
    const std::pair<std::string, std::string> cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {":Europe/Berlin", "Europe/Berlin"},
        {abs, "Europe/Berlin"},
        {":" + abs, "Europe/Berlin"},
        {posix, "Europe/Berlin"},
        {"posix/Europe/Berlin", "Europe/Berlin"},
        // Not a zone: the symlink decides.
        {"", "Asia/Tokyo"},
        {":", "Asia/Tokyo"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Asia/Tokyo"},
        {"UTC0", "Asia/Tokyo"},
        {"Europe/Nowhere", "Asia/Tokyo"},
        {"zone.tab", "Asia/Tokyo"},
        {"Europe", "Asia/Tokyo"},
        {"../zoneinfo/Europe/Berlin", "Asia/Tokyo"},
        {"Europe//Berlin", "Asia/Tokyo"},
    };
    for (const auto& [tz, want] : cases) {
        src_.tz = tz;
        EXPECT_EQ(flow::zone_name(src_), want) << "TZ=" << tz;
    }
    src_.tz.reset();
    EXPECT_EQ(flow::zone_name(src_), "Asia/Tokyo");
}

TEST_F(ZoneName, FallsBackToTheTimezoneFileThenNothing) {
    fs::remove(root_ / "etc" / "localtime");
    fs::create_symlink("/etc/some-other-place/Tokyo", root_ / "etc" / "localtime");
    EXPECT_EQ(flow::zone_name(src_), "America/New_York");

    fs::remove(root_ / "etc" / "localtime");
    write(root_ / "etc" / "localtime", "TZif2 a copy, not a link");
    EXPECT_EQ(flow::zone_name(src_), "America/New_York");

    fs::remove(root_ / "etc" / "timezone");
    EXPECT_EQ(flow::zone_name(src_), "");
}

// Sets TZ for one test and restores it afterwards.
class TzScope {
public:
    explicit TzScope(const char* value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value, 1);
    }
    ~TzScope() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(Client, DescribesThisComputer) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    auto c = flow::client("Tamberlyn Screenshot", "0.2.0");
    EXPECT_EQ(c.os, "linux");
    EXPECT_EQ(c.os_version, flow::kernel_version(names.release));
    EXPECT_EQ(c.app_name, "Tamberlyn Screenshot");
    EXPECT_EQ(c.app_version, "0.2.0");
}

TEST(Client, OffsetIsReversedMinutes) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"XYZ-5:45", -345},  // POSIX rules count west as positive: UTC+05:45
        {"XYZ-1", -60},
        {"XYZ+5", 300},
        {"XYZ+3:30", 210},
        {"UTC0", 0},
    };
    for (const auto& [tz, want] : cases) {
        TzScope scope(tz);
        EXPECT_EQ(flow::client("a", "b").timezone_offset_minutes, want) << tz;
    }
}

TEST(Client, NamedZoneGivesNameAndOffset) {
    if (!fs::exists("/usr/share/zoneinfo/Asia/Kathmandu") || std::getenv("TZDIR") != nullptr) {
        GTEST_SKIP() << "no system zone data";
    }
    TzScope scope("Asia/Kathmandu");
    auto c = flow::client("a", "b");
    EXPECT_EQ(c.timezone, "Asia/Kathmandu");
    EXPECT_EQ(c.timezone_offset_minutes, -345);
}

}  // namespace
