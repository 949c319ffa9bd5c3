// Two processes finishing the same stage at once, as two copies of the
// program started together would in their start-up recoveries. Each draws
// its own footer, so their PNGs (and records) differ. Whatever the timing,
// the save folder ends with one whole pair whose record matches its PNG, or
// with nothing and the stage kept for the next start.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "files.h"
#include "util/json.h"
#include "writer/writer.h"

namespace {

using namespace writer_test;

// The record's png_sha256, or a note why there is none.
std::string png_digest_of(const std::string& json) {
    auto v = util::json::parse(json);
    if (!v) return "<unreadable record>";
    for (const auto& m : v->members)
        if (m.key == "png_sha256") return m.value.text;
    return "<no png_sha256>";
}

// Forks a process that waits for the go byte, finalizes the stage with its
// own PNG and exits.
pid_t finisher(int go, const fs::path& staging, const fs::path& save, const std::string& x,
               const std::string& png) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    char byte;
    if (::read(go, &byte, 1) != 1) ::_exit(2);
    auto rec = writer::finalize(staging, save, meta(x), record::Text{}, png);
    ::_exit(rec ? 0 : 1);
}

TEST(TwinFinish, LeavesOneWholePairOrTheStage) {
    TempDir staging, save;
    // Large enough that the two writes overlap; different lengths and bytes.
    const std::string pngs[2] = {png_bytes(200 * 1024, 'a'), png_bytes(260 * 1024, 'b')};
    // Twenty rounds on any machine, and more, up to 300, while 20 s last: a
    // slow machine tries fewer interleavings, never fails for being slow.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0, both_failed = 0;
    for (; rounds < 20 || (rounds < 300 && std::chrono::steady_clock::now() < until); ++rounds) {
        const std::string x = id(rounds);
        ASSERT_TRUE(writer::stage(staging.path(), meta(x), "staged"));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t a = finisher(go[0], staging.path(), save.path(), x, pngs[0]);
        const pid_t b = finisher(go[0], staging.path(), save.path(), x, pngs[1]);
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        ::close(go[0]);
        ::close(go[1]);
        int status_a = 0, status_b = 0;
        ::waitpid(a, &status_a, 0);
        ::waitpid(b, &status_b, 0);

        SCOPED_TRACE("round " + std::to_string(rounds));
        const bool staged = present(staging / (x + ".stage.json"));
        const auto left = names(save.path());
        if (staged) {
            // Neither finished: nothing of the capture is in the save folder.
            EXPECT_TRUE(left.empty()) << *left.begin();
            ++both_failed;
            writer::drop_stage(staging.path(), x);
        } else {
            ASSERT_EQ(left, (std::set<std::string>{x + ".json", x + ".png"}));
            const std::string png = get(save / (x + ".png"));
            EXPECT_TRUE(png == pngs[0] || png == pngs[1]) << "a PNG of " << png.size() << " bytes";
            ASSERT_EQ(png_digest_of(get(save / (x + ".json"))), record::sha256_hex(png));
            fs::remove(save / (x + ".png"));
            fs::remove(save / (x + ".json"));
        }
        // Exactly one of the two succeeds, or neither.
        const int succeeded = (WEXITSTATUS(status_a) == 0) + (WEXITSTATUS(status_b) == 0);
        EXPECT_EQ(succeeded, staged ? 0 : 1);
        if (HasFailure()) break;
    }
    std::printf("%d rounds, %d with the stage kept\n", rounds, both_failed);
}

}  // namespace
