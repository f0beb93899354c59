// The PC of the `glove` executable: its real parallel ports, each a ppdev device
// bridged to an I/O address, chosen from an environment variable, opened and
// claimed once at set-up, and the machine assembled with them.
//
//   GLOVE_PPDEV  which device sits at which data-register address: one device
//                (GLOVE_PPDEV=/dev/parport0), or a comma-separated list of
//                ADDRESS=DEVICE entries (0x378=/dev/parport0,0x3BC=/dev/parport1).
//                A device is a path, so it has a slash (./parport0 is one in the
//                working directory). Entries without an address take, in the
//                order given, the first of 0x378, 0x278 and 0x3BC that no
//                addressed entry overlaps and no earlier entry took.
//
// Unset or empty, the defaults are /dev/parport0 at 0x378, /dev/parport1 at 0x278
// and /dev/parport2 at 0x3BC, each tried only if it exists. A device that cannot
// be opened or claimed is reported with what to do about it and left out: its
// addresses read 0xFF and swallow writes, as the empty bus does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/ppdev_port.h"
#include "devices/setup_values.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace devices {

inline constexpr const char* kPpdevVariable = "GLOVE_PPDEV";

// The program's first two port choices, then its usual alternate port.
inline constexpr std::array<std::uint16_t, 3> kPpdevAddresses{0x378, 0x278, 0x3BC};

struct PpdevMapping {
  std::uint16_t base = 0;
  std::string device;
  bool optional = false;  // skipped in silence when the device file does not exist
  friend bool operator==(const PpdevMapping&, const PpdevMapping&) = default;
};

struct PpdevConfig {
  std::vector<PpdevMapping> ports;
  bool defaults = false;  // the default mapping, not one from GLOVE_PPDEV
};

struct PpdevSetup {
  PpdevConfig config;
  // One line per bad entry, naming the variable, its value and what is wrong.
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

// parport0, parport1 and parport2 of deviceDir at 0x378, 0x278 and 0x3BC, each
// optional.
PpdevConfig defaultPpdevConfig(const std::string& deviceDir = "/dev");

PpdevSetup readPpdevSetup(const Getenv& getenv);

// Where the devices are opened; tests put fakes here.
struct PpdevHost {
  std::function<OpenedChannel(const std::string& path)> open = openPpdevFile;
  int reportFd = STDERR_FILENO;  // where a port that fails during the run says so
};

struct PpdevPorts {
  std::vector<std::unique_ptr<PpdevPort>> ports;  // opened and claimed, in the mapping's order
  // One line per device that is left out (or for the defaults, none of which
  // exists): the device, what failed and what to do.
  std::vector<std::string> problems;
};

// Opens and claims every mapped device.
PpdevPorts openPpdevPorts(const PpdevConfig& config, const PpdevHost& host = {});

// What went wrong with device and what to do about it, for an open that failed
// (failure null) or a set-up step of the claim.
std::string describePpdevFailure(const std::string& device, const PpdevPort::Failure* failure,
                                 int error);

// One line saying what the PC is: "real parallel ports through ppdev: ...".
std::string describePpdev(const std::vector<std::unique_ptr<PpdevPort>>& ports);

struct PpdevOptions {
  machine::TickMode mode = machine::TickMode::kRealTime;
  std::unique_ptr<machine::Console> console;  // null: a TerminalConsole on standard input
};

// The machine with the ports on its bus; it owns them from now on.
std::unique_ptr<machine::Machine> assemblePpdev(std::vector<std::unique_ptr<PpdevPort>> ports,
                                                PpdevOptions options);

}  // namespace devices
