// How much memory one answer of the update server takes when the server
// never stops sending: a GET of the loopback HTTPS server's endless route,
// as the update check makes it (30 s for the whole request, 60 s without
// data), with the body limit given in MiB (the feed's is 1, the archive's
// 512; a large value shows the answer without a limit).
//
//   update_answer_bench [limit MiB] [whole-request seconds]
//
// Prints the time taken, the outcome, the bytes kept and the growth of the
// process's peak resident memory over the request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "feed_server.h"
#include "support/resident_memory.h"
#include "support/temp_dir.h"
#include "update/check.h"
#include "update/linux/http.h"

int main(int argc, char** argv) {
    const std::uint64_t limit_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    const long seconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30;
    test_support::TempDir dir;
    update_test::make_test_ca(dir / "ca");
    update_test::FeedServer server(dir / "server", dir / "ca", 1);
    server.routes({{"/endless", {{"endless", seconds + 30}}}});

    update::HttpRequest r;
    r.url = server.url(0, "/endless");
    r.accept = "application/json";
    r.user_agent = update::user_agent("0.2.0");
    r.timeout = std::chrono::seconds(seconds);
    r.max_body = limit_mib << 20;
    test_support::reset_resident_peak();
    const std::uint64_t before = test_support::resident_bytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto got = update::sys::curl_get({(dir / "ca" / "ca.pem").string()})(r);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak_mib = static_cast<double>(test_support::resident_bytes("VmHWM:") - before) / (1 << 20);
    const std::string outcome = !got ? got.error() : got->body_error ? *got->body_error : "complete";
    std::printf("limit %llu MiB: %.2f s, %s, %zu bytes kept, peak resident memory +%.1f MiB\n",
                static_cast<unsigned long long>(limit_mib), took, outcome.c_str(), got ? got->body.size() : 0,
                peak_mib);
    return 0;
}
