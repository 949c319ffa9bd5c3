// Semantic versions: what reads as one, and their precedence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/semver.h"

namespace update {
namespace {

// An empty normalized text marks a refusal. 18446744073709551615 is the largest 64-bit value, so
// adding 1 is refused. Leading zeros are refused in numbers and numeric pre-release parts but
// allowed in the build part ("007").
TEST(SemVer, ReadsTheFormsOfVersion200) {
    struct Case {
        std::string text;
        std::string normalized;  // empty: refused
    };
    const Case cases[] = {
        {"0.2.0", "0.2.0"},
        {"1.3.0-beta.1", "1.3.0-beta.1"},
        {"1.0.0-alpha-1.x-y", "1.0.0-alpha-1.x-y"},
        {"1.0.0+build.007", "1.0.0+build.007"},
        {"1.0.0-rc.1+exp.sha.5114f85", "1.0.0-rc.1+exp.sha.5114f85"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
        {"18446744073709551616.0.0", ""},  // beyond 64 bits
        {"1.2", ""},
        {"1.2.3.4", ""},
        {"01.2.3", ""},
        {"1.2.3-01", ""},  // numeric pre-release with a leading zero
        {"1.2.3-", ""},
        {"1.2.3+", ""},
        {"1.2.3-a..b", ""},
        {"1.2.3-a_b", ""},
        {"1.2.3 ", ""},
        {"v1.2.3", ""},  // the reader takes the text without its "v"
        {"", ""},
    };
    // text() must give back the input unchanged for every accepted case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = parse_semver(c.text);
        if (c.normalized.empty()) {
            EXPECT_FALSE(v.has_value());
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(v->text(), c.normalized);
        }
    }
}

// Every leading v is removed, so text of only v's becomes empty.
TEST(SemVer, LeadingVsAreStripped) {
    EXPECT_EQ(strip_v("v1.3.0"), "1.3.0");
    EXPECT_EQ(strip_v("vv1.3.0"), "1.3.0");
    EXPECT_EQ(strip_v("1.3.0"), "1.3.0");
    EXPECT_EQ(strip_v("vvv"), "");
}

// Beyond the standard's example, the build part is ranked too: numeric parts compare as numbers (2
// < 10), numbers sort before letters, and "+a" sorts before "+a.1".
TEST(SemVer, PrecedenceFollowsTheStandardsExampleAndEndsWithTheBuildPart) {
    // Each version ranks strictly above the one before it.
    const std::vector<std::string> ascending = {
        "0.2.0-rc.1", "0.2.0", "0.3.0-alpha", "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta",
        "0.3.0-beta.2", "0.3.0-beta.11", "0.3.0-rc.1", "0.3.0", "0.3.0+1", "0.3.0+2", "0.3.0+10",
        "0.3.0+a", "0.3.0+a.1", "0.3.1", "0.10.0", "2.0.0",
    };
    // Each neighbouring pair is checked both ways and against itself, so compare gives a sign
    // consistent with strict order.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
        const auto a = parse_semver(ascending[i]);
        const auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(compare(*a, *b), 0);
        EXPECT_GT(compare(*b, *a), 0);
        EXPECT_EQ(compare(*a, *a), 0);
    }
}

}  // namespace
}  // namespace update
