// Whitespace handling for texts read from other applications. Whitespace is
// every character with the Unicode White_Space property; bytes that are not
// valid UTF-8 count as ordinary characters and are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Every run of whitespace becomes one space, none is left at either end.
std::string normalize_ws(std::string_view s);

// The text without whitespace at either end.
std::string_view trim_ws(std::string_view s);

// True when the text is empty or holds only whitespace.
bool is_blank(std::string_view s);

}  // namespace text
