// The guide's desktop on GTK 3 and X11: the floating panel, the settings
// program's samples, the displays, the clock and the watcher's sleep.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/platform.h"
#include "config/product_config.h"
#include "guide/desktop.h"
#include "guide/gtk/panel.h"
#include "guide/gtk/settings_finder.h"

namespace guide::gtk {

// The program's desktop file, which the panel's row offers when dragged: the
// installed one beside this executable's prefix, or, when the program runs
// from its build folder, the one the install would write under the
// configured prefix; none when that file does not exist.
std::optional<std::filesystem::path> installed_desktop_file(const std::string& app_id);

class Desktop final : public guide::Desktop {
public:
    struct Options {
        std::string name;                 // the program's name on the row
        std::string icon_rgba;            // its icon, 8 bits a channel
        std::uint32_t icon_width = 0;
        std::uint32_t icon_height = 0;
        std::optional<std::filesystem::path> payload;  // what the row offers
        std::string settings_program = std::string(kSettingsProgram);
    };
    // The options for the program itself, from its configuration.
    static Options options_for(const config::ProductConfig& config);

    // `platform` must outlive the desktop; it is used from the watcher thread.
    Desktop(Options options, capture::Platform& platform);
    ~Desktop() override;

    SettingsApp settings_app() override;
    std::vector<Rect> screens() override;
    Time now() override;
    void sleep(std::chrono::milliseconds period) override;
    bool on_main_thread() override;

    void open(permission::Permission p, ActionCallback action) override;
    void show(const Rect& place, PanelMode mode) override;
    void hide() override;
    void close() override;

    // The open panel, for tests; null when none.
    const Panel* panel() const { return panel_.get(); }

private:
    Options options_;
    capture::Platform& platform_;
    SettingsFinder finder_;
    PanelApp app_;
    std::unique_ptr<Panel> panel_;
};

}  // namespace guide::gtk
