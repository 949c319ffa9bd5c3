#include "main/guide_run.h"

namespace app {

// The program has no guide panel yet.
void hide_guide_panel(App&) {}

}  // namespace app
