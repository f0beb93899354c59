// The virtual glove behind a ppdev path: the set-up read through glove-sim's,
// and each request answered as drivers/char/ppdev.c and parport_pc answer it.
#include "tools/plug/plug.h"

#include <linux/parport.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "devices/parallel_registers.h"
#include "devices/ppdev_requests.h"

namespace plug {

namespace {

constexpr const char* kSimPrefix = "GLOVE_SIM_";
constexpr const char* kPlugPrefix = "GLOVE_PLUG_";

// glove-sim's variables the plug takes; its port and its watchers it does not.
constexpr const char* kTaken[] = {
    boards::kMotionVariable, boards::kRateVariable,   boards::kUnplugVariable,
    boards::kLoopVariable,   boards::kTimingVariable,
};

// parport_pc drives only these control bits through PPWCONTROL and reads back
// only these (its read_control masks the rest); bit 5 turns the data lines round.
constexpr std::uint8_t kControlLines =
    PARPORT_CONTROL_STROBE | PARPORT_CONTROL_AUTOFD | PARPORT_CONTROL_INIT | PARPORT_CONTROL_SELECT;
constexpr std::uint8_t kReverseBit = 0x20;

// What parport_pc finds on a plain PC-style port.
constexpr unsigned kPortModes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_SAFEININT;

// A device's inactivity timeout until PPSETTIME: ppdev's default of 5 s.
constexpr long kDefaultTimeoutSeconds = 5;

// These five requests pass an int by pointer, so request() may dereference the argument to log its
// value. Any other request points at something else, such as a timeval or a ppdev_frob_struct, or
// only fetches, and must not be read this way.
bool takesValue(unsigned long request) {
  return request == PPSETMODE || request == PPDATADIR || request == PPNEGOT ||
         request == PPSETPHASE || request == PPSETFLAGS;
}

// Keeps empty pieces, so "/dev/a,,/dev/b" gives three parts, the middle one empty, and a trailing
// comma gives an empty last part. readPlugSetup() reports these instead of passing over them.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // With no comma left, npos - start is still a huge count, which substr cuts to the end of the
    // text, so the last piece needs no case of its own.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// What went wrong with a plug variable, read through glove-sim's: the message
// names the plug's variable, not glove-sim's.
std::string renamed(std::string error) {
  // Each search starts again from the front. The loop ends because the replacement does not
  // contain the prefix searched for.
  for (std::size_t at; (at = error.find(kSimPrefix)) != std::string::npos;)
    error.replace(at, std::strlen(kSimPrefix), kPlugPrefix);
  return error;
}

}  // namespace

const char* plugVariableFor(const char* simVariable) {
  // The strings are static because callers keep the c_str() pointers. Entry i must belong to
  // kTaken[i], so a variable added there needs a line here too. Each name in kTaken must begin
  // with kSimPrefix, whose ten characters are skipped to leave the part both names share.
  static const std::string names[] = {
      std::string(kPlugPrefix) + (kTaken[0] + std::strlen(kSimPrefix)),
      std::string(kPlugPrefix) + (kTaken[1] + std::strlen(kSimPrefix)),
      std::string(kPlugPrefix) + (kTaken[2] + std::strlen(kSimPrefix)),
      std::string(kPlugPrefix) + (kTaken[3] + std::strlen(kSimPrefix)),
      std::string(kPlugPrefix) + (kTaken[4] + std::strlen(kSimPrefix)),
  };
  for (std::size_t i = 0; i < std::size(kTaken); ++i) {
    if (std::strcmp(simVariable, kTaken[i]) == 0) return names[i].c_str();
  }
  // readPlugSetup() passes this null on as an unset variable, so a glove-sim variable the plug
  // does not take has no effect, even when it is set in the environment.
  return nullptr;
}

// A bad value adds a line to errors and reading goes on, so one run reports every problem found.
// The settings may then be half filled: use them only when ok() holds.
PlugSetup readPlugSetup(const boards::Getenv& getenv) {
  PlugSetup setup;
  const boards::SimSetup sim = boards::readSimSetup([&](const char* name) -> const char* {
    const char* plugName = plugVariableFor(name);
    return plugName ? getenv(plugName) : nullptr;
  });
  setup.settings.glove = sim.config;
  for (const std::string& error : sim.errors) setup.errors.push_back(renamed(error));

  if (const char* value = getenv(kDeviceVariable); value && *value) {
    // The default device stands only while the variable is unset or empty; a list replaces it
    // altogether.
    setup.settings.devices.clear();
    for (const std::string& path : split(value)) {
      const auto fail = [&](const std::string& what) {
        setup.errors.push_back(boards::problem(kDeviceVariable, value, what));
      };
      if (path.empty() || path.front() != '/') {
        // Built in steps: GCC 12 sees a false overlap (-Wrestrict) in "'" + s + "...".
        std::string what = "'";
        what += cli::shown(path, boards::kValueShown);
        what += "' is no absolute path; give one such as /dev/parport0";
        fail(what);
      } else if (std::find(setup.settings.devices.begin(), setup.settings.devices.end(), path) !=
                 setup.settings.devices.end()) {
        // Paths are compared as text, as deviceIndexFor() compares them later, so two spellings of
        // one file count as two devices.
        fail(cli::shown(path, boards::kValueShown) + " is given twice");
      } else {
        setup.settings.devices.push_back(path);
      }
    }
    // Counts the paths that were accepted. The plug library keeps its devices in an array of
    // kMaxDevices, so a longer list has to be an error.
    if (setup.settings.devices.size() > kMaxDevices) {
      setup.errors.push_back(boards::problem(kDeviceVariable, value,
                                             "at most " + std::to_string(kMaxDevices) + " paths"));
    }
  }
  if (const char* value = getenv(kFailAfterVariable); value && *value) {
    char* end = nullptr;
    setup.settings.failAfterHeaders = std::strtol(value, &end, 10);
    // A leftover character means the text was not all digits, as in "12x". A negative number is
    // refused too, since a negative failAfterHeaders is how the settings say the failure is off.
    if (*end != '\0' || setup.settings.failAfterHeaders < 0) {
      setup.errors.push_back(boards::problem(kFailAfterVariable, value, "is no count"));
    }
  }
  if (const char* value = getenv(kRefuseVariable); value && *value) {
    // 0 stands for no request, so it serves both as the result for an unknown name and as the
    // setting that refuses nothing.
    setup.settings.refuse = devices::ppdevRequestNamed(value);
    if (setup.settings.refuse == 0) {
      setup.errors.push_back(
          boards::problem(kRefuseVariable, value, "is no ppdev request such as PPCLAIM"));
    }
  }
  if (const char* value = getenv(kLogVariable)) setup.settings.logPath = value;
  return setup;
}

// --- the glove on its port ---------------------------------------------------

PluggedGlove::PluggedGlove(const boards::SimConfig& config, devices::Clock& clock) {
  // The clock is read once, so that a motion played at a rate and the unplug schedule count from
  // the same instant.
  const std::int64_t start = clock.now();
  using Play = devices::MotionPlayer::Play;
  if (!config.motionTimes.empty() && config.rate != devices::MotionPlayer::kOnDemand) {
    // No key starts it here, as glove-sim's start key does: it plays from the open.
    player_ = std::make_unique<devices::MotionPlayer>(
        config.motion, config.motionTimes, config.loop ? Play::kLoop : Play::kOnce, clock);
    player_->start();
  } else {
    player_ = std::make_unique<devices::MotionPlayer>(config.motion, config.rate, clock, start);
  }
  // The glove refers to the player, and the cable to the glove. They are built in that order, and
  // the members are declared in it too, so that each is destroyed before what it refers to.
  glove_ = std::make_unique<devices::VirtualGlove>(*player_);
  if (config.strictTiming) glove_->keepTime(clock, config.timing);
  devices::ParallelPeripheral* plugged = glove_.get();
  if (config.unplug) {
    cable_ = std::make_unique<devices::UnplugSchedule>(*glove_, clock, start + config.unplugAt,
                                                       start + config.replugAt);
    // With a schedule the port talks to the cable, which stands between it and the glove; without
    // one it talks to the glove directly.
    plugged = cable_.get();
  }
  port_.plug(*plugged);
}

// --- the device --------------------------------------------------------------

PpdevDevice::PpdevDevice(std::string path, const PlugSettings& settings, devices::Clock& clock)
    : path_(std::move(path)),
      failAfterHeaders_(settings.failAfterHeaders),
      refuse_(settings.refuse),
      plugged_(settings.glove, clock) {}

int PpdevDevice::open() {
  return open(FileState{});
}

// Takes the lowest free slot; its index is the file number the other calls expect. A claim carried
// in state is kept only if no file holds the port. Otherwise it is dropped, so that the file
// marked claimed is the one holder_ names, while its registration stays.
int PpdevDevice::open(const FileState& state) {
  for (int i = 0; i < kMaxOpen; ++i) {
    if (!files_[i].open) {
      files_[i] = File{state, true};
      if (state.claimed && holder_ == kNoFile) {
        holder_ = i;
      } else {
        files_[i].claimed = false;
      }
      return i;
    }
  }
  return kNoFile;
}

void PpdevDevice::close(int file) {
  if (file < 0 || file >= kMaxOpen) return;
  if (holder_ == file) holder_ = kNoFile;
  // Resetting the whole slot clears the registration too, so a closed exclusive file no longer
  // keeps others from claiming.
  files_[file] = File{};
}

bool PpdevDevice::isOpen(int file) const {
  return file >= 0 && file < kMaxOpen && files_[file].open;
}

PpdevDevice::FileState PpdevDevice::state(int file) const {
  // Copies only the FileState part of the slot, without its open flag. A file that is not open
  // gives the default state.
  return isOpen(file) ? FileState(files_[file]) : FileState{};
}

bool PpdevDevice::anyOpen() const {
  for (const File& f : files_) {
    if (f.open) return true;
  }
  return false;
}

// Once true it stays true. request() asks before it answers, so with N = 3 the request during
// which the third header appears still succeeds and the next one fails; with N = 0 the first
// request fails already.
bool PpdevDevice::failing() noexcept {
  if (!failing_ && failAfterHeaders_ >= 0 &&
      plugged_.glove().headersPresented() >= static_cast<unsigned long>(failAfterHeaders_)) {
    failing_ = true;
  }
  return failing_;
}

int PpdevDevice::request(int file, unsigned long request, void* argument) noexcept {
  if (file < 0 || file >= kMaxOpen || !files_[file].open) return EBADF;
  const bool registerAccess = request == PPRDATA || request == PPWDATA || request == PPRSTATUS ||
                              request == PPRCONTROL || request == PPWCONTROL;
  // Logged before the failure and refusal checks, so the log also shows requests that were turned
  // down. After kMaxLogged entries further requests are answered but not listed; register accesses
  // are only counted, as they would soon fill the array.
  if (!registerAccess && loggedCount_ < kMaxLogged) {
    const int value = takesValue(request) && argument ? *static_cast<int*>(argument) : kNoValue;
    logged_[loggedCount_++] = {request, value};
  }
  if (failing()) {
    ++failed_;
    return EIO;
  }
  if (refuse_ != 0 && request == refuse_) {
    ++refused_;
    return ENXIO;
  }
  // Handled apart from answer() because a claim needs the file's index, for holder_ and to tell
  // the file from the others.
  if (request == PPCLAIM) return claim(file);
  return answer(files_[file], request, argument);
}

// A claim registers the file's device with the port first, once; a port someone
// else holds makes it wait, as parport_claim_or_block does, until a signal comes.
int PpdevDevice::claim(int index) noexcept {
  File& file = files_[index];
  if (file.claimed) return EINVAL;
  if (!file.registered) {
    bool others = false;
    bool exclusiveOther = false;
    for (int i = 0; i < kMaxOpen; ++i) {
      if (i == index || !files_[i].registered) continue;
      others = true;
      exclusiveOther = exclusiveOther || files_[i].exclusive;
    }
    // Exclusive use works both ways: with an exclusive file registered, no other can register, and
    // an exclusive file cannot join one already registered. This holds even while nobody has the
    // port claimed. The check comes before registered is set, so a refused file stays unregistered
    // and may try again.
    if (exclusiveOther || (file.exclusive && others)) return ENXIO;
    file.registered = true;
  }
  if (holder_ != kNoFile) {
    sigset_t mask;
    // With a null set this changes nothing and only reads the current mask, so the wait below lets
    // through just the signals the program already accepts.
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    sigsuspend(&mask);
    // The signal's handler may have released the port, so holder_ is looked at again. If it is
    // still held, the claim fails with EINTR but the file stays registered, and a later PPCLAIM
    // goes straight to this wait.
    if (holder_ != kNoFile) return EINTR;
  }
  holder_ = index;
  file.claimed = true;
  return 0;
}

int PpdevDevice::answer(File& file, unsigned long request, void* argument) noexcept {
  int* value = static_cast<int*>(argument);
  // What any descriptor may ask, claimed or not.
  switch (request) {
    case PPEXCL:
      if (file.registered) return file.exclusive ? 0 : EINVAL;  // too late
      file.exclusive = true;
      return 0;
    case PPSETMODE:
      // A new mode starts again at phase 0, so a phase has to be set after the mode, not before.
      file.mode = *value;
      file.phase = 0;
      return 0;
    case PPGETMODE:
      *value = file.mode;
      return 0;
    case PPSETPHASE:
      file.phase = *value;
      return 0;
    case PPGETPHASE:
      *value = file.phase;
      return 0;
    case PPGETMODES:
      *static_cast<unsigned*>(argument) = kPortModes;
      return 0;
    case PPSETFLAGS:
      file.flags = *value & PP_FLAGMASK;
      return 0;
    case PPGETFLAGS:
      *value = file.flags;
      return 0;
    default:
      break;
  }
  // ppdev: "claim the port first".
  if (!file.claimed) {
    // Counts any request that needs a claim and came without one. An unknown request from an
    // unclaimed file lands here too, not in unknown_.
    ++beforeClaim_;
    return EINVAL;
  }
  switch (request) {
    case PPRDATA:
    case PPWDATA:
    case PPRSTATUS:
    case PPRCONTROL:
    case PPWCONTROL:
      return registerAccess(file, request, argument);
    case PPFCONTROL: {
      const auto* frob = static_cast<const ppdev_frob_struct*>(argument);
      const std::uint8_t mask = frob->mask & kControlLines;
      const std::uint8_t control = plugged_.read(devices::parallel::kControl);
      // The masked bits are cleared first, so the exclusive or simply sets them from val. With
      // control 0x0C, mask 0x04 and val 0, 0x0C & ~0x04 gives 0x08: INIT drops and SELECT stays.
      // Bits outside the mask, the direction bit among them, keep their value.
      plugged_.write(devices::parallel::kControl,
                     static_cast<std::uint8_t>((control & ~mask) ^ (frob->val & mask)));
      return 0;
    }
    case PPDATADIR: {
      const std::uint8_t control = plugged_.read(devices::parallel::kControl);
      plugged_.write(
          devices::parallel::kControl,
          static_cast<std::uint8_t>(*value ? control | kReverseBit : control & ~kReverseBit));
      return 0;
    }
    case PPRELEASE:
      // The registration is kept, so a later claim by this file skips the exclusive check. Only
      // the holder gets this far, so clearing holder_ cannot take the port from another file.
      file.claimed = false;
      holder_ = kNoFile;
      return 0;
    case PPYIELD:
    case PPWCTLONIRQ:
      return 0;
    case PPCLRIRQ:
      *value = 0;  // no interrupt has come: the glove never pulls nAck
      return 0;
    case PPNEGOT:
      // Compatibility mode needs no negotiation; the glove answers no other.
      return *value == IEEE1284_MODE_COMPAT ? 0 : EIO;
    case PPGETTIME: {
      auto* time = static_cast<timeval*>(argument);
      time->tv_sec = kDefaultTimeoutSeconds;
      time->tv_usec = 0;
      return 0;
    }
    case PPSETTIME: {
      const auto* time = static_cast<const timeval*>(argument);
      return time->tv_sec < 0 || time->tv_usec < 0 ? EINVAL : 0;
    }
    default:
      ++unknown_;
      return EINVAL;  // ppdev's answer to what it does not know, not ENOTTY
  }
}

// The register's offset is also the index of its counter in reads_ and writes_. answer() has
// checked the claim by now, so accesses turned away before it are not in these counts.
int PpdevDevice::registerAccess(File&, unsigned long request, void* argument) noexcept {
  auto* byte = static_cast<unsigned char*>(argument);
  switch (request) {
    case PPRDATA:
      ++reads_[devices::parallel::kData];
      *byte = plugged_.read(devices::parallel::kData);
      return 0;
    case PPRSTATUS:
      ++reads_[devices::parallel::kStatus];
      *byte = plugged_.read(devices::parallel::kStatus);
      return 0;
    case PPRCONTROL:
      ++reads_[devices::parallel::kControl];
      *byte = plugged_.read(devices::parallel::kControl) & kControlLines;
      return 0;
    case PPWDATA:
      ++writes_[devices::parallel::kData];
      plugged_.write(devices::parallel::kData, *byte);
      return 0;
    case PPWCONTROL: {
      ++writes_[devices::parallel::kControl];
      const std::uint8_t control = plugged_.read(devices::parallel::kControl);
      // Bits outside the four control lines are carried over from the register. A byte with bit 5
      // set turns the data lines round, but one without it does not turn them back: with control
      // 0x20, writing 0x04 gives 0x24. PPDATADIR with 0 clears the bit.
      std::uint8_t next =
          static_cast<std::uint8_t>((control & ~kControlLines) | (*byte & kControlLines));
      if (*byte & kReverseBit) next |= kReverseBit;  // parport_pc turns the lines round too
      plugged_.write(devices::parallel::kControl, next);
      return 0;
    }
    default:
      return EINVAL;
  }
}

// Returns errors negated, unlike request(), because read and write report a byte count in the same
// value. After a claim the 0 reads as end of file to a caller of read(2).
ssize_t PpdevDevice::transfer(int file) noexcept {
  if (file < 0 || file >= kMaxOpen || !files_[file].open) return -EBADF;
  if (!files_[file].claimed) {
    ++beforeClaim_;
    return -EINVAL;
  }
  return 0;
}

std::string PpdevDevice::log() const {
  std::string text;
  char line[128];
  const auto add = [&](const char* format, auto... values) {
    // One buffer serves every piece, and snprintf cuts a piece at 127 characters, so longer text
    // has to be added in several calls.
    std::snprintf(line, sizeof line, format, values...);
    text += line;
  };
  for (int i = 0; i < loggedCount_; ++i) {
    const char* name = devices::ppdevRequestName(logged_[i].request);
    if (name) {
      add("%s", name);
    } else {
      // A request with no known name is written by its number, so the log still shows its place in
      // the order.
      add("request-0x%lX", logged_[i].request);
    }
    if (logged_[i].value != kNoValue) add("(%d)", logged_[i].value);
    add("\n");
  }
  add("PPRDATA %lu\nPPWDATA %lu\nPPRSTATUS %lu\nPPRCONTROL %lu\nPPWCONTROL %lu\n", reads_[0],
      writes_[0], reads_[1], reads_[2], writes_[2]);
  add("before claim %lu\nunknown %lu\nrefused %lu\nfailed %lu\nclosed %s\n", beforeClaim_, unknown_,
      refused_, failed_, anyOpen() ? "no" : "yes");
  const devices::VirtualGlove& glove = plugged_.glove();
  add("headers %u\ncommands accepted %u\npackets given up %u\n", glove.headersPresented(),
      glove.commandsAccepted(), glove.packetsGivenUp());
  // Null when no unplug schedule was set; the two lines are then left out, not written as zeros.
  if (const devices::UnplugSchedule* cable = plugged_.cable()) {
    add("unplugs %u\npower-ups %u\n", cable->unplugs(), cable->powerUps());
  }
  return text;
}

std::string PpdevDevice::timingNote() const {
  const devices::VirtualGlove& glove = plugged_.glove();
  const std::uint32_t violations = glove.timingViolations();
  // Empty text tells noteTiming() there is nothing to print, and it may ask again later.
  if (violations == 0) return {};
  const devices::VirtualGlove::ViolationSeen last = glove.lastViolation();
  char text[256];
  // Times are kept in nanoseconds and shown in microseconds to three significant digits, so 1500
  // ns reads as 1.5 us.
  std::snprintf(text, sizeof text,
                "%u timing violations in all; the latest: %s took %.3g us, the glove needs %.3g us",
                violations, devices::VirtualGlove::violationText(last.kind),
                static_cast<double>(last.measuredNs) / 1000.0,
                static_cast<double>(last.neededNs) / 1000.0);
  return text;
}

}  // namespace plug
