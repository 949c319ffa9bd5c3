#include "main/recovery.h"

#include "main/app.h"

namespace app {

void start_recovery(App& app) {
    // Set before the thread starts, so that whatever races with the start
    // already sees the recovery running.
    app.state.recovering.store(true);
    spawn(app, recover);
}

void recover(App& app) { app.state.recovering.store(false); }

}  // namespace app
