// Window titles in X's compound-text encoding: the ISO 2022 form that older
// toolkits store in WM_NAME when a title does not fit Latin-1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace capture::x11 {

// The text as UTF-8; none when the bytes use a control, an escape sequence or
// a character set this reader does not know, or a piece does not convert.
// Known: Latin-1 (the starting state), the ISO 8859 sets, JIS X 0201, the
// two-byte sets GB 2312, JIS X 0208 and KS C 5601 on either side, UTF-8
// segments, extended segments named by an encoding the C library converts
// (such as "koi8-r" or "big5-0"), and direction marks, which are dropped.
std::optional<std::string> compound_text_to_utf8(std::string_view ct);

}  // namespace capture::x11
