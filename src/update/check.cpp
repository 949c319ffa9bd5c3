/*
 * Runs the update check and the download. check() asks request.endpoints in order through the
 * handed-in HttpGet and stops at the first valid feed. It then compares the feed's version with
 * the running program's, picks the download for request.targets and fills a FoundUpdate that keeps
 * the raw feed body. download() fetches found.download_url under the archive size limit and passes
 * the bytes through verify() before returning them, so bytes that fail verification are never
 * handed back.
 */
#include "update/check.h"

#include "update/feed.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "util/json.h"

namespace update {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctets = "application/octet-stream";

}  // namespace

std::string user_agent(std::string_view program_version) {
    return "tamberlyn-screenshot-updater/" + std::string(program_version);
}

CheckResult check(const HttpGet& http, const CheckRequest& request) {
    if (request.endpoints.empty()) {
        return util::unexpected(std::string("no update endpoints are configured"));
    }
    // The installation must be known before any endpoint is asked; if it is not, its own error is
    // returned.
    if (!request.installation) return util::unexpected(request.installation.error());

    std::optional<std::string> remembered;
    std::optional<FeedDocument> doc;
    std::string body;
    for (const std::string& endpoint : request.endpoints) {
        HttpRequest r;
        r.url = endpoint;
        r.accept = kJson;
        r.user_agent = user_agent(request.current_version);
        r.timeout = request.timeout;
        r.read_timeout = request.read_timeout;
        r.max_body = kFeedLimit;
        auto response = http(r);
        if (!response) {
            // A transport failure is remembered for the end; a later endpoint's valid document
            // clears it.
            remembered = response.error();
            continue;
        }
        // This leaves `remembered` as it is: if every endpoint answers with a status outside 2xx,
        // the check ends with "no valid release document was received".
        if (response->status < 200 || response->status > 299) continue;
        // 204 is answered before the body or its read error is looked at.
        if (response->status == 204) return std::optional<FoundUpdate>();
        if (response->body_error) return util::unexpected(*response->body_error);
        auto value = util::json::parse(response->body);
        if (!value) {
            return util::unexpected("the update feed did not answer with JSON: " + value.error());
        }
        auto read = read_feed(*value);
        if (!read) {
            remembered = "invalid release document: " + read.error();
            continue;
        }
        remembered.reset();
        doc = std::move(*read);
        body = std::move(response->body);
        break;
    }
    // Reached with a remembered failure only when no endpoint gave a valid document, since success
    // resets it and breaks.
    if (remembered) return util::unexpected(*remembered);
    if (!doc) return util::unexpected(std::string("no valid release document was received"));

    // The running version is read the same way as the feed's, so "v0.2.0" and "0.2.0" compare
    // alike.
    const auto current = parse_semver(strip_v(request.current_version));
    if (!current) {
        return util::unexpected("the program's version " + request.current_version +
                                " is not a semantic version");
    }
    // The feed's version is equal or older, so there is nothing to install.
    if (compare(doc->version, *current) <= 0) return std::optional<FoundUpdate>();

    auto chosen = pick_download(*doc, request.targets);
    if (!chosen) return util::unexpected(std::string("the update has no download for this computer"));

    FoundUpdate found;
    found.version = doc->version.text();
    found.current_version = request.current_version;
    found.notes = doc->notes;
    found.pub_date = doc->pub_date;
    found.target = std::move(chosen->target);
    found.download_url = std::move(chosen->url);
    found.signature = std::move(chosen->signature);
    // The body is kept exactly as received.
    found.document = std::move(body);
    found.read_timeout = request.read_timeout;
    found.installation = *request.installation;
    return std::optional<FoundUpdate>(std::move(found));
}

util::Expected<void, std::string> verify(const FoundUpdate& found, std::string_view bytes,
                                         std::string_view pubkey_base64) {
    return verify_update(pubkey_base64, found.signature, bytes, found.version);
}

util::Expected<std::string, std::string> download(const HttpGet& http, const FoundUpdate& found,
                                                  std::string_view pubkey_base64) {
    HttpRequest r;
    r.url = found.download_url;
    r.accept = kOctets;
    r.user_agent = user_agent(found.current_version);
    // With no download limit set, 0 is sent, which HttpRequest reads as no limit.
    r.timeout = found.download_timeout.value_or(std::chrono::seconds(0));
    r.read_timeout = found.read_timeout;
    r.max_body = kArchiveLimit;
    auto response = http(r);
    if (!response) return util::unexpected(response.error());
    // Unlike check(), there is only one URL, so any status outside 2xx ends the download.
    if (response->status < 200 || response->status > 299) {
        return util::unexpected("the download failed with HTTP status " +
                                std::to_string(response->status));
    }
    if (response->body_error) return util::unexpected(*response->body_error);
    if (auto ok = verify(found, response->body, pubkey_base64); !ok) {
        return util::unexpected(ok.error());
    }
    return std::move(response->body);
}

}  // namespace update
