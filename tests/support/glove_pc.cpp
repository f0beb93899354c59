/*
 * Assembles a simulated PC and hands its machine to the PC class built on top, keeping plain
 * pointers to the parts. The accessors go through one check that ends the process when a part is
 * absent, so the references they return are never null.
 */
#include "support/glove_pc.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/scripted_console.h"

namespace testpc {

namespace {

template <typename Part>
Part& need(Part* part, const char* what) {
  if (!part) {
    std::fprintf(stderr, "GlovePc: this PC has no %s\n", what);
    std::abort();
  }
  return *part;
}

}  // namespace

SimParts::SimParts(GloveSetup setup) : config_(std::move(setup.config)) {
  boards::SimOptions options;
  options.console = std::make_unique<ScriptedConsole>();
  options.clock = setup.clock;
  options.notes = &notes_;
  if (!setup.playsMotion) {
    auto packets = std::make_unique<ScriptedPacketSource>();
    // Taken before the move below empties packets; afterwards this pointer is the only way to
    // queue packets.
    packets_ = packets.get();
    options.packets = std::move(packets);
  }
  sim_ = boards::assembleSim(config_, std::move(options));
  // Without this, packets() would pass the check with a pointer to a source that is gone.
  if (!sim_.glove) packets_ = nullptr;  // nothing took them
}

devices::ParallelPort& SimParts::port() {
  return need(sim_.glovePort, "glove");
}

devices::ParallelPort& SimParts::port(std::uint16_t base) {
  for (devices::ParallelPort* port : sim_.ports) {
    if (port->base() == base) return *port;
  }
  // nullptr gives the template nothing to deduce Part from, hence the explicit type; the call
  // aborts and never returns.
  return need<devices::ParallelPort>(nullptr, "port at that address");
}

devices::VirtualGlove& SimParts::glove() {
  return need(sim_.glove, "glove");
}

devices::MotionPlayer& SimParts::player() {
  return need(sim_.player, "motion player");
}

ScriptedPacketSource& SimParts::packets() {
  return need(packets_, "scripted packets");
}

void SimParts::at(machine::Moment moment) {
  for (const machine::Hook& hook : sim_.hooks) hook(moment);
}

void SimParts::replug() {
  // Plugging the glove in directly would bypass its unplug schedule.
  devices::ParallelPeripheral& plug =
      sim_.unplug ? static_cast<devices::ParallelPeripheral&>(*sim_.unplug) : glove();
  port().unplug();
  port().plug(plug);
}

GlovePc::GlovePc(GloveSetup setup) : SimParts(std::move(setup)), ManualPc(takeMachine()) {}

RealTimeGlovePc::RealTimeGlovePc(GloveSetup setup)
    : SimParts(std::move(setup)), RealTimePc(Built{takeMachine()}) {}

}  // namespace testpc
