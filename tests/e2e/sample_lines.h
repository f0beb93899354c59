// What the sample lines of a run may be said to show, whatever the load. The
// program shows the newest sample when its foreground gets round to it; on a
// loaded host the glove's reads in the timer may run ahead of it, so a line can
// be missing between two. (On demand, a packet whose read a late tick spoiled
// comes again, so a looped motion's line may also come twice.)
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Every line of shown is one of lines and later in lines than the one before it.
void expectInOrderWithin(const std::vector<std::string>& shown,
                         const std::vector<std::string>& lines);

// A looped motion of all-different lines: every line of shown is one of loop, and
// each line of loop is shown.
void expectLoopShown(const std::vector<std::string>& shown, const std::vector<std::string>& loop);

// The sample line the program prints for each packet of a recording (GLOVE_RECORD),
// in the order read.
std::vector<std::string> recordedSampleLines(const std::string& recording);

}  // namespace e2e
