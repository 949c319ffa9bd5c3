#include "shell/key_repeats.h"

#include <iterator>

namespace shell {

bool KeyRepeats::repeated(unsigned keycode) { return !held_.insert(keycode).second; }

void KeyRepeats::released(unsigned keycode) { held_.erase(keycode); }

void KeyRepeats::check(const std::function<bool(unsigned)>& down,
                       const std::function<bool(unsigned)>& queued) {
    for (auto it = held_.begin(); it != held_.end();) {
        // A queued repeat before a queued release is still a repeat: the
        // events settle it once they are read.
        const bool gone = !down(*it) && !queued(*it);
        it = gone ? held_.erase(it) : std::next(it);
    }
}

}  // namespace shell
