// The virtual PC of glove-sim: its set-up from environment variables, and the
// machine assembled from that set-up.
//
//   GLOVE_SIM_PORT    data-register address of the port the glove is plugged into
//                     (0x378 by default, 0x278, 0x3BC or any other free address),
//                     or none
//   GLOVE_SIM_MOTION  a motion file (see motion.h); by default the built-in demo
//   GLOVE_SIM_RATE    packets per second the glove produces (kDefaultRate by
//                     default); 0 = on demand
//   GLOVE_SIM_UNPLUG  A:B, seconds after start: the glove is pulled out at A and
//                     put back at B
//
// A variable that is unset or empty takes its default. The PC always has virtual
// parallel ports at 0x378, 0x278 and 0x3BC; a glove elsewhere gets a port of its
// own there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/motion.h"
#include "devices/parallel_port.h"
#include "devices/setup_values.h"
#include "devices/unplug_schedule.h"
#include "devices/virtual_glove.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace devices {

inline constexpr const char* kPortVariable = "GLOVE_SIM_PORT";
inline constexpr const char* kMotionVariable = "GLOVE_SIM_MOTION";
inline constexpr const char* kRateVariable = "GLOVE_SIM_RATE";
inline constexpr const char* kUnplugVariable = "GLOVE_SIM_UNPLUG";

inline constexpr std::array<std::uint16_t, 3> kStandardPorts{0x378, 0x278, 0x3BC};
inline constexpr std::uint16_t kNoGlove = 0;

// Faster than the program samples at its default rhythm (about 14 samples/s), so
// every poll at that rhythm finds a fresh packet, as with a glove that reports
// continuously; slow enough that a program polling on every tick (about 1420/s)
// also meets "not ready" between packets, yet fewer than 101 times in a row.
inline constexpr std::uint32_t kDefaultRate = 50;
// A reader takes at most one packet per tick; beyond this a rate means nothing.
inline constexpr std::uint32_t kMaxRate = 10000;
inline constexpr std::int64_t kMaxUnplugSeconds = 1'000'000;

struct SimConfig {
  std::uint16_t glovePort = kStandardPorts[0];  // kNoGlove: nothing plugged in
  std::string motionFile;                       // empty: the built-in demo
  Motion motion;                                // the packets played
  std::uint32_t rate = kDefaultRate;            // MotionPlayer::kOnDemand: on demand
  bool unplug = false;
  std::int64_t unplugAt = 0;  // nanoseconds after start
  std::int64_t replugAt = 0;
};

struct SimSetup {
  SimConfig config;
  // One line per bad variable, naming it, its value and what is wrong.
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

// Reads all four variables (and the motion file) and reports every bad one.
SimSetup readSimSetup(const Getenv& getenv);

// One line saying what the PC is: "virtual PC; parallel ports at ...; ...".
std::string describeSim(const SimConfig& config);

// What the machine's bus does not own: the glove, its packet source, the unplug
// schedule, and the clock they read unless the assembly was given one.
struct SimDevices {
  MonotonicClock monotonicClock;
  std::unique_ptr<MotionPlayer> player;      // null without a glove
  std::unique_ptr<VirtualGlove> glove;       // null without a glove
  std::unique_ptr<UnplugSchedule> schedule;  // null without GLOVE_SIM_UNPLUG
  std::vector<ParallelPort*> ports;          // owned by the machine: 0x378, 0x278, 0x3BC, any other
  ParallelPort* glovePort = nullptr;
};

struct SimPc {
  // Declared first, so the machine (whose ports point into them) goes first.
  std::unique_ptr<SimDevices> devices;
  std::unique_ptr<machine::Machine> machine;
};

struct SimOptions {
  machine::TickMode mode = machine::TickMode::kRealTime;
  std::unique_ptr<machine::Console> console;  // null: a TerminalConsole on standard input
  Clock* clock = nullptr;                     // null: CLOCK_MONOTONIC
};

// Builds the PC: the machine, its three (or four) ports, and the glove with its
// motion and schedule on its port. The clock's present time is the start that the
// rate and the unplug schedule count from.
SimPc assembleSim(const SimConfig& config, SimOptions options);

}  // namespace devices
