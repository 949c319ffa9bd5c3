// The accessibility reader bound to the desktop's AT-SPI service.
#pragma once

#include "text/source.h"

namespace text::a11y {

// Reads the source window's text and page address over AT-SPI on the calling
// thread; it has the shape of `text::A11yReader`.
Source read(const SourceDescription& source, Deadline deadline);

}  // namespace text::a11y
