/*
 * Reads the update feed's JSON release document into a FeedDocument and picks a download from it.
 * read_feed() checks the version (from "version", else "name"), the optional notes and pub_date,
 * and the download data. That data is either a "platforms" object of url/signature pairs per
 * target or one top-level url and signature. target_keys() names this build's targets in order of
 * preference, and pick_download() takes the first of them the document offers.
 */
#include "update/feed.h"

#include <algorithm>

#include "util/json.h"

namespace update {

namespace {

using util::json::Value;

// The last member with this key that is not null.
const Value* member(const Value& object, std::string_view key) {
    // Scans every member so that the last of a repeated key wins. A null value counts as absent,
    // so {"notes": null} reads like no notes.
    const Value* found = nullptr;
    for (const util::json::Member& m : object.members) {
        if (m.key == key) found = &m.value;
    }
    if (found && found->kind == Value::Kind::Null) return nullptr;
    return found;
}

util::Expected<std::optional<std::string>, std::string> optional_string(const Value& object,
                                                                       std::string_view key) {
    const Value* v = member(object, key);
    if (!v) return std::optional<std::string>();
    if (v->kind != Value::Kind::String) {
        return util::unexpected("\"" + std::string(key) + "\" is not a string");
    }
    return std::optional<std::string>(v->text);
}

util::Expected<std::string, std::string> url_member(const Value& object, std::string_view where) {
    const Value* v = member(object, "url");
    if (!v) return util::unexpected(std::string(where) + " has no \"url\"");
    if (v->kind != Value::Kind::String) {
        return util::unexpected(std::string(where) + ": \"url\" is not a string");
    }
    // A relative address is refused while the document is read, not later at download time.
    if (!is_absolute_url(v->text)) {
        return util::unexpected(std::string(where) + ": \"url\" is not an absolute URL");
    }
    return v->text;
}

util::Expected<std::string, std::string> signature_member(const Value& object,
                                                          std::string_view where) {
    const Value* v = member(object, "signature");
    if (!v) return util::unexpected(std::string(where) + " has no \"signature\"");
    if (v->kind != Value::Kind::String) {
        return util::unexpected(std::string(where) + ": \"signature\" is not a string");
    }
    return v->text;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Taken from the compiler's architecture macros, so the keys name the architecture the program was
// built for.
const char* cpu_word() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

}  // namespace

util::Expected<FeedDocument, std::string> read_feed(const Value& value) {
    constexpr std::string_view kDoc = "the release document";
    if (value.kind != Value::Kind::Object) {
        return util::unexpected(std::string(kDoc) + " is not a JSON object");
    }
    FeedDocument doc;

    const Value* version = member(value, "version");
    // "name" is consulted only when "version" is absent or null.
    if (!version) version = member(value, "name");
    if (!version) return util::unexpected(std::string(kDoc) + " has no \"version\"");
    if (version->kind != Value::Kind::String) {
        return util::unexpected(std::string("\"version\" is not a string"));
    }
    auto parsed = parse_semver(strip_v(version->text));
    if (!parsed) return util::unexpected(std::string("\"version\" is not a semantic version"));
    doc.version = std::move(*parsed);

    auto notes = optional_string(value, "notes");
    if (!notes) return util::unexpected(notes.error());
    doc.notes = std::move(*notes);

    auto pub = optional_string(value, "pub_date");
    if (!pub) return util::unexpected(pub.error());
    // A pub_date that is present must parse; an absent or null one leaves it unset.
    if (*pub) {
        doc.pub_date = parse_rfc3339(**pub);
        if (!doc.pub_date) {
            return util::unexpected(std::string("\"pub_date\" is not an RFC 3339 date-time"));
        }
    }

    // With "platforms" present, any top-level url and signature are ignored. Every platform must
    // be valid, so one bad entry fails the whole document even if it is not this computer's.
    if (const Value* platforms = member(value, "platforms")) {
        if (platforms->kind != Value::Kind::Object) {
            return util::unexpected(std::string("\"platforms\" is not an object"));
        }
        std::vector<std::pair<std::string, FeedPlatform>> list;
        for (const util::json::Member& m : platforms->members) {
            const std::string where = "platform \"" + m.key + "\"";
            if (m.value.kind != Value::Kind::Object) {
                return util::unexpected(where + " is not an object");
            }
            auto url = url_member(m.value, where);
            if (!url) return util::unexpected(url.error());
            auto signature = signature_member(m.value, where);
            if (!signature) return util::unexpected(signature.error());
            FeedPlatform p{std::move(*url), std::move(*signature)};
            // Of repeated keys the last one counts, at the place of the first.
            auto same = std::find_if(list.begin(), list.end(),
                                     [&](const auto& e) { return e.first == m.key; });
            if (same != list.end()) {
                same->second = std::move(p);
            } else {
                list.emplace_back(m.key, std::move(p));
            }
        }
        doc.platforms = std::move(list);
    } else {
        // Without "platforms", a top-level url and signature are required.
        auto url = url_member(value, kDoc);
        if (!url) return util::unexpected(url.error());
        auto signature = signature_member(value, kDoc);
        if (!signature) return util::unexpected(signature.error());
        doc.url = std::move(*url);
        doc.signature = std::move(*signature);
    }
    return doc;
}

util::Expected<FeedDocument, std::string> read_feed(std::string_view json) {
    auto value = util::json::parse(json);
    if (!value) return util::unexpected(value.error());
    return read_feed(*value);
}

std::vector<std::string> target_keys() {
    const std::string base = std::string("linux-") + cpu_word();
    // The more specific key comes first: "linux-x86_64-app", then "linux-x86_64".
    return {base + "-app", base};
}

std::optional<Download> pick_download(const FeedDocument& doc,
                                      const std::vector<std::string>& targets) {
    if (!doc.platforms) {
        // A single download takes the first target key as its target name; with no keys there is
        // none.
        if (!doc.url || !doc.signature || targets.empty()) return std::nullopt;
        return Download{targets.front(), *doc.url, *doc.signature};
    }
    // The order of the targets decides, not the document's: with both "linux-x86_64-app" and
    // "linux-x86_64" offered, the "-app" one is picked.
    for (const std::string& key : targets) {
        for (const auto& [name, platform] : *doc.platforms) {
            if (name == key) return Download{key, platform.url, platform.signature};
        }
    }
    return std::nullopt;
}

bool is_absolute_url(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return false;
    const std::string_view scheme = text.substr(0, colon);
    for (char c : scheme) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    const std::string_view rest = text.substr(colon + 1);
    if (rest.empty()) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "http" || lower == "https") {
        if (!rest.starts_with("//")) return false;
        // The authority ends at the first "/", "?" or "#"; when there is none, the huge count from
        // npos - 2 makes substr take the rest.
        const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        const std::size_t at = authority.rfind('@');
        const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
        if (host_port.empty() || host_port[0] == ':') return false;
    }
    return true;
}

}  // namespace update
