// What the sample lines of a run on real time may be said to show, whatever the
// load. The program shows the newest sample when its foreground gets round to it;
// on a loaded host, or in a slice whose ticks run back to back, the glove's reads
// in the timer may run ahead of it, so a line can be missing between two. (The
// virtual host's runs are compared whole instead: program_output.h.)
#pragma once

#include <string>
#include <vector>

namespace e2e {

// A looped motion of all-different lines: every line of shown is one of loop,
// and each is further on in the loop than the one before it, by less than half
// the loop.
void expectForwardInLoop(const std::vector<std::string>& shown,
                         const std::vector<std::string>& loop);

// A looped motion of all-different lines: every line of shown is one of loop, and
// each line of loop is shown.
void expectLoopShown(const std::vector<std::string>& shown, const std::vector<std::string>& loop);

}  // namespace e2e
