// The glove PC: the machine, and this Linux machine's real parallel ports on its
// bus, each a claimed ppdev device bridged to its I/O address.
#pragma once

#include <memory>
#include <vector>

#include "devices/ppdev_port.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace boards {

struct PpdevOptions {
  machine::TickMode mode = machine::TickMode::kRealTime;
  std::unique_ptr<machine::Console> console;  // null: a TerminalConsole on standard input
};

// The machine with the claimed ports on its bus; it owns them from now on.
std::unique_ptr<machine::Machine> assemblePpdev(
    std::vector<std::unique_ptr<devices::PpdevPort>> ports, PpdevOptions options);

}  // namespace boards
