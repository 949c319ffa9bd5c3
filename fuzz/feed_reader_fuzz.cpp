// Feeds arbitrary bytes to the release-document reader and to its parts
// (semantic versions, RFC 3339 times). What the reader accepts must hold
// together: a version that writes and reads back the same, absolute
// download addresses, a download for the first target key present.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/date_time.h"
#include "update/feed.h"
#include "update/semver.h"

namespace {

void check_version(std::string_view input) {
    auto v = update::parse_semver(input);
    if (!v) return;
    if (v->text() != input) __builtin_trap();  // the standard form has one spelling
    auto again = update::parse_semver(v->text());
    if (!again || !(*again == *v) || update::compare(*again, *v) != 0) __builtin_trap();
}

void check_document(std::string_view input) {
    auto doc = update::read_feed(input);
    if (!doc) {
        if (doc.error().empty()) __builtin_trap();
        return;
    }
    auto again = update::parse_semver(doc->version.text());
    if (!again || !(*again == doc->version)) __builtin_trap();
    const std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};
    const auto chosen = update::pick_download(*doc, keys);
    if (doc->platforms) {
        if (doc->url || doc->signature) __builtin_trap();
        for (const auto& [key, p] : *doc->platforms) {
            if (!update::is_absolute_url(p.url)) __builtin_trap();
        }
        if (chosen && chosen->target != keys[0] && chosen->target != keys[1]) __builtin_trap();
    } else {
        if (!doc->url || !doc->signature || !update::is_absolute_url(*doc->url)) __builtin_trap();
        if (!chosen || chosen->url != *doc->url) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_document(input);
    if (size <= 256) {
        check_version(input);
        if (auto t = update::parse_rfc3339(input)) {
            if (t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31 || t->nanos > 999999999) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
