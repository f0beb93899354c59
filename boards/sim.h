// The glove-sim PC: the machine, virtual parallel ports at 0x378, 0x278 and
// 0x3BC (and one more where the glove is asked to be elsewhere), and the virtual
// glove with its motion and its unplug schedule on its port.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "boards/sim_setup.h"
#include "devices/clock.h"
#include "devices/motion.h"
#include "devices/parallel_port.h"
#include "devices/unplug_schedule.h"
#include "devices/virtual_glove.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace boards {

// The PC, and a view of what is plugged in where. The machine owns every part.
struct SimPc {
  std::unique_ptr<machine::Machine> machine;
  std::vector<devices::ParallelPort*> ports;   // in the order of simPortBases
  devices::ParallelPort* glovePort = nullptr;  // null without a glove
  devices::MotionPlayer* player = nullptr;     // null without a glove
  devices::VirtualGlove* glove = nullptr;      // null without a glove
  devices::UnplugSchedule* unplug = nullptr;   // null without GLOVE_SIM_UNPLUG
};

struct SimOptions {
  machine::TickMode mode = machine::TickMode::kRealTime;
  std::unique_ptr<machine::Console> console;  // null: a TerminalConsole on standard input
  devices::Clock* clock = nullptr;            // null: CLOCK_MONOTONIC, owned by the machine
  std::ostream* notes = nullptr;              // null: standard error
};

// With GLOVE_SIM_UNPLUG, the board says on notes when the glove has gone dead and
// when it has come back: the cable counts on the interrupt path, and the
// program's key test, its regular look at the console from the foreground, is
// where the board reports what the counts say.
//
// A timed motion (a recording) plays from the program's first key read, its start
// key: the console the board hands the machine tells the player.
//
// Builds the PC from a checked set-up. The clock's present time is the start that
// the rate and the unplug schedule count from.
SimPc assembleSim(const SimConfig& config, SimOptions options);

}  // namespace boards
