// The exchange with the update feed: asking the endpoints in order for the
// release document, deciding whether it offers a newer version for this
// computer, and downloading and verifying the offered archive. HTTP itself
// is a function the caller hands in (libcurl in the program, fakes in
// tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/feed.h"
#include "update/found_update.h"
#include "util/expected.h"

namespace update {

// The largest answers taken from the update server: the feed document and
// the archive. A longer body ends the request with a failure, so a server
// that never stops sending cannot fill the memory.
inline constexpr std::uint64_t kFeedLimit = std::uint64_t{1} << 20;       // 1 MiB
inline constexpr std::uint64_t kArchiveLimit = std::uint64_t{512} << 20;  // 512 MiB

struct HttpRequest {
    std::string url;
    std::string accept;      // the Accept header
    std::string user_agent;  // the User-Agent header
    std::chrono::seconds timeout{30};       // the whole request; 0: no limit
    std::chrono::seconds read_timeout{60};  // the longest wait for more data
    std::uint64_t max_body = kFeedLimit;    // the largest body taken, in bytes
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // Set when the status arrived but the body could not be read whole,
    // among others when it is longer than the request's limit.
    std::optional<std::string> body_error;
};

// A GET request: the response, or the transport failure (connection, TLS,
// time-out) when there is no response.
using HttpGet = std::function<util::Expected<HttpResponse, std::string>(const HttpRequest&)>;

// "tamberlyn-screenshot-updater/<version>"
std::string user_agent(std::string_view program_version);

struct CheckRequest {
    std::vector<std::string> endpoints;  // in the order they are asked
    std::string current_version;         // "0.2.0"
    std::chrono::seconds timeout{30};
    std::chrono::seconds read_timeout{60};
    std::vector<std::string> targets = target_keys();
    // Where the program is installed; the error when that cannot be told.
    util::Expected<Installation, std::string> installation =
        util::unexpected(std::string("the installation folder is unknown"));
};

// A newer version, or none when the feed has nothing newer.
using CheckResult = util::Expected<std::optional<FoundUpdate>, std::string>;

// Asks the endpoints one by one: no response is remembered and the next one
// asked; a status outside 200-299 goes on to the next; 204 is the answer
// that nothing is newer; another 2xx body that is not JSON ends the check
// with that failure; an invalid release document is remembered (replacing
// an earlier failure) and the next one asked; a valid one ends the asking.
// Then the version is compared and the download for this computer chosen.
CheckResult check(const HttpGet& http, const CheckRequest& request);

// Downloads the archive of `found` (its download time limit, else none) and
// verifies it against `pubkey_base64` before returning it.
util::Expected<std::string, std::string> download(const HttpGet& http, const FoundUpdate& found,
                                                  std::string_view pubkey_base64);

// The verification of downloaded bytes against the found update's
// signature and version.
util::Expected<void, std::string> verify(const FoundUpdate& found, std::string_view bytes,
                                         std::string_view pubkey_base64);

}  // namespace update
