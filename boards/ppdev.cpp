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
  // Every way out gives the port back at once, so that the next program can
  // claim it the moment this one has gone.
  for (auto& owned : ports) {
    devices::PpdevPort& port = machine->own(std::move(owned));
    port.attachTo(machine->bus());
    machine->onExit([&port] { port.release(); });
    machine->atSignalEnd([](void* p) noexcept { static_cast<devices::PpdevPort*>(p)->release(); },
                         &port);
  }
  return machine;
}

}  // namespace boards
