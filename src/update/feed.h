// The release document an update-feed endpoint answers with, and the choice
// of the download for this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/date_time.h"
#include "update/semver.h"
#include "util/expected.h"

namespace util::json {
struct Value;
}

namespace update {

struct FeedPlatform {
    std::string url;
    std::string signature;
};

struct FeedDocument {
    SemVer version;  // "version" (or "name"), leading "v" characters removed
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // "platforms" in document order; none when absent or null.
    std::optional<std::vector<std::pair<std::string, FeedPlatform>>> platforms;
    // The top-level pair; set only when "platforms" is absent.
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads a parsed JSON value as a release document. A null member counts as
// absent, unknown members are ignored, and of repeated members the last one
// counts. Invalid: not an object; no "version" or "name", or one that is not
// a string holding a semantic version; "notes" not a string; "pub_date" not
// an RFC 3339 string; "platforms" not an object of objects that each have a
// "url" string holding an absolute URL and a "signature" string; without
// "platforms", a missing "url" or "signature" or a "url" that is not an
// absolute URL. The error says which.
util::Expected<FeedDocument, std::string> read_feed(const util::json::Value& value);

// The same from JSON text; a text that is not JSON gives the parser's error.
util::Expected<FeedDocument, std::string> read_feed(std::string_view json);

// The target keys this computer looks up, in order: "linux-<cpu>-app", then
// "linux-<cpu>".
std::vector<std::string> target_keys();

struct Download {
    std::string target;
    std::string url;
    std::string signature;
};

// The download for the first of `targets` present in "platforms", or the
// top-level "url" and "signature" (under the first target key) when the
// document has no "platforms". None when "platforms" holds none of them.
std::optional<Download> pick_download(const FeedDocument& doc,
                                      const std::vector<std::string>& targets);

// An absolute URL: a scheme (a letter, then letters, digits, "+", "-" or
// "."), ":", and more; no white space or control characters; "http" and
// "https" addresses need "//" and a host.
bool is_absolute_url(std::string_view text);

}  // namespace update
