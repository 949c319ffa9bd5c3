#include "main/live_capture.h"

#include <string>
#include <vector>

#include "main/guide_run.h"
#include "main/settings_window.h"

namespace app {

bool hide_own_windows(App& app) {
    bool settings_shown = false;
    // Window calls belong to the main thread; this worker waits for them.
    // When the loop is gone nothing is hidden and the capture goes on.
    (void)app.shell.call_on_main([&app, &settings_shown] {
        const std::vector<std::string> labels = app.shell.window_labels();
        for (const std::string& label : labels) {
            if (label == kSettingsLabel) settings_shown = app.shell.window_visible(label);
        }
        for (const std::string& label : labels) (void)app.shell.hide_window(label);
    });
    (void)app.shell.call_on_main([&app] { hide_guide_panel(app); });
    return settings_shown;
}

void show_settings_again(App& app) {
    (void)app.shell.call_on_main(
        [&app] { (void)app.shell.show_window(std::string(kSettingsLabel)); });
}

}  // namespace app
