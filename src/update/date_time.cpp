/*
 * Parses one RFC 3339 date-time strictly from left to right with a shared position. digits() reads
 * fixed-width numbers and take() single characters, and each moves the position only when it
 * succeeds. Fields are range-checked as they are read, and the text must be used up entirely.
 */
#include "update/date_time.h"

namespace update {

namespace {

// Exactly `n` digits at `pos`; moves past them.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
    // Fails when too few characters remain or one is not a digit; `pos` is left unchanged on
    // failure.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
}

bool take(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Expects a month from 1 to 12, which the caller checks before calling.
int days_in(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view s) {
    DateTime t;
    std::size_t pos = 0;
    auto year = digits(s, pos, 4);
    if (!year || !take(s, pos, '-')) return std::nullopt;
    auto month = digits(s, pos, 2);
    if (!month || *month < 1 || *month > 12 || !take(s, pos, '-')) return std::nullopt;
    auto day = digits(s, pos, 2);
    // The day is checked against its month: 2023-02-29 fails and 2024-02-29 passes.
    if (!day || *day < 1 || *day > days_in(*year, *month)) return std::nullopt;
    if (!take(s, pos, 'T') && !take(s, pos, 't')) return std::nullopt;
    auto hour = digits(s, pos, 2);
    if (!hour || *hour > 23 || !take(s, pos, ':')) return std::nullopt;
    auto minute = digits(s, pos, 2);
    if (!minute || *minute > 59 || !take(s, pos, ':')) return std::nullopt;
    auto second = digits(s, pos, 2);
    // 60 is allowed for a leap second at any minute; the hour and minute are not checked with it.
    if (!second || *second > 60) return std::nullopt;
    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    // All fraction digits are read, but only the first nine are kept; fewer are scaled up. ".25"
    // gives 25 × 10^7 = 250000000, and ".1234567891" keeps 123456789.
    if (take(s, pos, '.')) {
        const std::size_t start = pos;
        std::uint32_t nanos = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
            ++pos;
        }
        // A "." with no digit after it fails.
        if (pos == start) return std::nullopt;
        for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
        t.nanos = nanos;
    }
    if (take(s, pos, 'Z') || take(s, pos, 'z')) {
        t.offset_minutes = 0;
    } else {
        int sign = 0;
        if (take(s, pos, '+')) {
            sign = 1;
        } else if (take(s, pos, '-')) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        auto oh = digits(s, pos, 2);
        if (!oh || *oh > 23 || !take(s, pos, ':')) return std::nullopt;
        auto om = digits(s, pos, 2);
        if (!om || *om > 59) return std::nullopt;
        // "-05:30" gives -(5 × 60 + 30) = -330.
        t.offset_minutes = sign * (*oh * 60 + *om);
    }
    // Anything left after the offset fails the parse.
    if (pos != s.size()) return std::nullopt;
    return t;
}

}  // namespace update
