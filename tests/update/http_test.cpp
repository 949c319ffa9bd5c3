// The feed exchange over real HTTPS: a loopback server with two endpoints
// and a certificate authority made at test time, libcurl as the program
// uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "feed_server.h"
#include "signer.h"
#include "support/resident_memory.h"
#include "support/temp_dir.h"
#include "update/check.h"
#include "update/linux/http.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::reset_resident_peak;
using test_support::resident_bytes;
using update_test::ClosedPort;
using update_test::FeedServer;

// Fixture whose certificate authority is made once for the whole suite, while each test gets its
// own folder and a FeedServer serving from it. The declaration order matters: dir comes before
// server, so dir.path() already exists when server is built. SetUpTestSuite must have set ca_
// before any fixture is constructed, because server's initializer calls ca().
class Https : public ::testing::Test {
protected:
    // Runs once before the first Https test. make_test_ca writes the authority into the shared
    // folder, including the ca.pem that http() hands to curl_get.
    static void SetUpTestSuite() {
        ca_ = new test_support::TempDir();
        update_test::make_test_ca(ca_->path());
    }
    // Runs once after the last Https test. The pointer goes back to null so a stale folder object
    // can't be reached through ca().
    static void TearDownTestSuite() {
        delete ca_;
        ca_ = nullptr;
    }
    static std::filesystem::path ca() { return ca_->path(); }
    // Each call returns a getter whose certificate bundle is only the test authority's ca.pem.
    // That lets the loopback certificates verify, unlike the bare sys::curl_get() in the
    // certificate test.
    HttpGet http() const { return sys::curl_get({(ca() / "ca.pem").string()}); }

    // Every check in these tests runs as version 0.2.0, so a feed version must be greater to count
    // as an update. The targets are listed with the app-specific key first, and the "both target
    // keys" case expects that key's download to win.
    CheckRequest request(std::vector<std::string> endpoints) const {
        CheckRequest r;
        r.endpoints = std::move(endpoints);
        r.current_version = "0.2.0";
        r.targets = {"linux-x86_64-app", "linux-x86_64"};
        r.installation = Installation{"/opt/t", "/opt/t/bin/tamberlyn-screenshot"};
        return r;
    }

    static test_support::TempDir* ca_;
    test_support::TempDir dir;
    // Built from the per-test folder and the shared authority; it relies on dir and ca_ being
    // ready, as described for the class.
    FeedServer server{dir.path(), ca()};
};

// Null until SetUpTestSuite runs.
test_support::TempDir* Https::ca_ = nullptr;

// A minimal release document with version, url and signature. Keys in extra are merged with update
// and replace keys of the same name. For example, doc("0.3.0", {{"pub_date", "2024-05-01"}}) keeps
// the three base keys and adds pub_date.
json doc(const std::string& version, const json& extra = json::object()) {
    json d = {{"version", version}, {"url", "https://127.0.0.1/a.tar.gz"}, {"signature", "c2ln"}};
    d.update(extra);
    return d;
}

