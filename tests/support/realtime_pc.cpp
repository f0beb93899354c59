/*
 * Builds a machine, hands it to a real-time host that drives it, and on destruction ends both
 * before the earlier machine becomes current again.
 */
#include "machine/pc.h"
#include "support/realtime_pc.h"
#include "support/scripted_console.h"

namespace testpc {

RealTimePc::RealTimePc(std::unique_ptr<machine::Console> console, std::uint64_t sliceNs)
    : RealTimePc(Built{std::make_unique<machine::Machine>(
                     console ? std::move(console) : std::make_unique<testpc::ScriptedConsole>())},
                 sliceNs) {}

RealTimePc::RealTimePc(Built built, std::uint64_t sliceNs)
    : previous_(machine::Machine::current()), machine_(std::move(built.machine)) {
  host_ = std::make_unique<machine::RealTimeHost>(machine::RealTimeHost::Config{sliceNs});
  host_->begin(*machine_);
}

// The host stops its tick source before the machine stops being the current one.
RealTimePc::~RealTimePc() {
  host_.reset();
  machine_.reset();
  machine::Machine::makeCurrent(previous_);
}

// The deadline is tested only between waits, so the halt can overrun by one wait; a zero or
// negative span returns without waiting.
void RealTimePc::haltFor(std::chrono::steady_clock::duration span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) pc::waitForInterrupt();
}

}  // namespace testpc
