// The start-up recovery of captures that an earlier run staged but never
// wrote into the save folder.
#pragma once

namespace app {

class App;

// Marks the recovery as running and starts it on a worker thread.
void start_recovery(App& app);

// The recovery itself, on a worker thread: finishes the stages that no live
// copy of the program holds, one at a time, through the same footer render
// and final write as the capture job, with the texts that can still be had
// (the recognized text; neither accessibility text nor URL, both marked
// "recovered_after_restart"). Copies nothing to the clipboard, opens no
// preview, leaves the capture workflow alone. Writes one line to standard
// error for each stage it keeps and for each other error. Clears
// `recovering`, then reports "Error: recovery: {n} staged captures kept: {first
// reason}, …", else "Error: recovery: {}" with the first other error, else
// "Recovered {} unfinished capture(s)", or nothing.
void recover(App& app);

}  // namespace app
