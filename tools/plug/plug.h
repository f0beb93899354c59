// glove-plug: the virtual glove behind a ppdev path, for any program that drives
// a parallel port through Linux's ppdev interface (our glove, QEMU's parallel
// port in its hardware mode). The command sets the variables below and runs the
// program with the plug library preloaded; the library answers the named paths
// as the kernel's ppdev driver answers /dev/parportN with a glove on the port.
//
// The glove is glove-sim's: a motion, its rate or times, a loop, an unplug
// schedule and strict timing, read through glove-sim's own set-up, so a value
// means the same in both. The variables (the command's options in brackets):
//
//   GLOVE_PLUG_DEVICE   the paths, separated by commas, each with a glove (--device)
//   GLOVE_PLUG_MOTION   a motion file (--motion)
//   GLOVE_PLUG_RATE     packets per second, 0 on demand (--rate)
//   GLOVE_PLUG_LOOP     1 loops a timed motion (--loop)
//   GLOVE_PLUG_UNPLUG   A:B, pulled out and put back (--unplug)
//   GLOVE_PLUG_TIMING   off or strict[:BIT:BYTE:SLOW] (--timing)
//
// and, for tests only, no option:
//
//   GLOVE_PLUG_FAIL_AFTER=N  once a glove has sent N packet headers, every request
//                            on its path fails with EIO (the port is gone)
//   GLOVE_PLUG_REFUSE=NAME   the request NAME (PPCLAIM, PPSETMODE, ...) fails with ENXIO
//   GLOVE_PLUG_LOG=FILE      written when the last descriptor of the first path is
//                            closed, or at exit: a first line of its own (# ...),
//                            the requests other than register accesses, in
//                            order, then the count of each register access and
//                            of what was refused, and what the glove did
//                            (headers sent, commands taken, unplugs). Written
//                            as the watchers write their streams: never through
//                            a link, never over a file that is not such a log
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boards/setup_values.h"
#include "boards/sim_setup.h"
#include "devices/clock.h"
#include "devices/motion.h"
#include "devices/parallel_port.h"
#include "devices/unplug_schedule.h"
#include "devices/virtual_glove.h"

namespace plug {

inline constexpr const char* kDeviceVariable = "GLOVE_PLUG_DEVICE";
inline constexpr const char* kFailAfterVariable = "GLOVE_PLUG_FAIL_AFTER";
inline constexpr const char* kRefuseVariable = "GLOVE_PLUG_REFUSE";
inline constexpr const char* kLogVariable = "GLOVE_PLUG_LOG";
inline constexpr const char* kDefaultDevice = "/dev/parport0";
// How the log begins, so that a later run may write over it and over nothing else.
inline constexpr const char* kLogBegins = "# glove-plug's log of ";
inline constexpr std::size_t kMaxDevices = 8;

// glove-sim's variable read for each of the plug's: GLOVE_SIM_X is GLOVE_PLUG_X.
// Null for one the plug does not take (the port, the watchers).
const char* plugVariableFor(const char* simVariable);

struct PlugSettings {
  std::vector<std::string> devices{kDefaultDevice};
  boards::SimConfig glove;
  long failAfterHeaders = -1;
  unsigned long refuse = 0;  // a request, or 0
  std::string logPath;
};

struct PlugSetup {
  PlugSettings settings;
  // One line per bad variable, naming it (as GLOVE_PLUG_X), its value and what is wrong.
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

PlugSetup readPlugSetup(const boards::Getenv& getenv);

// The glove plugged into a parallel port, and the port's registers as ppdev
// reaches them; everything made at set-up, nothing allocated afterwards.
class PluggedGlove {
 public:
  PluggedGlove(const boards::SimConfig& config, devices::Clock& clock);
  PluggedGlove(const PluggedGlove&) = delete;
  PluggedGlove& operator=(const PluggedGlove&) = delete;

  std::uint8_t read(std::uint16_t offset) { return port_.read(kBase + offset); }
  void write(std::uint16_t offset, std::uint8_t value) { port_.write(kBase + offset, value); }
  const devices::VirtualGlove& glove() const { return *glove_; }
  const devices::UnplugSchedule* cable() const { return cable_.get(); }

 private:
  static constexpr std::uint16_t kBase = 0x378;  // any: the port sees only offsets from it
  std::unique_ptr<devices::MotionPlayer> player_;
  std::unique_ptr<devices::VirtualGlove> glove_;
  std::unique_ptr<devices::UnplugSchedule> cable_;
  devices::ParallelPort port_{kBase};
};

// One ppdev device file: a path with a glove behind it, and what the kernel keeps
// of each open file of it (its claim, its mode). Requests are answered as the
// kernel's ppdev driver answers them: a claim first for everything that touches
// the port, EINVAL for what it does not know. request() runs inside a program's
// timer interrupt: it counts and stores into fixed arrays only.
class PpdevDevice {
 public:
  static constexpr int kMaxOpen = 16;
  static constexpr int kMaxLogged = 64;
  static constexpr int kNoFile = -1;

  PpdevDevice(std::string path, const PlugSettings& settings, devices::Clock& clock);
  PpdevDevice(const PpdevDevice&) = delete;
  PpdevDevice& operator=(const PpdevDevice&) = delete;

  // What the kernel keeps of an open file of the device: one open file
  // description, which every descriptor dup'ed from it or inherited shares.
  struct FileState {
    bool claimed = false;
    bool registered = false;  // the kernel registers a device with the port at its first claim
    bool exclusive = false;
    int mode = 0x100;  // IEEE1284_MODE_COMPAT
    int phase = 0;
    int flags = 0;
  };

  const std::string& path() const { return path_; }

  // An open file of the device, or kNoFile when too many are open (the open
  // then fails with ENFILE). A file carried across exec starts from the state it
  // had, its claim too unless another file holds the port.
  int open();
  int open(const FileState& state);
  // Drops the file's claim, as the kernel does when the last descriptor goes.
  void close(int file);
  bool isOpen(int file) const;
  bool anyOpen() const;
  FileState state(int file) const;

  // 0 on success, else the errno value.
  int request(int file, unsigned long request, void* argument) noexcept;
  // read(2) and write(2) on the device: bytes moved, or minus the errno value.
  // Nothing on the far end speaks IEEE 1284, so none moves once claimed.
  ssize_t transfer(int file) noexcept;

  const PluggedGlove& plugged() const { return plugged_; }

  // The log described in plug.h, after its first line.
  std::string log() const;
  // One line on what the glove missed when it keeps time; empty otherwise.
  std::string timingNote() const;

 private:
  struct File : FileState {
    bool open = false;
  };
  struct Logged {
    unsigned long request;
    int value;  // the int passed with it, or kNoValue
  };
  static constexpr int kNoValue = -1;

  int answer(File& file, unsigned long request, void* argument) noexcept;
  int claim(int file) noexcept;
  int registerAccess(File& file, unsigned long request, void* argument) noexcept;
  bool failing() noexcept;

  const std::string path_;
  const long failAfterHeaders_;
  const unsigned long refuse_;
  PluggedGlove plugged_;
  File files_[kMaxOpen]{};
  int holder_ = kNoFile;  // the file holding the claim
  bool exclusiveHolder_ = false;
  bool failing_ = false;
  Logged logged_[kMaxLogged]{};
  int loggedCount_ = 0;
  unsigned long reads_[3]{};   // data, status, control
  unsigned long writes_[3]{};  // data, -, control
  unsigned long beforeClaim_ = 0;
  unsigned long unknown_ = 0;
  unsigned long failed_ = 0;
  unsigned long refused_ = 0;
};

}  // namespace plug
