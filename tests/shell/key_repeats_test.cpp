/*
 * Checks shell::KeyRepeats, which decides whether a key press is a first press or a repeat, by
 * replaying short histories of presses, releases and server answers against a fresh instance for
 * each case. Each press step carries the answer `repeated()` should give, and each release goes to
 * `released()`. Each server step hands `check()` two lookups built from the step's sets: whether a
 * key is down, and whether it still has an event unread. The second test follows `holding()`
 * through one press, a server answer and the release.
 */
#include "shell/key_repeats.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// What reaches the program, in order: a press (and what it should be taken
// for), a release, or the server's answer on the keys it is asked about.
struct Step {
    // The kind decides which fields count: keycode for presses and releases, repeated for presses
    // only, down and queued for server answers only.
    enum Kind { Press, Release, Server } kind;
    unsigned keycode = 0;
    bool repeated = false;       // Press: a repeat
    std::set<unsigned> down;     // Server: the keys down now
    std::set<unsigned> queued;   // Server: keys with an event still unread
};

// For a press, `repeated` is the expected answer from `KeyRepeats::repeated`, not an input to it.
Step press(unsigned code, bool repeated) { return {Step::Press, code, repeated, {}, {}}; }
Step release(unsigned code) { return {Step::Release, code, false, {}, {}}; }
// queued defaults to empty, so `server({10})` means key 10 is down and nothing about it is still
// unread.
Step server(std::set<unsigned> down, std::set<unsigned> queued = {}) {
    return {Step::Server, 0, false, std::move(down), std::move(queued)};
}

struct Case {
    // Printed with the step index on a failed expectation, so a failure names both its case and
    // its step.
    const char* name;
    std::vector<Step> steps;
};

TEST(KeyRepeats, TellsFirstPressesFromRepeats) {
    // Traced: in the fifth case the server says 10 is up with nothing queued, so the next press is
    // a first one. In the sixth, 10 is up but an event of its own is still unread, so the press
    // that follows is still a repeat. In the seventh, only 11 is down, so 10 is freed and 11 stays
    // held.
    const std::vector<Case> cases = {
        {"held: the server repeats, then the key is released and pressed again",
         {press(10, false), press(10, true), press(10, true), release(10), press(10, false)}},
        {"a first repeat 1600 ms after the press, the server asked meanwhile, is a repeat",
         {press(10, false), server({10}), server({10}), server({10}), press(10, true)}},
        {"released and pressed again at once", {press(10, false), release(10), press(10, false)}},
        {"another key held meanwhile is its own",
         {press(10, false), press(11, false), press(10, true), press(11, true), release(10),
          press(10, false), press(11, true)}},
        {"a release that went to another window: the server says the key is up",
         {press(10, false), server({}), press(10, false)}},
        {"up on the server with a repeat and its release still unread",
         {press(10, false), server({}, {10}), press(10, true), release(10), press(10, false)}},
        {"the server's answer frees only the keys that are up",
         {press(10, false), press(11, false), server({11}), press(10, false), press(11, true)}},
    };
    for (const Case& c : cases) {
        // A new instance per case, so a key held in one case cannot turn a later case's first
        // press into a repeat.
        shell::KeyRepeats keys;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.kind) {
            case Step::Press:
                // Each press goes through `repeated()`, whose answer is checked here and which
                // also records the key, so later steps see it.
                EXPECT_EQ(keys.repeated(s.keycode), s.repeated) << c.name << ", step " << i;
                break;
            case Step::Release:
                keys.released(s.keycode);
                break;
            case Step::Server:
                // The server's answer is given as two lookups into this step's sets rather than as
                // the sets themselves.
                keys.check([&](unsigned code) { return s.down.count(code) > 0; },
                           [&](unsigned code) { return s.queued.count(code) > 0; });
                break;
            }
        }
    }
}

TEST(KeyRepeats, HoldsOnlyWhileAKeyIsTakenForHeld) {
    shell::KeyRepeats keys;
    EXPECT_FALSE(keys.holding());
    (void)keys.repeated(10);
    EXPECT_TRUE(keys.holding());
    // Every key reported down and none queued, so the server confirms that key 10 is still held.
    keys.check([](unsigned) { return true; }, [](unsigned) { return false; });
    EXPECT_TRUE(keys.holding()) << "still down";
    keys.released(10);
    EXPECT_FALSE(keys.holding()) << "nothing left to ask the server about";
}

}  // namespace
