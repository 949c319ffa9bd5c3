// The one shared application state, created by `main` before the shell runs
// and reached by every handler, main-thread task and worker thread through
// the application handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "guide/guide.h"
#include "main/guarded.h"
#include "main/preview.h"
#include "main/render.h"
#include "main/update_state.h"
#include "main/workflow.h"

namespace app {

// The state's own types for the permission guide and the update item.

// The running permission guide.
using Guide = guide::Guide;

// The update item's state. `generation` goes up by one with every change of
// `state`, in the same locked section, and with nothing else.
struct Updates {
    UpdateState state;
    std::uint64_t generation = 0;

    // Stores the new state (what the old one held is released) and raises
    // `generation`. The caller holds the `updates` lock.
    void set(UpdateState next) {
        state = std::move(next);
        ++generation;
    }
};

struct State {
    Guarded<Flow> workflow;
    // The footer render in progress.
    Guarded<std::optional<RenderJob>> render_job;
    // Held around one footer render at a time; guards no data.
    std::mutex stage_lock;
    // The open preview window; none when no preview is open.
    Guarded<std::optional<OpenPreview>> preview;
    // "Hotkey not available: {}" when a capture hotkey could not be
    // registered at start; written once by the setup hook.
    Guarded<std::string> hotkey_note;
    Guarded<Updates> updates;
    Guarded<std::optional<Guide>> guide;
    // Numbers the "renderer-<n>" windows.
    std::atomic<std::uint64_t> render_counter{0};
    // Hands out guide run numbers.
    std::atomic<std::uint64_t> guide_generation{0};
    // True while the start-up recovery runs.
    std::atomic<bool> recovering{false};
};

}  // namespace app
