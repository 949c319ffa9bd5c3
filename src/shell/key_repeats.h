// A held key repeats: X sends press after press (GDK asks the server for
// "detectable" repeats, so no release comes between them) and one release at
// the end. A hotkey is pressed once however long it is held; this tells a
// key's first press from its repeats.
#pragma once

#include <cstdint>
#include <map>

namespace shell {

class KeyRepeats {
public:
    // A press of `keycode` at the server time `time` (ms, wrapping at 2^32).
    // It repeats when the key is held: pressed and not released since, the
    // last press or repeat at most `window` ms before. The window covers the
    // server's repeat delay, so that a release that never reached the program
    // holds back no press after it.
    bool repeated(unsigned keycode, std::uint32_t time, std::uint32_t window);
    void released(unsigned keycode);

private:
    std::map<unsigned, std::uint32_t> held_;  // keycode -> time of its last press
};

}  // namespace shell
