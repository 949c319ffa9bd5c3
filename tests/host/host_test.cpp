// The kernel version, the time zone's name and offset of the running system.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/host.h"

namespace {

namespace fs = std::filesystem;

// kernel_version keeps up to three dot-separated numbers from the start and stops at the first
// non-digit. It fills missing numbers with 0 and drops leading zeros. An empty field ends the
// list, so "6..1" is 6.0.0, and a number too large saturates at 4294967295.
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
        EXPECT_EQ(host::kernel_version(release), want) << release;
    }
}

class ZoneName : public ::testing::Test {
protected:
    // The root is named by process id and test name, so parallel runs and consecutive tests get
    // separate trees. It is wiped first in case an earlier crashed run left one.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("host-zone-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "zoneinfo" / "Europe");
        fs::create_directories(root_ / "zoneinfo" / "posix" / "Europe");
        write(root_ / "zoneinfo" / "Europe" / "Berlin", "TZif2 zone data");
        write(root_ / "zoneinfo" / "posix" / "Europe" / "Berlin", "TZif2 zone data");
        // zone.tab exists but does not hold zone data like the Berlin files, so naming it must not
        // count as a zone.
        write(root_ / "zoneinfo" / "zone.tab", "# not a zone\n");
        fs::create_directories(root_ / "etc");
        // The link's target is only read, never opened, so it need not exist; its part after the
        // zoneinfo directory is the name.
        fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", root_ / "etc" / "localtime");
        // The spaces and the newline must be trimmed for this file to give America/New_York.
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
    host::ZoneSources src_;
};

// A TZ value that names a zone file under zoneinfo_dir wins. A leading colon, an absolute path
// inside zoneinfo_dir and a posix/ prefix all reduce to the bare name. POSIX rules, unknown names,
// directories, non-zone files, and paths that climb out or double a slash all fall back to the
// localtime link.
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
        EXPECT_EQ(host::zone_name(src_), want) << "TZ=" << tz;
    }
    // With TZ unset, the link decides.
    src_.tz.reset();
    EXPECT_EQ(host::zone_name(src_), "Asia/Tokyo");
}

// A link outside any zoneinfo directory, or a plain copy in place of the link, falls back to the
// timezone file; with neither usable the name is empty.
TEST_F(ZoneName, FallsBackToTheTimezoneFileThenNothing) {
    fs::remove(root_ / "etc" / "localtime");
    fs::create_symlink("/etc/some-other-place/Tokyo", root_ / "etc" / "localtime");
    EXPECT_EQ(host::zone_name(src_), "America/New_York");

    fs::remove(root_ / "etc" / "localtime");
    write(root_ / "etc" / "localtime", "TZif2 a copy, not a link");
    EXPECT_EQ(host::zone_name(src_), "America/New_York");

    fs::remove(root_ / "etc" / "timezone");
    EXPECT_EQ(host::zone_name(src_), "");
}

// Sets TZ for one test and restores it afterwards.
class TzScope {
public:
    // Remembers TZ only if it was set, so the destructor knows whether to restore it or unset it.
    explicit TzScope(const char* value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value, 1);
    }
    // Restores TZ and calls tzset, so later tests do not run in this test's zone.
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

// client reports the os as "linux", its version as kernel_version of uname's release, and passes
// the app name and version through.
TEST(Client, DescribesThisComputer) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    auto c = host::client("Tamberlyn Screenshot", "0.2.0");
    EXPECT_EQ(c.os, "linux");
    EXPECT_EQ(c.os_version, host::kernel_version(names.release));
    EXPECT_EQ(c.app_name, "Tamberlyn Screenshot");
    EXPECT_EQ(c.app_version, "0.2.0");
}

// timezone_offset_minutes keeps the POSIX sign, positive west of UTC: XYZ+5, five hours behind
// UTC, gives 300.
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
        EXPECT_EQ(host::client("a", "b").timezone_offset_minutes, want) << tz;
    }
}

TEST(Client, NamedZoneGivesNameAndOffset) {
    // Skipped without system zone files, or when TZDIR is set, since that could load the zone from
    // elsewhere.
    if (!fs::exists("/usr/share/zoneinfo/Asia/Kathmandu") || std::getenv("TZDIR") != nullptr) {
        GTEST_SKIP() << "no system zone data";
    }
    TzScope scope("Asia/Kathmandu");
    auto c = host::client("a", "b");
    EXPECT_EQ(c.timezone, "Asia/Kathmandu");
    // Kathmandu is UTC+05:45 with no daylight saving, so −345 holds on any date.
    EXPECT_EQ(c.timezone_offset_minutes, -345);
}

}  // namespace
