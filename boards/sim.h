// The glove-sim PC: the machine, virtual parallel ports at 0x378, 0x278 and
// 0x3BC (and one more where the glove is asked to be elsewhere), and the virtual
// glove with its motion and its unplug schedule on its port; and the host that
// runs it, chosen by GLOVE_SIM_HOST.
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
#include "machine/host.h"
#include "machine/machine.h"

namespace boards {

// The PC, a view of what is plugged in where, and the board's foreground work
// for the host that runs it. The machine owns every part.
struct SimPc {
  std::unique_ptr<machine::Machine> machine;
  std::vector<devices::ParallelPort*> ports;   // in the order of simPortBases
  devices::ParallelPort* glovePort = nullptr;  // null without a glove
  devices::MotionPlayer* player = nullptr;     // null without a glove, or with options.packets
  devices::VirtualGlove* glove = nullptr;      // null without a glove
  devices::UnplugSchedule* unplug = nullptr;   // null without GLOVE_SIM_UNPLUG
  devices::Clock* clock = nullptr;             // the time the devices see
  std::vector<machine::Hook> hooks;            // in order
};

struct SimOptions {
  std::unique_ptr<machine::Console> console;    // null: a TerminalConsole on standard input
  devices::Clock* clock = nullptr;              // the devices' time; null: ownedClock, or
  std::unique_ptr<devices::Clock> ownedClock;   // null too: CLOCK_MONOTONIC
  std::ostream* notes = nullptr;                // null: standard error
  // The glove's packets instead of the motion's (a test scripts them); the
  // machine owns it. Null: the motion, played as the set-up says.
  std::unique_ptr<devices::PacketSource> packets = nullptr;
};

// Builds the PC from a checked set-up. The clock's present time is the start that
// the rate and the unplug schedule count from. Its hooks: with GLOVE_SIM_UNPLUG
// a note when the glove has gone dead and when it has come back; a timed motion
// (a recording) plays from the program's first key read, its start key; a
// glove that keeps time reports what it missed.
SimPc assembleSim(const SimConfig& config, SimOptions options);

// The host GLOVE_SIM_HOST asks for, with the devices' clock and the console
// that go with it (the virtual host's time and scripted keys).
struct SimHost {
  std::unique_ptr<machine::Host> host;
  std::unique_ptr<devices::Clock> clock;       // null: the PC's own
  std::unique_ptr<machine::Console> console;   // null: standard input
};
SimHost makeSimHost(const HostConfig& config, machine::ConsoleOutput* output);

}  // namespace boards
