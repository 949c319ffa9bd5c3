/*
 * Performs one HTTPS GET with libcurl per call, collecting the body into the response through the
 * append callback. Body ties the callback to response.body and records why append stopped, so get
 * can report that text in place of libcurl's generic write error. A transfer that fails after a
 * status arrived still returns the response, with the failure in body_error. curl_get wraps get
 * with fixed options into an HttpGet.
 */
#include "update/linux/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

namespace update::sys {

namespace {

// Where the body goes: at most `limit` bytes; what stopped it otherwise.
struct Body {
    // Refers to response.body, which append fills directly.
    std::string& text;
    std::uint64_t limit;
    std::string stopped;
};

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * kKiB;
    // Picks the largest unit that divides the size exactly: 1048576 gives "1 MiB", 2048 gives "2
    // KiB", and 1536 gives "1536 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string too_large(std::uint64_t limit) { return "the answer is larger than " + size_text(limit); }

// A count short of what was handed in ends the transfer; nothing may be
// thrown through libcurl.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<Body*>(out);
    const std::size_t n = size * count;
    // text never grows past limit, so the subtraction cannot wrap. With a limit of 1024, 1000
    // bytes held and a 30-byte chunk, 30 > 24 stops the transfer.
    if (n > body->limit - body->text.size()) {
        body->stopped = too_large(body->limit);
        // Returning 0 makes libcurl end with CURLE_WRITE_ERROR, which get replaces with the
        // stopped text.
        return 0;
    }
    try {
        body->text.append(data, n);
    } catch (const std::bad_alloc&) {
        body->stopped = "out of memory for the answer";
        return 0;
    }
    return n;
}

std::string describe(CURLcode rc, const char* detail) {
    // libcurl's error buffer is more specific when it is filled; an empty one falls back to the
    // code's generic text.
    return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(rc));
}

util::Expected<HttpResponse, std::string> get(const HttpRequest& r, const HttpOptions& options) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    // Global initialization runs once per process, even with concurrent calls. Its result is kept,
    // so a failure repeats on every later call.
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) return util::unexpected("libcurl: " + std::string(curl_easy_strerror(init)));

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return util::unexpected(std::string("libcurl: cannot make a request"));
    // curl_slist_append returns null when it cannot allocate, and headers checks for that below.
    curl_slist* list = curl_slist_append(nullptr, ("Accept: " + r.accept).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    if (!headers) return util::unexpected(std::string("libcurl: out of memory"));

    char error[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    Body body{response.body, r.max_body, {}};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A zero timeout sets no limit on the whole transfer.
    if (r.timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count() * 1000));
    }
    // Less than one byte a second over the whole read time-out: no data.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.read_timeout.count()));
    // A larger announced length ends the request before the body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    // The status stays 0 when no response status arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc != CURLE_OK) {
        std::string failure = describe(rc, error);
        if (rc == CURLE_FILESIZE_EXCEEDED) failure = too_large(r.max_body);
        if (rc == CURLE_WRITE_ERROR && !body.stopped.empty()) failure = body.stopped;
        // Without a status there is nothing to return. With one, the caller gets the status and
        // whatever body arrived, plus the failure text.
        if (response.status == 0) return util::unexpected(failure);
        response.body_error = failure;
    }
    return response;
}

}  // namespace

HttpGet curl_get(HttpOptions options) {
    return [options = std::move(options)](const HttpRequest& r) { return get(r, options); };
}

}  // namespace update::sys
