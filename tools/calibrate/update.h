// The calibration written into glove.ini through the program's own store: the
// .N and .D of the three waits, every other setting and comment left to the store
// to keep, and the unit counts the program will use read back from the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/calibrate/ratio.h"

namespace calibrate {

// The program's three waits, shortest first, with their default unit counts.
struct Wait {
  const char* name;  // the unit count's key; ".N" and ".D" follow it
  std::uint16_t defaultUnits;
};
inline constexpr std::array<Wait, 3> kWaits{{{"D2BITS", 15}, {"D2BYTES", 100}, {"D2SLOW", 1000}}};

struct Setting {
  std::string key;                 // "D2BITS.N"
  std::string value;               // what the calibration gives it
  std::optional<std::string> was;  // its text before, if it had one
  bool changes() const { return was != value; }
};

struct UnitCount {
  const char* wait;
  std::uint16_t units;  // as the program takes it: the 16-bit value, unsigned
  bool fromFile;        // false: glove.ini has none, so the default applies
};

enum class Outcome {
  kWritten,    // the file had other values and now holds the calibration
  kCreated,    // there was no file; it now holds the calibration alone
  kUnchanged,  // the file already held exactly this calibration
  kDryRun,     // nothing written, as asked
  kRefused,    // nothing written: problem says why
};

struct Update {
  Outcome outcome = Outcome::kRefused;
  bool existed = false;
  std::vector<Setting> settings;  // the six: D2BITS.N, D2BITS.D, D2BYTES.N, ...
  std::vector<UnitCount> units;   // D2BITS, D2BYTES, D2SLOW
  std::string problem;            // for kRefused: what is wrong and what to do
};

// Why the file at path must not be written, if so: asked before the measuring,
// so a file the store keeps as it is is refused at once. The store's own
// messages go to standard error as usual.
std::optional<std::string> problemWith(const std::string& path);

// Gives all three waits the ratio in the file at path (created if missing),
// unless dryRun. The store's own messages go to standard error as usual.
Update updateIni(const std::string& path, const Ratio& ratio, bool dryRun);

}  // namespace calibrate
