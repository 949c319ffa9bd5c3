/*
 * Tests the product configuration: product_config() returns one shared compiled-in instance, and
 * make_product_config builds others from ConfigValues. Build macros supply the bundle identifier,
 * the icon file and whether an update feed was compiled in, so the same tests hold for builds with
 * and without a feed. The updater service is JSON text produced by updater_json, and
 * has_update_feed parses that text to decide whether a feed exists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/product_config.h"
#include "pack.h"

namespace {

using config::ConfigValues;
using config::has_update_feed;
using config::make_product_config;
using config::product_config;
using config::ProductConfig;

TEST(ProductConfig, CompiledInIdentity) {
    const ProductConfig& c = product_config();
    EXPECT_EQ(c.product_name, "Tamberlyn Screenshot");
    EXPECT_EQ(c.version, (config::Version{0, 2, 0}));
    EXPECT_EQ(c.version.text(), "0.2.0");
    EXPECT_EQ(c.description, "Tamberlyn desktop evidence screenshot");
    EXPECT_EQ(c.package_name, "tamberlyn-screenshot");
    EXPECT_EQ(c.bundle_identifier, TAMBERLYN_TEST_BUNDLE_ID);
    EXPECT_TRUE(c.authors.empty());
    // Two calls returning the same address show the configuration is built once and reused.
    EXPECT_EQ(&c, &product_config());  // built once
}

TEST(ProductConfig, DefaultIconIsThePictureOfTheAssetsAsRgba) {
    const ProductConfig& c = product_config();
    EXPECT_EQ(c.icon_width, 128u);
    EXPECT_EQ(c.icon_height, 128u);
    ASSERT_EQ(c.icon_rgba.size(), 65536u);

    auto png = pagepack::read_file(TAMBERLYN_TEST_ICON_PNG);
    ASSERT_TRUE(png) << png.error();
    auto decoded = pagepack::decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    // The icon is the decoded asset scaled to 128 x 128 RGBA, which is 128 * 128 * 4 = 65536
    // bytes. Running the same decode and scale again must give identical bytes.
    EXPECT_EQ(pagepack::scale_rgba(*decoded, 128, 128).rgba, c.icon_rgba);

    // A glyph on a transparent ground: the corner is clear, the middle is not.
    EXPECT_EQ(c.icon_rgba[3], '\0');
    // Index 3 is the alpha byte of the top-left pixel, and (64 * 128 + 64) * 4 + 3 is the alpha
    // byte of the pixel at 64,64.
    EXPECT_NE(c.icon_rgba[(64 * 128 + 64) * 4 + 3], '\0');
}

TEST(ProductConfig, CompiledInUpdaterService) {
    const ProductConfig& c = product_config();
    auto updater = c.service("updater");
    ASSERT_TRUE(updater);
    // The Windows install mode is present whether or not a feed is compiled in. Without a feed,
    // the endpoint array and the key are both empty.
    EXPECT_NE(updater->find("\"windows\":{\"installMode\":\"passive\"}"), std::string::npos);
    EXPECT_EQ(has_update_feed(c), TAMBERLYN_TEST_EXPECT_FEED != 0);
    if (!TAMBERLYN_TEST_EXPECT_FEED) {
        EXPECT_EQ(*updater,
                  R"({"endpoints":[],"pubkey":"","windows":{"installMode":"passive"}})");
    }
    // Service lookup is by exact, case-sensitive name, and unknown names give nothing.
    EXPECT_FALSE(c.service("shell"));
    EXPECT_FALSE(c.service("Updater"));
}

TEST(ProductConfig, SecondConfigurationWithALoopbackFeed) {
    ConfigValues v;
    v.product_name = "Test Product";
    v.version = {1, 20, 3};
    v.bundle_identifier = "org.example.test";
    v.update_endpoints = {"https://127.0.0.1:8443/api/v1/update", "https://127.0.0.1:8443/latest.json"};
    v.update_pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Q=";
    const ProductConfig c = make_product_config(v);
    EXPECT_EQ(c.product_name, "Test Product");
    EXPECT_EQ(c.version.text(), "1.20.3");
    EXPECT_EQ(c.service("updater"),
              R"({"endpoints":["https://127.0.0.1:8443/api/v1/update","https://127.0.0.1:8443/latest.json"],)"
              R"("pubkey":"dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Q=","windows":{"installMode":"passive"}})");
    EXPECT_TRUE(has_update_feed(c));
    // The program's access table comes with every configuration.
    EXPECT_EQ(c.access.entries().size(), 15u);
    EXPECT_TRUE(c.access.allowed("get_settings", "settings", true));
}

TEST(ProductConfig, UpdaterJsonEscapesItsTexts) {
    // A quote in an endpoint and a backslash in the key come out escaped as \" and \\.
    EXPECT_EQ(config::updater_json({"https://h/a\"b"}, "k\\"),
              R"({"endpoints":["https://h/a\"b"],"pubkey":"k\\","windows":{"installMode":"passive"}})");
}

// Only parseable JSON whose top-level object has "endpoints" as an array with at least one element
// counts. A string, object or null value, a missing key, a top-level array and broken JSON all
// count as no feed, and so does a duplicated key whose last value is an empty array.
TEST(HasUpdateFeed, CountsOnlyANonEmptyEndpointsArray) {
    struct Case {
        std::string updater;  // empty: no "updater" entry
        bool feed;
    } cases[] = {
        {"", false},
        {R"({"endpoints":["https://example.org/api/v1/update"]})", true},
        {R"({"endpoints":["a","b"],"pubkey":"k"})", true},
        {R"({"endpoints":[]})", false},
        {R"({"endpoints":"https://example.org/api/v1/update"})", false},
        {R"({"endpoints":{"0":"x"}})", false},
        {R"({"endpoints":null})", false},
        {R"({"pubkey":"k"})", false},
        {R"(["endpoints"])", false},
        {R"({"endpoints":["a"])", false},  // not JSON
        {R"({"endpoints":["a"],"endpoints":[]})", false},
    };
    for (const auto& c : cases) {
        // A default-constructed config with only updater_json set confines the check to that text.
        ProductConfig config;
        config.updater_json = c.updater;
        EXPECT_EQ(has_update_feed(config), c.feed) << c.updater;
    }
}

TEST(Version, TextJoinsTheThreeNumbersByPoints) {
    EXPECT_EQ((config::Version{0, 2, 0}.text()), "0.2.0");
    EXPECT_EQ((config::Version{10, 0, 31}.text()), "10.0.31");
}

}  // namespace
