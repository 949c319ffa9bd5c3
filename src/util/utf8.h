// UTF-8 decoding that never fails, for names and paths shown as text.
#pragma once

#include <string>
#include <string_view>

namespace util::utf8 {

// The scalar values of `bytes`; every maximal ill-formed subsequence becomes
// one U+FFFD (the replacement the Unicode standard recommends).
std::u32string decode_lossy(std::string_view bytes);

void append(std::string& out, char32_t cp);
std::string encode(std::u32string_view cps);

bool is_valid(std::string_view bytes);

// The text with every maximal ill-formed subsequence replaced by U+FFFD;
// valid text comes back unchanged.
std::string repair(std::string_view bytes);

// A Unicode White_Space character (the whole property, not only ASCII).
bool is_white_space(char32_t cp);

}  // namespace util::utf8
