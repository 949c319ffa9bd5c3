#include "shell/key_repeats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Step {
    bool press;  // else a release
    unsigned keycode;
    std::uint32_t time;
    bool repeated;  // what a press should be taken for
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

constexpr std::uint32_t kWindow = 860;  // a 660 ms repeat delay and the slack

TEST(KeyRepeats, TellsFirstPressesFromRepeats) {
    const std::vector<Case> cases = {
        {"held: the server repeats after its delay, then every 40 ms",
         {{true, 10, 1000, false}, {true, 10, 1660, true}, {true, 10, 1700, true},
          {false, 10, 1710, false}, {true, 10, 3000, false}}},
        {"released and pressed again at once",
         {{true, 10, 1000, false}, {false, 10, 1010, false}, {true, 10, 1020, false}}},
        {"another key held meanwhile is its own",
         {{true, 10, 1000, false}, {true, 11, 1100, false}, {true, 10, 1660, true},
          {true, 11, 1760, true}}},
        {"a release that never came holds back a press only within the window",
         {{true, 10, 1000, false}, {true, 10, 1000 + kWindow, true},
          {true, 10, 1001 + 2 * kWindow, false}}},
        {"server time wraps",
         {{true, 10, 0xFFFFFF00u, false}, {true, 10, 0x00000200u, true}}},
    };
    for (const Case& c : cases) {
        shell::KeyRepeats keys;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (!s.press) {
                keys.released(s.keycode);
                continue;
            }
            EXPECT_EQ(keys.repeated(s.keycode, s.time, kWindow), s.repeated)
                << c.name << ", step " << i;
        }
    }
}

}  // namespace
