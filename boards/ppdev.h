// The glove PC: the machine, and this Linux machine's real parallel ports on its
// bus, each a claimed ppdev device bridged to its I/O address.
#pragma once

#include <memory>
#include <vector>

#include "devices/ppdev_port.h"
#include "machine/console.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace boards {

struct PpdevOptions {
  std::unique_ptr<machine::Console> console;  // null: a TerminalConsole on standard input
};

// The machine with the claimed ports on its bus, which it owns from now on, and
// what the host must do with them: give each port back at the exit (a hook) and
// at an ending signal.
struct PpdevPc {
  std::unique_ptr<machine::Machine> machine;
  std::vector<devices::PpdevPort*> ports;
  std::vector<machine::Hook> hooks;
};
PpdevPc assemblePpdev(std::vector<std::unique_ptr<devices::PpdevPort>> ports,
                      PpdevOptions options);

// A real glove keeps real time: the host of glove is always the real-time one,
// which gives each port back at an ending signal.
std::unique_ptr<machine::Host> makePpdevHost(PpdevPc& pc, machine::ConsoleOutput* output);

}  // namespace boards
