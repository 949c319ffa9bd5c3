#include "shell/key_repeats.h"

namespace shell {

bool KeyRepeats::repeated(unsigned keycode, std::uint32_t time, std::uint32_t window) {
    auto [it, first] = held_.try_emplace(keycode, time);
    if (first) return false;
    const std::uint32_t since = time - it->second;
    it->second = time;
    return since <= window;
}

void KeyRepeats::released(unsigned keycode) { held_.erase(keycode); }

}  // namespace shell
