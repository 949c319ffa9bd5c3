#include "main/live_capture.h"

#include <string>
#include <vector>

#include "main/guide_run.h"
#include "main/settings_window.h"

namespace app {

Hidden hide_own_windows(App& app) {
    Hidden hidden;
    // Window calls belong to the main thread; this worker waits for them.
    // When the loop is gone nothing is hidden and the capture goes on.
    (void)app.shell.call_on_main([&app, &hidden] {
        const std::vector<std::string> labels = app.shell.window_labels();
        for (const std::string& label : labels) {
            const bool visible = app.shell.window_visible(label);
            if (label == kSettingsLabel) hidden.settings = visible;
            hidden.any = hidden.any || visible;
        }
        for (const std::string& label : labels) (void)app.shell.hide_window(label);
    });
    // The guide panel may be up only while a guide runs.
    if (app.state.guide.with([](const std::optional<Guide>& g) { return g.has_value(); })) {
        hidden.any = true;
    }
    (void)app.shell.call_on_main([&app] { hide_guide_panel(app); });
    return hidden;
}

void show_settings_again(App& app) {
    (void)app.shell.call_on_main(
        [&app] { (void)app.shell.show_window(std::string(kSettingsLabel)); });
}

}  // namespace app
