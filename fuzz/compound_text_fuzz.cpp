// Feeds arbitrary bytes to the compound-text reader of window titles.
// Whatever it reads must come out as valid UTF-8; printable ASCII with
// spaces, tabs and newlines reads as itself, and so does valid UTF-8 in a
// UTF-8 segment that the text does not end early.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/x11/compound_text.h"
#include "util/utf8.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool plain_ascii(std::string_view s) {
    for (char c : s) {
        if (!(c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7E)) || c == 0x1B) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto text = capture::x11::compound_text_to_utf8(input);
    if (text) check(util::utf8::is_valid(*text));
    if (plain_ascii(input)) check(text == std::string(input));
    if (util::utf8::is_valid(input) && input.find('\x1B') == std::string_view::npos) {
        check(capture::x11::compound_text_to_utf8("\x1B%G" + std::string(input) + "\x1B%@") ==
              std::string(input));
    }
    return 0;
}
