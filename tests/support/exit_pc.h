// The PC a test or benchmark program leaves with. The program's own exit
// handlers (the timer hook puts vector 8 back at exit) run after the last PC of a
// test or a run has gone; they reach this quiet one. A test program makes it
// current as its main returns, so that while the tests run a pc:: call outside a
// test's PC fails loudly; a benchmark, before its first PC.
#pragma once

namespace testpc {

// Makes a manual PC with a scripted console the current machine for the rest of
// the process; it is never destroyed.
void leaveWithExitPc();

}  // namespace testpc
