#include "machine/pc.h"
#include "support/realtime_pc.h"
#include "support/scripted_console.h"

namespace testpc {

RealTimePc::RealTimePc(std::unique_ptr<machine::Console> console)
    : previous_(machine::Machine::current()) {
  if (!console) console = std::make_unique<testpc::ScriptedConsole>();
  machine_ = std::make_unique<machine::Machine>(machine::TickMode::kRealTime, std::move(console));
  machine::Machine::makeCurrent(machine_.get());
}

// The machine stops its tick source before it stops being the current one.
RealTimePc::~RealTimePc() {
  machine_.reset();
  machine::Machine::makeCurrent(previous_);
}

void RealTimePc::haltFor(std::chrono::steady_clock::duration span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) pc::waitForInterrupt();
}

}  // namespace testpc
