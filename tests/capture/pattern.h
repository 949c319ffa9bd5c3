// The picture the test window shows: a colour for every pixel of the window,
// different for neighbouring pixels so an offset by one shows.
#pragma once

#include <cstdint>

namespace capture_test {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline Rgb pattern(unsigned x, unsigned y) {
    return {static_cast<std::uint8_t>(x * 3 + y),
            static_cast<std::uint8_t>(y * 5 + (x >> 3)),
            static_cast<std::uint8_t>((x ^ y) * 7 + 1)};
}

}  // namespace capture_test
