// What a capture needs besides the shell: the desktop the images come from,
// the text readers, and the waits of the capture road. The program passes the
// X11 desktop, the AT-SPI reader and the Tesseract recognizer; tests pass
// fakes and shorter waits.
#pragma once

#include <chrono>
#include <functional>

#include "capture/capture.h"
#include "text/extract.h"

namespace app {

class App;

struct Services {
    // The desktop that window lists, displays and images come from; none
    // means that every capture fails.
    capture::Platform* desktop = nullptr;
    text::Extractors extractors;
    // Readies text recognition in the background as a capture takes its image, so
    // that its first recognition finds the engines initialized; returns at
    // once. None does nothing.
    std::function<void()> warm_recognizer;
};

struct Timings {
    // From hiding the program's windows to the shutter, so that the desktop
    // has redrawn what lay beneath them.
    std::chrono::milliseconds settle{300};
    // From the countdown panel to the capture.
    std::chrono::milliseconds countdown{3000};
    // The longest wait for the renderer page's footer.
    std::chrono::milliseconds render_wait{30000};
    // Within that wait: how long the renderer page has to answer before it
    // is loaded again, once, in a fresh web process (its process may have
    // been ended without a word).
    std::chrono::milliseconds render_retry{15000};
    // The one budget of a capture's text extraction.
    std::chrono::milliseconds text_budget{10000};
};

// The capture operations' view of the desktop: the application's desktop and
// the Screen Recording test, asked before every capture.
capture::Context capture_context(App& app);

}  // namespace app
