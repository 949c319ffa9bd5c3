// Doubles ordered by the IEEE 754 totalOrder, so that every value, not-a-number
// included, has a place: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
#pragma once

#include <bit>
#include <cstdint>

namespace util {

// A signed integer key whose order is the total order of the doubles.
inline std::int64_t total_order_key(double d) {
    auto bits = std::bit_cast<std::int64_t>(d);
    return bits < 0 ? (bits ^ INT64_MAX) : bits;
}

}  // namespace util
