// The set-up of the `glove` executable's PC: which real parallel port, each a
// ppdev device bridged to an I/O address, sits where, read from its environment
// variables before the program starts (listed once, in the table kPpdevVariables
// in boards/ppdev_setup.cpp); and the opening and claiming of each device, once.
// A device that cannot be opened or claimed is reported with what to do about it
// and left out: its addresses read 0xFF and swallow writes, as the empty bus does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boards/realtime.h"
#include "boards/setup_values.h"
#include "boards/watch.h"
#include "devices/ppdev_port.h"

namespace boards {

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
  bool defaults = false;    // the default mapping, not one from GLOVE_PPDEV
  WatchConfig watch;        // GLOVE_TRACE, GLOVE_RECORD
  RealtimeConfig realtime;  // GLOVE_REALTIME
};

struct PpdevSetup {
  PpdevConfig config;
  // One line per bad entry, naming the variable, its value and what is wrong.
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

// parport0, parport1 and parport2 of deviceDir, each optional, at 0x378, 0x278
// and 0x3BC: each at the address the kernel found it at (kernelDir/parportN/
// base-addr) when that is one of them, the others at those left, in order.
PpdevConfig defaultPpdevConfig(const std::string& deviceDir = "/dev",
                               const std::string& kernelDir = "/proc/sys/dev/parport");

PpdevSetup readPpdevSetup(const Getenv& getenv);

// What --help says of every variable, from the one table.
std::string ppdevVariablesHelp();
// The table's words for each variable, in its order.
std::vector<VariableText> ppdevVariables();

// Where the devices are opened; tests put fakes here.
struct PpdevHost {
  std::function<devices::OpenedChannel(const std::string& path)> open = devices::openPpdevFile;
  int reportFd = STDERR_FILENO;  // where a port that fails during the run says so
};

struct PpdevPorts {
  std::vector<std::unique_ptr<devices::PpdevPort>>
      ports;  // opened and claimed, in the mapping's order
  // One line per device that is left out (or for the defaults, none of which
  // exists): the device, what failed and what to do.
  std::vector<std::string> problems;
};

// Opens and claims every mapped device.
PpdevPorts openPpdevPorts(const PpdevConfig& config, const PpdevHost& host = {});

// What went wrong with device and what to do about it, for an open that failed
// (failure null) or a set-up step of the claim.
std::string describePpdevFailure(const std::string& device,
                                 const devices::PpdevPort::Failure* failure, int error);

// Why the run stops when no device could be attached, and what to do.
std::string noPortAttached();

// One line saying what the PC is: "real parallel ports through ppdev: ...".
std::string describePpdev(const std::vector<std::unique_ptr<devices::PpdevPort>>& ports);

}  // namespace boards
