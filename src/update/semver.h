// Semantic versions as Semantic Versioning 2.0.0 writes them, with their
// precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, after "-"
    std::vector<std::string> build;  // build identifiers, after "+"

    // "1.2.3-beta.1+exp.sha" (never a leading "v").
    std::string text() const;
    // Equal in every part, the build part included.
    bool operator==(const SemVer&) const = default;
};

// MAJOR.MINOR.PATCH with an optional pre-release part and an optional build
// part; numbers without leading zeros, identifiers of [0-9A-Za-z-], no empty
// identifier, numeric pre-release identifiers without leading zeros. Numbers
// that do not fit in 64 bits are refused.
std::optional<SemVer> parse_semver(std::string_view text);

// The text without its leading "v" characters.
std::string_view strip_v(std::string_view text);

// Precedence: major, minor and patch numerically; a version without a
// pre-release part ranks above the same version with one; pre-release
// identifiers one by one (numeric ones numerically and below alphanumeric
// ones, alphanumeric ones in ASCII order, a shorter list below a longer one
// that it begins); then, only as the last tie-break, the build identifiers
// by the same rules, an empty build part ranking lowest. Negative, zero or
// positive.
int compare(const SemVer& a, const SemVer& b);

}  // namespace update
