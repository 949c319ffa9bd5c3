/*
 * Decodes UTF-8 by the Unicode table of well-formed sequences, where `next` reads one sequence at
 * a time for both `decode_lossy` and `is_valid`. `decode_lossy` puts one U+FFFD for each maximal
 * ill-formed subsequence, and `encode` writes scalar values back as bytes. `repair` runs input
 * through both only when `is_valid` fails.
 */
#include "util/utf8.h"

namespace util::utf8 {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of the maximal ill-formed subsequence there (at least 1).
std::size_t next(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
    auto c = static_cast<unsigned char>(s[i]);
    bad = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte (80–BF), C0, C1 or F5–FF starts no sequence, so only this one
        // byte is bad.
        bad = 1;
        return 0;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            // A sequence cut off by the end counts as one bad run, so "E2 82" at the end gives one
            // U+FFFD for both bytes.
            bad = j - i;
            return 0;
        }
        auto b = static_cast<unsigned char>(s[j]);
        if (b < lo || b > hi) {
            // The offending byte is left out of `bad` so that the next scan starts on it. For "E0
            // 80", `bad` is 1 (0x80 is below 0xA0), and 0x80 then gets its own U+FFFD.
            bad = j - i;
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
        // The narrowed bounds hold only for the first continuation byte; later ones take any value
        // from 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return j - i;
}

}  // namespace

std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    // No byte gives more than one scalar value, so this reserve is never too small.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        std::size_t n = next(bytes, i, cp, bad);
        if (n == 0) {
            out.push_back(U'\uFFFD');
            i += bad;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

bool is_valid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        std::size_t n = next(bytes, i, cp, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Picks the byte count from the value's range, for example U+20AC becomes E2 82 AC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append(out, cp);
    return out;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // This range covers U+2000 to U+200A, the spaces of the General Punctuation block.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string repair(std::string_view bytes) {
    // Valid input is copied as it is, skipping the decode and encode.
    if (is_valid(bytes)) return std::string(bytes);
    return encode(decode_lossy(bytes));
}

}  // namespace util::utf8
