// The start-up recovery of captures that an earlier run left unfinished.
#pragma once

namespace app {

class App;

// Marks the recovery as running and starts it on a worker thread.
void start_recovery(App& app);

// The recovery itself, on a worker thread. Finishing staged captures needs
// the capture job, which the program does not have yet: for now it only ends
// the recovery (clears `recovering`).
void recover(App& app);

}  // namespace app
