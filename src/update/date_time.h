// Date-times in RFC 3339 form ("2024-05-01T12:30:00.25+02:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;           // 60 for a leap second
    std::uint32_t nanos = 0;  // the fraction, cut after nine digits
    int offset_minutes = 0;   // east of UTC; "Z" is 0
    bool operator==(const DateTime&) const = default;
};

// full-date "T" full-time as RFC 3339 section 5.6 writes it ("T" and "Z"
// in either case), with the days of each month checked (29 February only
// in leap years); nothing before or after it.
std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace update
