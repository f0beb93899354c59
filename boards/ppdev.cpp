// The glove PC, assembled in one place: what is plugged in where.
#include "boards/ppdev.h"

#include "machine/realtime_host.h"

#include <utility>

namespace boards {

PpdevPc assemblePpdev(std::vector<std::unique_ptr<devices::PpdevPort>> ports,
                      PpdevOptions options) {
  std::unique_ptr<machine::Console> console = std::move(options.console);
  if (!console) console = std::make_unique<machine::TerminalConsole>();
  PpdevPc pc;
  pc.machine = std::make_unique<machine::Machine>(std::move(console));

  // Each real port at the address its set-up gave it; the rest is the empty bus.
  // Every way out gives the port back at once, so that the next program can
  // claim it the moment this one has gone.
  for (auto& owned : ports) {
    devices::PpdevPort& port = pc.machine->own(std::move(owned));
    port.attachTo(pc.machine->bus());
    pc.ports.push_back(&port);
    pc.hooks.push_back([&port](machine::Moment moment) {
      if (moment == machine::Moment::kExit) port.release();
    });
  }
  return pc;
}

std::unique_ptr<machine::Host> makePpdevHost(PpdevPc& pc, machine::ConsoleOutput* output) {
  auto host = std::make_unique<machine::RealTimeHost>(machine::RealTimeHost::Config{0, output, true});
  for (devices::PpdevPort* port : pc.ports) {
    host->atSignalEnd([](void* p) noexcept { static_cast<devices::PpdevPort*>(p)->release(); },
                      port);
  }
  return host;
}

}  // namespace boards
