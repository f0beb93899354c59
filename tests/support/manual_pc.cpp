/*
 * Answers questions about the recorded port accesses by port and direction, and makes a test's
 * machine the current one for as long as its ManualPc lives. The earlier machine is put back at
 * the end, so nested PCs must end in reverse order.
 */
#include "support/manual_pc.h"
#include "support/scripted_console.h"

#include <algorithm>

namespace testpc {

std::vector<std::uint8_t> AccessLog::writesTo(std::uint16_t port) const {
  std::vector<std::uint8_t> bytes;
  for (const auto& a : accesses_) {
    if (a.kind == machine::PortAccess::Kind::kWrite && a.port == port) bytes.push_back(a.value);
  }
  return bytes;
}

std::size_t AccessLog::readsFrom(std::uint16_t port) const {
  return static_cast<std::size_t>(std::count_if(accesses_.begin(), accesses_.end(), [&](auto& a) {
    return a.kind == machine::PortAccess::Kind::kRead && a.port == port;
  }));
}

std::size_t AccessLog::writesCount(std::uint16_t port) const { return writesTo(port).size(); }

ManualPc::ManualPc()
    : ManualPc(std::make_unique<machine::Machine>(std::make_unique<testpc::ScriptedConsole>())) {}

// console_ is initialised before machine_, while the parameter still owns the machine.
ManualPc::ManualPc(std::unique_ptr<machine::Machine> machine)
    : previous_(machine::Machine::current()),
      console_(&dynamic_cast<testpc::ScriptedConsole&>(machine->console())),
      machine_(std::move(machine)) {
  machine_->bus().setObserver(&log_);
  machine::Machine::makeCurrent(machine_.get());
}

ManualPc::~ManualPc() {
  // log_ is destroyed before machine_, so it must stop observing first.
  machine_->bus().setObserver(nullptr);
  machine::Machine::makeCurrent(previous_);
}

}  // namespace testpc
