// The configuration's accessors and how one is put together.
#include <nlohmann/json.hpp>
#include <utility>

#include "config/product_config.h"
#include "util/json.h"

namespace config {

// Plain dotted numbers: major 1, minor 12, patch 0 give "1.12.0".
std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<std::string> ProductConfig::service(std::string_view name) const {
    // Only the "updater" name is known, and only while its JSON text is not empty.
    if (name == "updater" && !updater_json.empty()) return updater_json;
    return std::nullopt;
}

bool has_update_feed(const ProductConfig& config) {
    const auto text = config.service("updater");
    if (!text) return false;
    const auto root = util::json::parse(*text);
    // Text that does not parse, or parses to anything but an object, means no feed.
    if (!root || root->kind != util::json::Value::Kind::Object) return false;
    const util::json::Value* endpoints = nullptr;
    for (const util::json::Member& m : root->members) {
        if (m.key == "endpoints") endpoints = &m.value;  // the last one counts
    }
    // An "endpoints" member that is missing, not an array or empty, as in {"endpoints":[]}, means
    // no feed.
    return endpoints != nullptr && endpoints->kind == util::json::Value::Kind::Array &&
           !endpoints->items.empty();
}

std::string updater_json(const std::vector<std::string>& endpoints, std::string_view pubkey) {
    nlohmann::ordered_json j;
    // The array is written even with no endpoints, so the text is never empty and has_update_feed
    // then reports false.
    j["endpoints"] = nlohmann::ordered_json::array();
    for (const std::string& e : endpoints) j["endpoints"].push_back(e);
    j["pubkey"] = std::string(pubkey);
    j["windows"] = {{"installMode", "passive"}};
    // Compact output; invalid UTF-8 in an endpoint or key is replaced rather than thrown on.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ProductConfig make_product_config(ConfigValues values) {
    ProductConfig c;
    c.product_name = std::move(values.product_name);
    c.version = values.version;
    c.description = std::move(values.description);
    c.package_name = std::move(values.package_name);
    c.bundle_identifier = std::move(values.bundle_identifier);
    c.authors = std::move(values.authors);
    c.icon_rgba = std::move(values.icon_rgba);
    c.updater_json = updater_json(values.update_endpoints, values.update_pubkey);
    c.pages = values.pages;
    // Every configuration made here gets the program's table; the icon size fields keep their 128
    // defaults.
    c.access = default_access_table();
    return c;
}

}  // namespace config
