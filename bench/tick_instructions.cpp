// Runs a number of sample ticks (the glove polled and a whole packet read, as in
// glove_bench's SampleTick) and nothing else, for an instruction count that does
// not depend on the load of the machine:
//
//   valgrind --tool=callgrind tick_instructions 1000   (and again with 3000)
//
// The difference of the two totals over 2000 is the instructions of one sample
// tick; the set-up, the same in both runs, cancels. bench/tick-instructions does it.
#include <cstdio>
#include <cstdlib>

#include "bench/rig.h"
#include "src/hardware.h"
#include "support/exit_pc.h"

int main(int argc, char** argv) {
  const long ticks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  if (argc > 2 || ticks < 0) {
    std::fprintf(stderr, "usage: tick_instructions [TICKS]\n");
    return 2;
  }
  testpc::leaveWithExitPc();  // the PC the timer hook's exit handler reaches, once the rig's has
                              // gone
  bench::Rig<gloveDriver> rig(1);
  rig.pc().ticks(static_cast<int>(ticks));
  return 0;
}
