#include <sys/stat.h>
#include <unistd.h>

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ceiling.h"
#include "text/atspi/app_id.h"
#include "text/atspi/atspi_platform.h"
#include "text/url.h"

namespace {

namespace fs = std::filesystem;
using text::atspi::app_identifier;

TEST(AppId, FlatpakInfoNamesTheApplication) {
    EXPECT_EQ(text::atspi::flatpak_app_name("[Application]\nname=org.mozilla.firefox\nruntime=x\n"),
              "org.mozilla.firefox");
    EXPECT_EQ(text::atspi::flatpak_app_name(
                  "# comment\n[Runtime]\nname=org.freedesktop.Platform\n\n[Application]\r\n"
                  "runtime=runtime/x\r\n name = com.google.Chrome \r\n"),
              "com.google.Chrome");
    EXPECT_EQ(text::atspi::flatpak_app_name("[Runtime]\nname=org.freedesktop.Platform\n"),
              std::nullopt);
    EXPECT_EQ(text::atspi::flatpak_app_name("[Application]\nnames=x\nname=\n"), std::nullopt);
    EXPECT_EQ(text::atspi::flatpak_app_name(""), std::nullopt);
}

TEST(AppId, LaunchedDesktopFileCountsOnlyForTheLaunchedProcess) {
    using namespace std::string_literals;
    const std::string env =
        "PATH=/usr/bin\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/firefox-esr.desktop\0"
        "GIO_LAUNCHED_DESKTOP_FILE_PID=77\0"s;
    EXPECT_EQ(text::atspi::launched_desktop_id(env, 77), "firefox-esr");
    EXPECT_EQ(text::atspi::launched_desktop_id(env, 78), std::nullopt);
    EXPECT_EQ(text::atspi::launched_desktop_id(
                  "GIO_LAUNCHED_DESKTOP_FILE=/home/u/.local/share/applications/web/app.desktop\0"
                  "GIO_LAUNCHED_DESKTOP_FILE_PID=5"s,
                  5),
              "web-app");
    EXPECT_EQ(text::atspi::launched_desktop_id(
                  "GIO_LAUNCHED_DESKTOP_FILE=/opt/x/org.example.App.desktop\0"
                  "GIO_LAUNCHED_DESKTOP_FILE_PID=5\0"s,
                  5),
              "org.example.App");
    EXPECT_EQ(text::atspi::launched_desktop_id(
                  "GIO_LAUNCHED_DESKTOP_FILE=/opt/x/readme\0GIO_LAUNCHED_DESKTOP_FILE_PID=5\0"s, 5),
              std::nullopt);
    EXPECT_EQ(text::atspi::launched_desktop_id(
                  "GIO_LAUNCHED_DESKTOP_FILE=/a/b.desktop\0GIO_LAUNCHED_DESKTOP_FILE_PID=5x\0"s, 5),
              std::nullopt);
}

TEST(AppId, BrowserNamesMapToIdentifiersTheKindsKnow) {
    const std::pair<const char*, std::optional<text::url::Kind>> cases[] = {
        {"chrome", text::url::Kind::Chromium},  {"chromium", text::url::Kind::Chromium},
        {"google-chrome", text::url::Kind::Chromium}, {"msedge", text::url::Kind::Chromium},
        {"microsoft-edge", text::url::Kind::Chromium}, {"firefox", text::url::Kind::Firefox},
        {"firefox-esr", text::url::Kind::Firefox},  {"Firefox", std::nullopt},
        {"chromium-browser", std::nullopt},          {"gedit", std::nullopt},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(text::url::browser(text::atspi::map_browser_name(name)), kind) << name;
    }
    EXPECT_EQ(text::atspi::map_browser_name("gedit"), "gedit");
}

class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tamberlyn-proc-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path process(int pid, const std::string& exe) {
        fs::path dir = root_ / std::to_string(pid);
        fs::create_directories(dir / "root");
        if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
        return dir;
    }
    static void write(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }

    fs::path root_;
};

TEST_F(FakeProc, IdentifierPrefersFlatpakThenDesktopFileThenExecutable) {
    using namespace std::string_literals;
    auto dir = process(10, "/opt/google/chrome/chrome");
    EXPECT_EQ(app_identifier(10, root_.string()), "com.google.chrome");

    write(dir / "environ",
          "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.Epiphany.desktop\0"
          "GIO_LAUNCHED_DESKTOP_FILE_PID=10\0"s);
    EXPECT_EQ(app_identifier(10, root_.string()), "org.gnome.Epiphany");

    write(dir / "root" / ".flatpak-info", "[Application]\nname=com.microsoft.Edge\n");
    EXPECT_EQ(app_identifier(10, root_.string()), "com.microsoft.Edge");
}

TEST_F(FakeProc, ExecutableNamesAndMissingProcesses) {
    process(11, "/usr/lib/firefox-esr/firefox-esr (deleted)");
    EXPECT_EQ(app_identifier(11, root_.string()), "org.mozilla.firefox");
    process(12, "/usr/bin/gedit");
    EXPECT_EQ(app_identifier(12, root_.string()), "gedit");
    process(13, "");
    EXPECT_EQ(app_identifier(13, root_.string()), std::nullopt);
    EXPECT_EQ(app_identifier(14, root_.string()), std::nullopt);
    EXPECT_EQ(app_identifier(0, root_.string()), std::nullopt);
    EXPECT_EQ(app_identifier(-1, root_.string()), std::nullopt);
}

// The front process's own files may be FIFOs it put there: reading them
// must neither wait on them nor keep the identifier from its executable.
TEST_F(FakeProc, FifosInPlaceOfTheProcessFilesAreSkipped) {
    auto dir = process(15, "/usr/bin/gedit");
    ASSERT_EQ(mkfifo((dir / "root" / ".flatpak-info").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "environ").c_str(), 0600), 0);
    const auto got = test_support::within_ceiling(
        [&] { return app_identifier(15, root_.string()).value_or("none"); });
    EXPECT_EQ(got.value_or("hung"), "gedit");
}

TEST(AtspiRoles, MapToTheReadersRoleWords) {
    const std::pair<AtspiRole, const char*> cases[] = {
        {ATSPI_ROLE_FRAME, "AXWindow"},         {ATSPI_ROLE_WINDOW, "AXWindow"},
        {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"}, {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
        {ATSPI_ROLE_ENTRY, "AXTextField"},      {ATSPI_ROLE_TEXT, "AXTextField"},
        {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},   {ATSPI_ROLE_PASSWORD_TEXT, "AXSecureTextField"},
        {ATSPI_ROLE_LABEL, "label"},            {ATSPI_ROLE_DIALOG, "dialog"},
    };
    for (const auto& [role, word] : cases) {
        EXPECT_EQ(text::atspi::role_word(role), word) << role;
    }
}

}  // namespace
