// An application on the fake shell, with its own configuration folder
// (XDG_CONFIG_HOME points into a fresh temporary folder for each test) and
// permission tests whose answers the test sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/product_config.h"
#include "main/app.h"
#include "main/fake_shell.h"
#include "main/state.h"

namespace app::test {

inline constexpr const char* kBundleId = "org.tamberlyn.screenshot.test";

// A page store with one empty page, "/permission-setup.html" (Brotli of
// nothing is the one byte 0x06).
inline const unsigned char kEmptyBrotli[] = {0x06};
inline const config::PageFile kSetupPageOnly[] = {
    {"/permission-setup.html", kEmptyBrotli, sizeof kEmptyBrotli, 0}};

inline config::ProductConfig test_config(bool update_feed = false, bool icon = true,
                                         bool setup_page = true) {
    config::ConfigValues v;
    if (setup_page) v.pages = config::PageStore(kSetupPageOnly);
    v.product_name = "Tamberlyn Screenshot";
    v.version = {0, 2, 0};
    v.bundle_identifier = kBundleId;
    if (update_feed) {
        v.update_endpoints = {"https://127.0.0.1:1/api/update", "https://127.0.0.1:1/latest.json"};
        v.update_pubkey = "key";
    }
    if (icon) v.icon_rgba = std::string(128 * 128 * 4, '\x7f');
    return config::make_product_config(std::move(v));
}

// What the fake permission tests answer, and how often they were asked.
struct Permissions {
    bool screen_recording = true;
    bool accessibility = true;
    int accessibility_asked = 0;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tamberlyn-app-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        set_config_home(root_ / "config");
        // The default save folder ($HOME/Downloads) lies inside the test's
        // folder too, so no test touches the real one.
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        make_app(test_config());
    }
    void TearDown() override {
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void make_app(config::ProductConfig config) {
        app_.reset();
        config_ = std::make_unique<config::ProductConfig>(std::move(config));
        state_ = std::make_unique<State>();
        shell_ = std::make_unique<FakeShell>();
        permission::Platform platform;
        auto* perms = &perms_;
        // No window list: the Screen Recording test falls back to the preflight.
        platform.window_list = [](std::uint32_t) {
            return util::Expected<std::vector<capture::WindowRecord>, capture::CaptureError>(
                util::unexpected(capture::CaptureError{capture::Other{"no list"}}));
        };
        platform.preflight = [perms] { return perms->screen_recording; };
        platform.trusted = [perms] {
            ++perms->accessibility_asked;
            return perms->accessibility;
        };
        platform.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
        app_ = std::make_unique<App>(*shell_, *config_, *state_, std::move(platform));
    }

    void set_config_home(const std::filesystem::path& home) {
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    }
    std::filesystem::path config_dir() const { return root_ / "config" / kBundleId; }

    void write_file(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // An open window of the fake shell with this label.
    bool open_window(const std::string& label) {
        WindowSpec spec;
        spec.label = label;
        return static_cast<bool>(shell_->open_window(spec));
    }

    App& app() { return *app_; }
    FakeShell& shell() { return *shell_; }
    State& state() { return *state_; }

    std::filesystem::path root_;
    Permissions perms_;
    std::unique_ptr<config::ProductConfig> config_;
    std::unique_ptr<State> state_;
    std::unique_ptr<FakeShell> shell_;
    std::unique_ptr<App> app_;
};

}  // namespace app::test
