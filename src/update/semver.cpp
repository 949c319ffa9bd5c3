/*
 * Parses semantic-version text into SemVer and orders two versions by precedence. parse_semver
 * first splits off the build part at the first '+', then the pre-release part at the first '-' of
 * what is left, and reads the three core numbers last. The anonymous helpers check numbers and
 * identifiers and compare identifier lists. compare ranks the core numbers, then pre-release
 * presence and identifiers, and uses build identifiers only to break a remaining tie.
 */
#include "update/semver.h"

#include <algorithm>
#include <limits>

namespace update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// A number without leading zeros that fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // The check comes before multiplying: n * 10 + d overflows exactly when n exceeds (max -
        // d) / 10. With max 18446744073709551615 that text passes, while 18446744073709551616
        // fails at its last digit.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Dot-separated identifiers; `pre`: numeric ones may not have leading zeros.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
        if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Compares two digit strings without leading zeros (build identifiers may
// have them: they are compared by value, then by length).
int compare_numeric(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view s) {
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
    };
    const std::string_view x = strip(a);
    const std::string_view y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    // For the same value spelled differently the longer spelling ranks higher, so "007" is above
    // "7".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Walks the shared prefix, where a numeric identifier always ranks below an alphanumeric one ("1"
// < "alpha"). If every compared pair ties, the shorter list ranks lower, so [alpha] < [alpha, 1].
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool an = all_digits(a[i]);
        const bool bn = all_digits(b[i]);
        int c = 0;
        if (an && bn) {
            c = compare_numeric(a[i], b[i]);
        } else if (an != bn) {
            c = an ? -1 : 1;
        } else {
            const int r = a[i].compare(b[i]);
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        if (c != 0) return c;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

int compare_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// Rebuilds the text from the fields. For a value from parse_semver this reproduces the parsed
// text, because numbers have one spelling and identifiers are stored verbatim.
std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The '+' is split off first, so a '-' inside the build part, as in "1.0.0+build-5", stays
    // build text rather than starting a pre-release part.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(rest.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // Only the first '-' starts the pre-release part; later dashes are identifier characters, as
    // in "1.0.0-rc-1".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(rest.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = number(rest.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::string_view strip_v(std::string_view text) {
    // "vv1.0" gives "1.0"; text made only of "v" gives an empty view.
    const std::size_t first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

int compare(const SemVer& a, const SemVer& b) {
    if (int c = compare_u64(a.major, b.major)) return c;
    if (int c = compare_u64(a.minor, b.minor)) return c;
    if (int c = compare_u64(a.patch, b.patch)) return c;
    // A release outranks its own pre-releases: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
    // Build identifiers decide only here, so 1.0.0+a ranks below 1.0.0+b, and 1.0.0 below both.
    return compare_identifiers(a.build, b.build);
}

}  // namespace update
