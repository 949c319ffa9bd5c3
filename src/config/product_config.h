// What the program knows about itself before it reads any file, fixed at
// build time: identity, version, the page store, the default icon, the
// service configuration and the access table.
//
// The compiled-in value comes from `product_config()`, generated from the
// CMake project; `make_product_config` builds the same kind of value from
// given parts (the generated one uses it too), so a test can have a second
// configuration, for example one with a loopback update feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace config {

// A semantic version without pre-release or build metadata.
struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string text() const;  // "0.2.0"
    bool operator==(const Version&) const = default;
};

// Which window labels may call which command (glob patterns over the label).
class AccessTable {
public:
    struct Entry {
        std::string command;
        std::vector<std::string> patterns;  // one grant per pattern
    };
    explicit AccessTable(std::vector<Entry> entries);
    // `own_page`: the calling page was served from the embedded page store.
    // A command without an entry is refused; a grant applies only to the
    // program's own pages whose window label matches one of its patterns.
    bool allowed(std::string_view command, std::string_view label, bool own_page) const;
    // The same, with the refusal text as the error.
    util::Expected<void, std::string> check(std::string_view command, std::string_view label,
                                            bool own_page) const;
    // "Command {} not allowed by ACL"
    static std::string refusal(std::string_view command);
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The whole label against a pattern: "*" matches any run of characters,
// including none; every other character matches only itself; case matters.
bool glob_match(std::string_view pattern, std::string_view label);

// The bridge's built-in event subscription, checked under this name.
inline constexpr std::string_view kListenCommand = "listen";

// The program's table: the 14 page commands and the event subscription.
AccessTable default_access_table();

// One file of the embedded page store: Brotli data and the file's size.
struct PageFile {
    std::string_view path;  // "/settings.html"
    const unsigned char* data = nullptr;
    std::size_t size = 0;           // compressed bytes
    std::size_t original_size = 0;  // bytes after decompression
};

// The pages compiled into the program. Holds no copy: the files' data live
// as long as the program (generated arrays) or as the caller keeps them.
class PageStore {
public:
    PageStore() = default;
    explicit PageStore(std::span<const PageFile> files) : files_(files) {}

    // The file for a path relative to the application's origin
    // ("settings.html", "./preview.html?id", "/overlay.html?m=0"): the query
    // part plays no role. None when there is no such file or its data do not
    // decompress to the recorded size.
    std::optional<std::string> get(std::string_view path) const;
    // Whether the store holds a file for that path (looked up as by get).
    bool has(std::string_view path) const;
    // Every key ("/settings.html"), in store order.
    std::vector<std::string> paths() const;
    // The key a path is looked up by: query cut off, a leading "./" or "/"
    // dropped, then "/" put in front.
    static std::string key(std::string_view path);

private:
    std::span<const PageFile> files_;
};

struct ProductConfig {
    std::string product_name;       // "Tamberlyn Screenshot"
    Version version;                // from the build
    std::string description;
    std::string package_name;
    std::string bundle_identifier;  // names the configuration and data folders
    std::vector<std::string> authors;
    std::string icon_rgba;          // 128 x 128, RGBA, 65,536 bytes
    std::uint32_t icon_width = 128;
    std::uint32_t icon_height = 128;
    // The "updater" service configuration as compact JSON; empty when the
    // configuration has no "updater" entry.
    std::string updater_json;
    PageStore pages;
    AccessTable access{{}};

    // A page of the embedded store by path relative to the app origin or with
    // a leading "/"; the query part plays no role. None when absent.
    std::optional<std::string> page(std::string_view path) const { return pages.get(path); }
    // The JSON of a service's configuration ("updater"), none for others.
    std::optional<std::string> service(std::string_view name) const;
};

// A feed counts as configured when the "updater" service has an "endpoints"
// array with at least one element.
bool has_update_feed(const ProductConfig& config);

// The "updater" service configuration:
// {"endpoints":[...],"pubkey":"...","windows":{"installMode":"passive"}}
std::string updater_json(const std::vector<std::string>& endpoints, std::string_view pubkey);

// The parts a configuration is made of.
struct ConfigValues {
    std::string product_name;
    Version version;
    std::string description;
    std::string package_name;
    std::string bundle_identifier;
    std::vector<std::string> authors;
    std::vector<std::string> update_endpoints;  // tried in this order; none: no feed
    std::string update_pubkey;                  // Base64 of a minisign public-key file
    std::string icon_rgba;                      // 128 x 128 RGBA
    PageStore pages;
};

// A configuration from given parts with the program's access table.
ProductConfig make_product_config(ConfigValues values);

// The compiled-in configuration, built once on first use.
const ProductConfig& product_config();

}  // namespace config
