// A held key repeats: X sends press after press (GDK asks the server for
// "detectable" repeats, so no release comes between them) and one release at
// the end. A hotkey is pressed once however long it is held; this tells a
// key's first press from its repeats by the key's state alone, never by the
// time between presses: a stalled server may send the first repeat of a held
// key seconds after the press.
#pragma once

#include <functional>
#include <set>

namespace shell {

class KeyRepeats {
public:
    // A press of `keycode` reached the program. It repeats when the key is
    // held: pressed before and not released since.
    bool repeated(unsigned keycode);
    // A release of `keycode` reached the program.
    void released(unsigned keycode);
    // Whether a key is taken for held; while one is, the program asks the
    // server now and then (check).
    bool holding() const { return !held_.empty(); }
    // What the server says of the held keys: `down` whether a key is down
    // now, `queued` whether a press or release of it has reached the program
    // but was not read yet. A held key that is up with nothing of it queued
    // was released where the program did not see it (another window had the
    // keyboard then): its next press is a press again.
    void check(const std::function<bool(unsigned)>& down,
               const std::function<bool(unsigned)>& queued);

private:
    std::set<unsigned> held_;  // keycodes
};

}  // namespace shell
