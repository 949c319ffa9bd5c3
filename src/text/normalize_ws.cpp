#include "text/normalize_ws.h"

#include "util/utf8.h"

#include <cstddef>
#include <cstdint>

namespace text {
namespace {

// Length in bytes of the whitespace character at s[i], 0 when there is none.
// Only well-formed UTF-8 sequences are decoded.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return util::utf8::is_white_space(b) ? 1 : 0;
    std::size_t len = 0;
    std::uint32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
    } else {
        // Four-byte sequences hold no whitespace; stray bytes are not whitespace.
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms are not characters.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return 0;
    return util::utf8::is_white_space(c) ? len : 0;
}

}  // namespace

std::string normalize_ws(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t w = white_space_at(s, i)) {
            pending_space = !out.empty();
            i += w;
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        out.push_back(s[i]);
        ++i;
    }
    return out;
}

std::string_view trim_ws(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t w = white_space_at(s, begin);
        if (w == 0) break;
        begin += w;
    }
    // Scan forward so that multi-byte whitespace at the end is found exactly.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        if (std::size_t w = white_space_at(s, i)) {
            i += w;
        } else {
            ++i;
            end = i;
        }
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

}  // namespace text
