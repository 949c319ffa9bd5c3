/*
 * Builds a Source with no text or URL, only the reasons, and url_source "none".
 */
#include "text/source.h"

#include <utility>

namespace text {

Source Source::empty(std::string text_reason, std::string url_reason) {
    Source s;
    s.reason = std::move(text_reason);
    s.url_source = "none";
    s.url_reason = std::move(url_reason);
    return s;
}

}  // namespace text
