// The glove PC, assembled in one place: what is plugged in where.
#include "boards/ppdev.h"

#include <utility>

namespace boards {

std::unique_ptr<machine::Machine> assemblePpdev(
    std::vector<std::unique_ptr<devices::PpdevPort>> ports, PpdevOptions options) {
  std::unique_ptr<machine::Console> console = std::move(options.console);
  if (!console) console = std::make_unique<machine::TerminalConsole>();
  auto machine = std::make_unique<machine::Machine>(options.mode, std::move(console));

  // Each real port at the address its set-up gave it; the rest is the empty bus.
  for (auto& port : ports) machine->own(std::move(port)).attachTo(machine->bus());
  return machine;
}

}  // namespace boards
