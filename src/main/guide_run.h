// The permission guide's run as the rest of the application sees it.
#pragma once

namespace app {

class App;

// Hides the guide's floating panel, if one is shown. Main thread. The
// live-capture step calls it so that the panel never shows in a capture.
void hide_guide_panel(App& app);

}  // namespace app
