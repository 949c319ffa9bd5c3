/*
 * Turns pixel rectangles and capture errors into text: a debug form for rectangles, and a
 * user-facing message chosen by the error's kind.
 */
#include "capture/types.h"


namespace capture {

std::string debug(const PixelRect& r) {
    return "PixelRect { x: " + std::to_string(r.x) + ", y: " + std::to_string(r.y) +
           ", width: " + std::to_string(r.width) + ", height: " + std::to_string(r.height) + " }";
}

std::string CaptureError::display() const {
    if (std::holds_alternative<RecordingDenied>(kind)) {
        return "Screen Recording is off. Allow it in Settings.";
    }
    if (std::holds_alternative<NoWindow>(kind)) {
        return "No window of another app is on screen.";
    }
    // The variant has only three kinds and the other two returned above, so std::get finds Other
    // here and cannot throw.
    return "Capture failed: " + std::get<Other>(kind).text;
}

}  // namespace capture