// Route description for FeedServer. A string body is sent as it is and any other JSON is
// serialized, so route("", 404) sends an empty body while route(valid) sends valid.dump().
json route(const json& body, int status = 200, const std::string& type = "application/json") {
    return {{"status", status}, {"type", type}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
}

// Each case gets its own path prefix from n, for example /0/api/update and /0/latest.json for the
// first. The first endpoint is always on server port 0 and the second on port 1. Counting requests
// per port therefore shows which endpoints check asked, and in which cases it stopped after the
// first.
TEST_F(Https, TwoEndpointsAndEveryKindOfAnswer) {
    ClosedPort closed;
    const json valid = doc("v0.3.0", {{"pub_date", "2024-05-01T10:00:00Z"}});
    const json html = route("<!doctype html><title>Hi</title>", 200, "text/html");
    const json missing = route(json{{"url", "https://127.0.0.1/a"}, {"signature", "s"}});
    struct Case {
        const char* what;
        std::optional<json> first;  // none: unreachable
        std::optional<json> second;
        int asked_first;  // requests that reached the server's first endpoint
        int asked_second;
        std::string outcome;  // "update <version>", "none", or the start of the error
    };
    // Reading the table: a connection failure or a bad document on the first endpoint moves on to
    // the second. A 204, an HTML answer, an oversized answer or an answer that is not newer ends
    // the check at the first endpoint. When both fail, the error expected after the unreachable
    // first endpoint is its connect failure, not the second's 404.
    const Case cases[] = {
        {"unreachable, then valid", std::nullopt, route(valid), 0, 1, "update 0.3.0"},
        {"unreachable, then 404", std::nullopt, route("", 404), 0, 1, "Failed to connect to 127.0.0.1 port"},
        {"404, 404", route("", 404), route("", 404), 1, 1, "no valid release document was received"},
        {"204 first", route("", 204), route(valid), 1, 0, "none"},
        {"HTML first", html, route(valid), 1, 0, "the update feed did not answer with JSON"},
        {"an answer that never ends first", json{{"endless", 60}}, route(valid), 1, 0,
         "the answer is larger than 1 MiB"},
        {"no version, then valid", missing, route(valid), 1, 1, "update 0.3.0"},
        {"pub_date not RFC 3339, then valid", route(doc("0.3.0", {{"pub_date", "2024-05-01"}})),
         route(doc("0.3.1")), 1, 1, "update 0.3.1"},
        {"same version", route(doc("0.2.0")), route(valid), 1, 0, "none"},
        {"pre-release of the next version", route(doc("0.3.0-beta.1")), std::nullopt, 1, 0, "update 0.3.0-beta.1"},
        {"pre-release of this version", route(doc("0.2.0-rc.1")), std::nullopt, 1, 0, "none"},
        {"only another computer's download",
         route(json{{"version", "0.3.0"}, {"platforms", {{"darwin-aarch64", {{"url", "https://x/a"}, {"signature", "s"}}}}}}),
         std::nullopt, 1, 0, "the update has no download for this computer"},
        {"both target keys",
         route(json{{"version", "0.3.0"}, {"url", "https://x/top"}, {"signature", "s"},
                    {"platforms", {{"linux-x86_64", {{"url", "https://x/plain"}, {"signature", "s"}}},
                                   {"linux-x86_64-app", {{"url", "https://x/app"}, {"signature", "s"}}}}}}),
         std::nullopt, 1, 0, "update 0.3.0 from https://x/app"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p1 = "/" + std::to_string(n) + "/api/update";
        const std::string p2 = "/" + std::to_string(n) + "/latest.json";
        ++n;
        json routes = json::object();
        if (c.first) routes[p1] = *c.first;
        if (c.second) routes[p2] = *c.second;
        // The routes set here replace the previous case's routes. clear_log makes requests() below
        // count only this case's requests.
        server.routes(routes);
        server.clear_log();
        // A side without a route points at a ClosedPort, so the connection is refused and never
        // reaches the server; that is why its expected count is 0.
        const std::string e1 = c.first ? server.url(0, p1) : closed.url(p1);
        const std::string e2 = c.second ? server.url(1, p2) : closed.url(p2);
        // The result has three shapes: an error; an empty optional, meaning no update; or the
        // found update.
        auto r = check(http(), request({e1, e2}));
        std::string outcome;
        if (!r) {
            outcome = r.error();
        } else if (!*r) {
            outcome = "none";
        } else {
            outcome = "update " + (*r)->version;
            if ((*r)->download_url == "https://x/app") outcome += " from https://x/app";
        }
        // A prefix match is used because errors carry detail after the expected start, such as the
        // port number in the connect failure.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
        int first = 0;
        int second = 0;
        for (const auto& req : server.requests()) {
            first += req.port == server.port(0);
            second += req.port == server.port(1);
        }
        EXPECT_EQ(first, c.asked_first);
        EXPECT_EQ(second, c.asked_second);
    }
}

// A full check followed by download, with the signature made by a real key. Both requests must
// carry their own Accept header and the same User-Agent.
TEST_F(Https, TheRequestsCarryTheirHeaders) {
    update_test::Minisign key(dir / "key");
    const std::string archive = "archive bytes";
    update_test::write_text(dir / "archive.tar.gz", archive);
    // The archive is served from the server's second port, and body_file makes the server send the
    // file's bytes.
    server.routes({{"/api/update", route(json{{"version", "0.3.0"},
                                              {"url", server.url(1, "/archive.tar.gz")},
                                              {"signature", key.signature(archive, "version:0.3.0")}})},
                   {"/archive.tar.gz", {{"type", "application/octet-stream"},
                                        {"body_file", (dir / "archive.tar.gz").string()}}}});
    auto found = check(http(), request({server.url(0, "/api/update")}));
    // On failure the message shows "none" when check found no update, and the error otherwise.
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    (*found)->download_timeout = 3600s;
    auto bytes = download(http(), **found, key.pubkey());
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, archive);
    // Exactly two requests are expected: the feed and then the archive. The User-Agent carries the
    // current version 0.2.0 from request(), not the found 0.3.0.
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].accept, "application/json");
    EXPECT_EQ(reqs[1].accept, "application/octet-stream");
    for (const auto& r : reqs) EXPECT_EQ(r.user_agent, "tamberlyn-screenshot-updater/0.2.0");

    // Only the archive route is replaced. The same found update is downloaded again and now meets
    // a 403, which must appear in the error.
    server.routes({{"/archive.tar.gz", route("", 403)}});
    auto refused = download(http(), **found, key.pubkey());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the download failed with HTTP status 403");
}

