// The PC a test program leaves with. The program's own exit handlers (the timer
// hook puts vector 8 back at exit) run after the last test's PC has gone; they
// reach this quiet one, made current as the test program's main returns. While
// the tests run there is none, so a pc:: call outside a test's PC fails loudly.
#pragma once

namespace testpc {

// Makes a manual PC with a scripted console the current machine for the rest of
// the process; it is never destroyed.
void leaveWithExitPc();

}  // namespace testpc
