// How the guide recognises the desktop's settings program: its process by
// executable name and display, and what is drawn of its window. Plain values
// only; the watcher's X11 and /proc reads live in gtk/settings_finder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "guide/guide.h"

namespace guide {

// Whether two X display names name the same display: the screen number after
// the display number does not count, so ":1" and ":1.0" do; "host:1" and ":1"
// do not (the text before the colon says how to reach the server).
bool same_display(std::string_view a, std::string_view b);

// Whether a process whose kernel name (/proc/<pid>/comm) is `comm` may run
// `executable`. The kernel keeps only the first 15 bytes of the name, so this
// is a quick first test; the executable link decides.
bool comm_may_be(std::string_view comm, std::string_view executable);

// The executable's file name from the target of /proc/<pid>/exe, without the
// " (deleted)" the kernel adds once the file was replaced or removed.
std::string executable_file_name(std::string_view link_target);

// What is drawn of a window whose rectangle is `bounds` (points) and whose
// _GTK_FRAME_EXTENTS are `extents` (left, right, top, bottom, in pixels) at
// `scale` pixels per point: a client-side decorated window carries its shadow
// inside its own rectangle. None when the extents are not four numbers or
// would leave nothing of the window.
std::optional<Rect> inside_frame_extents(const Rect& bounds, std::span<const std::uint32_t> extents,
                                         double scale);

}  // namespace guide
