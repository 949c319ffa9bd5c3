/*
 * Binds read_with to an AT-SPI Platform that is built for each call and destroyed when the read
 * returns.
 */
#include "text/atspi/reader.h"

#include "text/a11y.h"
#include "text/atspi/atspi_platform.h"

namespace text::a11y {

Source read(const SourceDescription& source, Deadline deadline) {
    atspi::Platform platform(deadline);
    return read_with(platform, source, deadline);
}

}  // namespace text::a11y
