// glove-sim's PC for one test or benchmark, assembled as glove-sim assembles it
// (boards::assembleSim): parallel ports at 0x378, 0x278 and 0x3BC (and the
// glove's own), the virtual glove on its port with its strict timing and its
// unplug schedule as the set-up asks, and the board's foreground hooks. Its
// packets are the ones the test scripts, or the set-up's motion. GlovePc ticks
// by hand (a ManualPc); RealTimeGlovePc runs on the real-time host (a RealTimePc).
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "boards/sim.h"
#include "boards/sim_setup.h"
#include "devices/clock.h"
#include "devices/motion.h"
#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "machine/host.h"
#include "support/manual_pc.h"
#include "support/realtime_pc.h"
#include "support/scripted_packet_source.h"

namespace testpc {

struct GloveSetup {
  // What glove-sim's set-up would have read: the glove's port (kNoGlove: none),
  // its motion and rate, strict timing, the unplug schedule.
  boards::SimConfig config;
  // The glove plays config's motion, as glove-sim does; otherwise it hands out
  // what the test queues in packets().
  bool playsMotion = false;
  devices::Clock* clock = nullptr;  // the devices' time; null: CLOCK_MONOTONIC
};

// What the assembly made besides the machine, which the PC below holds. A part the
// set-up has none of (a glove without one, a player with scripted packets) is a
// test's mistake: asking for it ends the process with a message.
class SimParts {
 public:
  SimParts(const SimParts&) = delete;
  SimParts& operator=(const SimParts&) = delete;

  const boards::SimConfig& config() const { return config_; }
  // All that was assembled (its machine is the PC's own: null here).
  const boards::SimPc& sim() const { return sim_; }

  devices::ParallelPort& port();  // the glove's
  devices::ParallelPort& port(std::uint16_t base);
  devices::VirtualGlove& glove();
  devices::MotionPlayer& player();
  ScriptedPacketSource& packets();
  devices::Clock& clock() { return *sim_.clock; }

  // The board's foreground work, run as a host runs it at a moment.
  const std::vector<machine::Hook>& hooks() const { return sim_.hooks; }
  void at(machine::Moment moment);
  // What the board said (its notes go here, not to standard error).
  std::ostringstream& notes() { return notes_; }

  // Pulls the glove's plug (the glove, or its cable with an unplug schedule) and
  // puts it back: it powers up again with the lines as they are.
  void replug();

 protected:
  explicit SimParts(GloveSetup setup);
  ~SimParts() = default;
  std::unique_ptr<machine::Machine> takeMachine() { return std::move(sim_.machine); }

 private:
  const boards::SimConfig config_;
  std::ostringstream notes_;
  ScriptedPacketSource* packets_ = nullptr;  // the machine owns it
  boards::SimPc sim_;
};

// SimParts come first: the assembly makes the machine the PC then takes over, and
// what the parts refer to outlasts it.
class GlovePc : public SimParts, public ManualPc {
 public:
  explicit GlovePc(GloveSetup setup = {});
};

class RealTimeGlovePc : public SimParts, public RealTimePc {
 public:
  explicit RealTimeGlovePc(GloveSetup setup = {});
};

}  // namespace testpc
