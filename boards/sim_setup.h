// The set-up of glove-sim's virtual PC, read from environment variables before
// the program starts. The variables, their defaults and their meanings are listed
// once, in the table kSimVariables (boards/sim_setup.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "boards/realtime.h"
#include "boards/setup_values.h"
#include "boards/watch.h"
#include "devices/motion.h"
#include "devices/virtual_glove.h"

namespace boards {

inline constexpr const char* kPortVariable = "GLOVE_SIM_PORT";
inline constexpr const char* kMotionVariable = "GLOVE_SIM_MOTION";
inline constexpr const char* kRateVariable = "GLOVE_SIM_RATE";
inline constexpr const char* kUnplugVariable = "GLOVE_SIM_UNPLUG";
inline constexpr const char* kLoopVariable = "GLOVE_SIM_LOOP";
inline constexpr const char* kTimingVariable = "GLOVE_SIM_TIMING";
inline constexpr const char* kHostVariable = "GLOVE_SIM_HOST";
inline constexpr const char* kKeysVariable = "GLOVE_SIM_KEYS";

// The virtual PC always has parallel ports here.
inline constexpr std::array<std::uint16_t, 3> kStandardPorts{0x378, 0x278, 0x3BC};
inline constexpr std::uint16_t kNoGlove = 0;

// The fastest rate the set-up takes: a packet every 100 us, more than any reader
// of a parallel port takes in.
inline constexpr std::uint32_t kMaxRate = 10000;
inline constexpr std::int64_t kMaxUnplugSeconds = 1'000'000;

// A glove that keeps time needs about a third of the program's default waits
// (D2BITS 15, D2BYTES 100, D2SLOW 1000 delay units) read as microseconds: 5, 30
// and 300. The delay loop's speed varies two to three times between moments on a
// busy machine (a core's clock, a busy sibling hardware thread), so a calibration
// of one unit a microsecond keeps passing when the loop runs faster than when it
// was measured; one at half the minimums fails.
inline constexpr devices::VirtualGlove::Timing kStrictMinimums{5'000, 30'000, 300'000};
inline constexpr std::uint64_t kMaxStrictMicroseconds = 1'000'000;

// How time passes for the virtual PC (GLOVE_SIM_HOST), and the keys scripted
// in its time (GLOVE_SIM_KEYS).
struct HostConfig {
  enum class Kind : std::uint8_t { kRealTime, kSliced, kVirtual };
  static constexpr std::uint64_t kDefaultSliceNs = 20'000'000;
  static constexpr std::uint64_t kMaxSliceMs = 50;
  static constexpr std::size_t kMaxKeys = 1000;
  Kind kind = Kind::kSliced;
  bool given = false;
  std::uint64_t sliceNs = kDefaultSliceNs;
  bool fast = false;                  // virtual: unpaced
  std::vector<std::int64_t> keyTimes;  // nanoseconds of virtual time, in order
  bool keysGiven = false;
};

struct SimConfig {
  std::uint16_t glovePort = kStandardPorts[0];               // kNoGlove: nothing plugged in
  std::string motionFile;                                    // empty: the built-in demo
  devices::Motion motion;                                    // the packets played
  devices::MotionTimes motionTimes;                          // a timed file's times, else empty
  std::uint32_t rate = devices::MotionPlayer::kDefaultRate;  // kOnDemand: on demand
  bool rateGiven = false;                                    // GLOVE_SIM_RATE was set
  bool loop = false;                                         // a timed motion plays in a loop
  bool strictTiming = false;                                 // the glove keeps time
  devices::VirtualGlove::Timing timing = kStrictMinimums;    // its minimums when it does
  bool unplug = false;
  std::int64_t unplugAt = 0;  // nanoseconds after start
  std::int64_t replugAt = 0;
  WatchConfig watch;        // GLOVE_TRACE, GLOVE_RECORD
  RealtimeConfig realtime;  // GLOVE_REALTIME
  HostConfig host;          // GLOVE_SIM_HOST, GLOVE_SIM_KEYS
};

struct SimSetup {
  SimConfig config;
  // One line per bad variable, naming it, its value and what is wrong.
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

// Reads every variable (and the motion file) and reports every bad one.
SimSetup readSimSetup(const Getenv& getenv);

// What --help says of every variable, from the one table.
std::string simVariablesHelp();
// The table's words for each variable, in its order.
std::vector<VariableText> simVariables();

// The data-register addresses of the PC's parallel ports: the standard three,
// then the glove's own when it is elsewhere.
std::vector<std::uint16_t> simPortBases(const SimConfig& config);

// "3 s", "2.5 s": a time of the unplug schedule.
std::string secondsText(std::int64_t ns);

// When the glove is on a port other than the standard three, and the program,
// which looks there only if HexAlternatePort names it, would not find it: one
// line saying which value to set. Empty otherwise. setting is what glove.ini
// has (nothing: the file or the key is missing, so the program uses 0x3BC).
std::string alternatePortNote(const SimConfig& config, const std::optional<std::string>& setting);

// One line saying what the PC is: "virtual PC; parallel ports at ...; ...",
// and how its time passes.
std::string describeSim(const SimConfig& config);

}  // namespace boards
