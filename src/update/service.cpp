/*
 * Reads the updater JSON configuration into UpdaterSettings, keeping empty defaults for whatever
 * is missing.
 */
#include "update/service.h"

#include "util/json.h"

namespace update {

UpdaterSettings updater_settings(std::string_view updater_json) {
    using util::json::Value;
    UpdaterSettings out;
    auto root = util::json::parse(updater_json);
    // Text that is not valid JSON or not an object yields empty settings. Members of other types
    // are skipped, and with a repeated key the last usable one wins, since each "endpoints" array
    // replaces the list.
    if (!root || root->kind != Value::Kind::Object) return out;
    for (const util::json::Member& m : root->members) {
        if (m.key == "endpoints" && m.value.kind == Value::Kind::Array) {
            out.endpoints.clear();
            for (const Value& e : m.value.items) {
                if (e.kind == Value::Kind::String) out.endpoints.push_back(e.text);
            }
        } else if (m.key == "pubkey" && m.value.kind == Value::Kind::String) {
            out.pubkey = m.value.text;
        }
    }
    return out;
}

}  // namespace update
