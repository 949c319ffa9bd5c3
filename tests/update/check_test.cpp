// The exchange with the feed over a recorded HTTP function: which endpoint
// is asked, what each answer leads to, and the download's checks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "signer.h"
#include "support/temp_dir.h"
#include "update/check.h"

namespace update {
namespace {

using namespace std::chrono_literals;

// Answers by URL; a URL without an answer is a transport failure naming it.
struct FakeHttp {
    // Answers are keyed by exact URL. A stored unexpected value stands for a transport failure
    // with its own message, such as "timed out".
    std::map<std::string, util::Expected<HttpResponse, std::string>> answers;
    // Every request, in order, so tests can check both which endpoints were reached and the fields
    // of each request.
    std::vector<HttpRequest> asked;

    // The returned function captures this, so the FakeHttp must outlive every call made through
    // it.
    HttpGet get() {
        return [this](const HttpRequest& r) -> util::Expected<HttpResponse, std::string> {
            asked.push_back(r);
            auto it = answers.find(r.url);
            if (it == answers.end()) return util::unexpected("cannot connect to " + r.url);
            return it->second;
        };
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : asked) out.push_back(r.url);
        return out;
    }
};

// The third field is an error that came with the body, for example "connection reset". Here it is
// empty, meaning the whole body arrived.
HttpResponse ok(std::string body, long status = 200) { return {status, std::move(body), std::nullopt}; }

CheckRequest request(std::vector<std::string> endpoints) {
    CheckRequest r;
    r.endpoints = std::move(endpoints);
    r.current_version = "0.2.0";
    // Targets are listed in order of preference: the "-app" key wins when a document has both
    // keys.
    r.targets = {"linux-x86_64-app", "linux-x86_64"};
    r.installation = Installation{"/opt/t", "/opt/t/bin/tamberlyn-screenshot"};
    return r;
}

// The version carries a "v" prefix, which the found update drops to "0.3.0". Only the plain
// "linux-x86_64" key is present.
const std::string kValid030 =
    R"({"version":"v0.3.0","notes":"n","platforms":{"linux-x86_64":{"url":"https://dl/a.tar.gz","signature":"c2ln"}}})";

// The first endpoint answers with a valid newer release, so the second is never asked.
TEST(Check, AsksOneEndpointAfterTheOther) {
    FakeHttp http;
    http.answers.insert_or_assign("https://one/update", ok(kValid030));
    auto r = check(http.get(), request({"https://one/update", "https://two/latest.json"}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ(http.urls(), std::vector<std::string>{"https://one/update"});
    const FoundUpdate& f = **r;
    EXPECT_EQ(f.version, "0.3.0");
    EXPECT_EQ(f.current_version, "0.2.0");
    EXPECT_EQ(f.notes, "n");
    EXPECT_EQ(f.target, "linux-x86_64");
    EXPECT_EQ(f.download_url, "https://dl/a.tar.gz");
    EXPECT_EQ(f.signature, "c2ln");
    EXPECT_EQ(f.document, kValid030);
    // No download timeout is set when the document gives none. The 60 s read timeout is carried
    // over from the check.
    EXPECT_FALSE(f.download_timeout);
    EXPECT_EQ(f.read_timeout, 60s);
    EXPECT_EQ(f.installation.folder, "/opt/t");
    // The request the endpoint got.
    const HttpRequest& req = http.asked.front();
    EXPECT_EQ(req.accept, "application/json");
    EXPECT_EQ(req.user_agent, "tamberlyn-screenshot-updater/0.2.0");
    // A total timeout of 30 s, a 60 s gap between reads, and a body capped at 1 << 20 = 1048576
    // bytes.
    EXPECT_EQ(req.timeout, 30s);
    EXPECT_EQ(req.read_timeout, 60s);
    EXPECT_EQ(req.max_body, 1u << 20);
}

// From the cases: an unreachable endpoint, a non-2xx status, a document without a version and a
// pub_date without a time all let the next endpoint be asked. A 204, a valid document, a body that
// is not JSON, and a body cut off with an error all end the asking. When nothing valid arrives,
// the last failure is reported, but a status such as 404 leaves no message of its own: with two
// 404s the generic message is given.
TEST(Check, TheAnswersOfTwoEndpoints) {
    const std::string a = "https://one/update";
    const std::string b = "https://two/latest.json";
    using Answer = std::optional<util::Expected<HttpResponse, std::string>>;  // none: unreachable
    struct Case {
        const char* what;
        Answer first;
        Answer second;
        std::vector<std::string> asked;
        std::string outcome;  // "update 0.3.0", "none", or the error
    };
    const auto html = ok("<!doctype html><p>Not here</p>");
    const Case cases[] = {
        {"unreachable, then valid", std::nullopt, ok(kValid030), {a, b}, "update 0.3.0"},
        {"unreachable, then 404", std::nullopt, ok("", 404), {a, b}, "cannot connect to " + a},
        {"404, 404", ok("", 404), ok("", 404), {a, b}, "no valid release document was received"},
        {"204 ends the asking", ok("", 204), ok(kValid030), {a}, "none"},
        {"HTML ends the asking", html, ok(kValid030), {a},
         "the update feed did not answer with JSON: expected value at line 1 column 1"},
        {"no version, then valid", ok(R"({"url":"https://x/a","signature":"s"})"), ok(kValid030), {a, b},
         "update 0.3.0"},
        {"invalid, then unreachable", ok(R"({"version":"1"})"), std::nullopt, {a, b}, "cannot connect to " + b},
        {"unreachable, then invalid", std::nullopt, ok(R"({"version":"1"})"), {a, b},
         "invalid release document: \"version\" is not a semantic version"},
        {"pub_date without time, then valid",
         ok(R"({"version":"0.3.0","pub_date":"2024-05-01","url":"https://x/a","signature":"s"})"),
         ok(kValid030), {a, b}, "update 0.3.0"},
        {"body cut off", util::Expected<HttpResponse, std::string>(HttpResponse{200, "{", "connection reset"}),
         ok(kValid030), {a}, "connection reset"},
        {"other 2xx with a valid document", ok(kValid030, 203), ok(""), {a}, "update 0.3.0"},
        {"3xx goes on", ok("", 302), ok(kValid030), {a, b}, "update 0.3.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttp http;
        if (c.first) http.answers.insert_or_assign(a, *c.first);
        if (c.second) http.answers.insert_or_assign(b, *c.second);
        auto r = check(http.get(), request({a, b}));
        EXPECT_EQ(http.urls(), c.asked);
        // An error becomes its message. A found update becomes "update " plus its version, and no
        // update becomes "none".
        std::string outcome = !r ? r.error() : (*r ? "update " + (*r)->version : "none");
        EXPECT_EQ(outcome, c.outcome);
    }
}

// Semantic versions are compared with the running 0.2.0. A pre-release of 0.2.0 counts as older. A
// pre-release of 0.3.0 counts as newer. Build metadata makes "0.2.0+build.1" newer than 0.2.0.
TEST(Check, VersionsAgainstTheRunningOne) {
    struct Case {
        std::string version;
        std::string outcome;
    };
    const Case cases[] = {
        {"0.2.0", "none"},         {"0.1.9", "none"},
        {"0.2.0-rc.1", "none"},    {"v0.3.0", "update 0.3.0"},
        {"0.3.0-beta.1", "update 0.3.0-beta.1"},
        {"0.2.0+build.1", "update 0.2.0+build.1"},  // the build part as the last tie-break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        FakeHttp http;
        http.answers.insert_or_assign(
            "https://one", ok(R"({"version":")" + c.version + R"(","url":"https://x/a","signature":"s"})"));
        auto r = check(http.get(), request({"https://one"}));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r ? "update " + (*r)->version : "none", c.outcome);
    }
}

// The first target in preference order found under "platforms" gives the URL, and a top-level
// url/signature pair is then ignored. With no matching key the check fails, unless the version is
// not newer, in which case the answer is "none".
TEST(Check, TargetKeysAndTheTopLevelPair) {
    struct Case {
        std::string doc;
        std::string outcome;  // the URL taken, or the error
    };
    const Case cases[] = {
        {R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://x/mac","signature":"s"}}})",
         "the update has no download for this computer"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"}}})",
         "https://x/plain"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"},
             "linux-x86_64-app":{"url":"https://x/app","signature":"s"}}})",
         "https://x/app"},
        {R"({"version":"0.3.0","url":"https://x/top","signature":"s",
             "platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"}}})",
         "https://x/plain"},
        // Not newer: the target keys are not looked at.
        {R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x/mac","signature":"s"}}})",
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        FakeHttp http;
        http.answers.insert_or_assign("https://one", ok(c.doc));
        auto r = check(http.get(), request({"https://one"}));
        EXPECT_EQ(!r ? r.error() : (*r ? (*r)->download_url : "none"), c.outcome);
    }
}

// Both failures come before any request: with no endpoints, and with an installation that is an
// error, whose message is passed on unchanged.
TEST(Check, FailsBeforeAskingWithoutEndpointsOrInstallation) {
    FakeHttp http;
    auto none = check(http.get(), request({}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no update endpoints are configured");
    CheckRequest r = request({"https://one"});
    r.installation = util::unexpected(std::string("the program does not run from an installation folder of its own (/b/p)"));
    auto built = check(http.get(), r);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "the program does not run from an installation folder of its own (/b/p)");
    EXPECT_TRUE(http.asked.empty());
}

// The bytes are returned only after the signature made by the test key checks out against the
// given public key.
TEST(Download, ReturnsOnlyVerifiedBytes) {
    test_support::TempDir dir;
    update_test::Minisign key(dir / "key");
    const std::string archive = "archive bytes";
    FoundUpdate found;
    found.version = "0.3.0";
    found.current_version = "0.2.0";
    found.download_url = "https://dl/a.tar.gz";
    found.signature = key.signature(archive, "version:0.3.0");
    found.download_timeout = 3600s;

    FakeHttp http;
    http.answers.insert_or_assign(found.download_url, ok(archive));
    auto got = download(http.get(), found, key.pubkey());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, archive);
    const HttpRequest& req = http.asked.front();
    EXPECT_EQ(req.accept, "application/octet-stream");
    EXPECT_EQ(req.user_agent, "tamberlyn-screenshot-updater/0.2.0");
    // The update's download timeout of 3600 s becomes the request timeout, with a 60 s read
    // timeout and a body cap of 512 << 20 = 536870912 bytes.
    EXPECT_EQ(req.timeout, 3600s);
    EXPECT_EQ(req.read_timeout, 60s);
    EXPECT_EQ(req.max_body, 512u << 20);

    struct Case {
        util::Expected<HttpResponse, std::string> answer;
        std::string error;
    };
    // Each case must fail: a non-2xx status, one extra byte that breaks the signature, a transport
    // failure, and a partial body that came with an error, whose message is reported as is.
    const Case cases[] = {
        {ok(archive, 404), "the download failed with HTTP status 404"},
        {ok(archive + "!"), "the signature does not match the archive"},
        {util::Expected<HttpResponse, std::string>(util::unexpected(std::string("timed out"))), "timed out"},
        {HttpResponse{200, archive.substr(0, 4), "Operation too slow"}, "Operation too slow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The same FakeHttp is reused: the answer for the URL is replaced, while asked keeps
        // growing.
        http.answers.insert_or_assign(found.download_url, c.answer);
        auto failed = download(http.get(), found, key.pubkey());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
    }
}

}  // namespace
}  // namespace update