TEST_F(Https, TheServersCertificateAndNameAreChecked) {
    server.routes({{"/api/update", route(doc("0.3.0"))}});
    // The system's store does not know the test authority.
    auto unknown = check(sys::curl_get(), request({server.url(0, "/api/update")}));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("certificate"), std::string::npos) << unknown.error();

    // A certificate for another name.
    test_support::TempDir other_dir;
    FeedServer other(other_dir.path(), ca(), 1, "other");
    other.routes({{"/api/update", route(doc("0.3.0"))}});
    auto wrong_name = check(http(), request({other.url(0, "/api/update")}));
    ASSERT_FALSE(wrong_name);
    EXPECT_NE(wrong_name.error().find("127.0.0.1"), std::string::npos) << wrong_name.error();
    EXPECT_TRUE(other.requests().empty());

    // Plain HTTP is not spoken at all.
    auto plain = check(http(), request({"http://127.0.0.1:" + std::to_string(server.port(0)) + "/api/update"}));
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("http"), std::string::npos) << plain.error();
}

TEST_F(Https, TheTimeLimitsEndAStalledAnswer) {
    // The answer stops after its first byte for far longer than either limit.
    server.routes({{"/slow", {{"body", doc("0.3.0").dump()}, {"stall", 60}}}});
    struct Case {
        std::chrono::seconds whole;
        std::chrono::seconds read;
    };
    // Two cases, each with only one short limit: whole time 1s with read 60s, then read 1s with
    // whole 60s. Either limit alone must end the 60-second stall.
    for (const Case c : {Case{1s, 60s}, Case{60s, 1s}}) {
        SCOPED_TRACE(c.whole.count());
        HttpRequest r;
        r.url = server.url(0, "/slow");
        r.accept = "application/json";
        r.timeout = c.whole;
        r.read_timeout = c.read;
        const auto start = std::chrono::steady_clock::now();
        // Calls the getter directly, without check, so the answer's status and body_error can be
        // inspected.
        auto got = http()(r);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200);
        // The headers and status 200 arrived, so the call itself succeeds. The broken body is
        // reported in body_error, not as a failed request.
        ASSERT_TRUE(got->body_error);
        // 30s is well below the 60s stall, so passing this proves a limit ended the request.
        EXPECT_LT(took, 30s);
    }
}

TEST_F(Https, AnswersLongerThanTheirLimitEndTheRequest) {
    update_test::Minisign key(dir / "key");
    // Blanks without end, announced or not; the feed's limit is 1 MiB, the
    // archive's 512 MiB.
    server.routes({{"/api/update", {{"endless", 60}}},
                   {"/archive.tar.gz", {{"endless", 60}, {"length", 600 << 20}, {"type", "application/octet-stream"}}}});
    // After the peak is reset, VmHWM must stay below the starting VmRSS plus 100 << 20 = 104857600
    // bytes. This shows that neither endless body was kept in memory past its limit.
    reset_resident_peak();
    const std::uint64_t before = resident_bytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto checked = check(http(), request({server.url(0, "/api/update")}));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the answer is larger than 1 MiB");
    EXPECT_LT(resident_bytes("VmHWM:"), before + (100u << 20));

    // Built by hand because the feed route is endless and check can't produce a FoundUpdate here.
    FoundUpdate found;
    found.version = "0.3.0";
    found.current_version = "0.2.0";
    found.download_url = server.url(1, "/archive.tar.gz");
    // The signature is over "x", not over the served bytes. The expected error shows that the size
    // limit, not the signature, ends this download.
    found.signature = key.signature("x", "version:0.3.0");
    auto downloaded = download(http(), found, key.pubkey());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "the answer is larger than 512 MiB");
    EXPECT_LT(resident_bytes("VmHWM:"), before + (100u << 20));
    // Both endless bodies last 60s, so staying under 20s shows each request was cut off at its
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace update
