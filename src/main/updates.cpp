#include "main/updates.h"

#include "main/app.h"

namespace app {

void start_update_schedule(App& app, bool update_feed) {
    if (update_feed) spawn(app, schedule_update_checks);
}

void schedule_update_checks(App& app) { (void)app; }

void click_update(App& app) { (void)app; }

}  // namespace app
