// The glove board's set-up: GLOVE_PPDEV read and checked, the devices opened
// and claimed, and what went wrong with each worded with its remedy.
#include "boards/ppdev_setup.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "boards/run_variables.h"
#include "cli/options.h"

namespace boards {

namespace {

using devices::OpenedChannel;
using devices::PpdevPort;

// Ends each message that Reader::fail makes, so it starts with the semicolon that joins it to what
// went wrong.
constexpr const char* kHint =
    "; give a device such as /dev/parport0, or a list of ADDRESS=DEVICE such as "
    "0x378=/dev/parport0,0x3BC=/dev/parport1";

// Shared by the remedies for a missing device file and for one with no port behind it, and by the
// message that no device exists at all. It is worded to stand inside brackets.
constexpr const char* kLoadModules =
    "is the parport_pc module loaded? try: sudo modprobe ppdev parport_pc";

// Compares the registers the two ports occupy, not just their base addresses, so two different
// bases can still collide.
bool overlap(std::uint16_t a, std::uint16_t b) {
  return portRegisters(a).overlaps(portRegisters(b));
}

// A list in prose: "a", "a and b", "a, b and c".
std::string prose(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += i + 1 == items.size() ? " and " : ", ";
    s += items[i];
  }
  return s;
}

// --- GLOVE_PPDEV -------------------------------------------------------------

struct Entry {
  // Counts positions in the value from the left, so that a message points at the entry as the user
  // typed it.
  std::size_t number;  // 1-based, for messages
  std::string device;
  // While this is false, base holds no usable address; assignAddresses fills it in later.
  bool addressed = false;
  std::uint16_t base = 0;
};

// Reads one GLOVE_PPDEV value into the set-up's ports. It holds references to both the value and
// the set-up, so it must not outlive them; readMapping uses it as a temporary. Faults go to the
// set-up's errors, and ports are added only after every check has passed.
class Reader {
 public:
  Reader(const std::string& value, PpdevSetup& setup) : value_(value), setup_(setup) {}

  // Works in stages, each relying on the one before: split and read every entry, compare the
  // entries with each other, give addresses to those without one, then store. All entries are read
  // before the first stop, so one run reports the faults of several entries together.
  void read() {
    std::vector<Entry> entries;
    std::size_t start = 0;
    for (std::size_t number = 1;; ++number) {
      const std::size_t comma = value_.find(',', start);
      // At the last entry comma is npos, and the huge length that results is cut by substr to the
      // rest of the value. A trailing comma yields one more, empty entry, which readEntry refuses.
      const std::string text = value_.substr(start, comma - start);
      Entry entry{number, {}, false, 0};
      if (readEntry(text, entry)) entries.push_back(entry);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // This looks at the errors of the whole set-up, so an error left by a variable read earlier
    // stops the work here too.
    if (!setup_.ok()) return;
    checkDevices(entries);
    checkAddresses(entries);
    // Clashing addresses must be ruled out before the free ones are handed out. Both checks above
    // run first, so a repeated device and an overlap are reported together.
    if (!setup_.ok()) return;
    assignAddresses(entries);
    if (!setup_.ok()) return;
    // The last field makes the device not optional: one that the user named is reported when it is
    // missing, unlike a default one.
    for (const Entry& e : entries) setup_.config.ports.push_back({e.base, e.device, false});
  }

 private:
  void fail(const std::string& what) {
    setup_.errors.push_back(std::string(kPpdevVariable) + "='" + cli::shown(value_, kValueShown) +
                            "': " + what + kHint);
  }

  static std::string entryName(std::size_t number) { return "entry " + std::to_string(number); }

  // Fills entry from one piece of the value and returns false after reporting a fault. It stops at
  // the first fault, so an entry gets at most one message from here.
  bool readEntry(const std::string& text, Entry& entry) {
    const std::string name = entryName(entry.number);
    if (text.empty()) {
      fail(name + " is empty");
      return false;
    }
    if (text.front() == ' ' || text.back() == ' ') {
      fail(name + " '" + cli::shown(text, kValueShown) + "' begins or ends with a space");
      return false;
    }
    // The first equals sign divides address from device, so 0x378=/dev/a=b names the device
    // /dev/a=b. A path that contains one therefore needs an address in front; otherwise its
    // beginning is taken for the address.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      entry.device = text;
      return readDevice(name, entry.device);
    }
    entry.device = text.substr(equals + 1);
    const std::string address = text.substr(0, equals);
    if (entry.device.empty()) {
      fail(name + ": no device after '" + cli::shown(text, kValueShown) + "'");
      return false;
    }
    if (!readAddress(address, name, entry.base)) return false;
    entry.addressed = true;
    return readDevice(name, entry.device);
  }

  // A path has a slash ("./parport0" for one in the working directory), so that
  // a port name or an address on its own ("lpt1", "0x378") is caught here.
  bool readDevice(const std::string& name, const std::string& device) {
    if (device.find('/') != std::string::npos) return true;
    fail(name + ": '" + cli::shown(device, kValueShown) + "' is no device path");
    return false;
  }

  // Sets base only when the address has no fault. The faults differ in wording: some messages
  // quote the text as typed, the others leave the description to addressFaultText.
  bool readAddress(const std::string& text, const std::string& name, std::uint16_t& base) {
    const PortAddress address = parsePortAddress(text);
    switch (address.fault) {
      case AddressFault::kNone:
        base = address.base;
        return true;
      case AddressFault::kNotAddress:
        fail(name + ": '" + cli::shown(text, kValueShown) + "' is no address");
        return false;
      case AddressFault::kDecimal:
        fail(name + ": '" + cli::shown(text, kValueShown) +
             "' is no address: write it in hex, with 0x");
        return false;
      case AddressFault::kTooHigh:
        fail(name + ": " + cli::shown(text, kValueShown) + ": " + addressFaultText(address));
        return false;
      case AddressFault::kZero:
      case AddressFault::kOverlapsChip:
        fail(name + ": " + addressFaultText(address));
        return false;
    }
    return false;
  }

  // One process cannot claim a port twice: the second claim would wait for the first.
  void checkDevices(const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // Paths are compared as written; no link is followed and no spelling is evened out.
        if (entries[j].device == entries[i].device) {
          fail(cli::shown(entries[i].device, kValueShown) + " is given twice (entries " +
               std::to_string(entries[j].number) + " and " + std::to_string(entries[i].number) +
               ")");
          // One message for each repeated entry is enough: a device given three times is reported
          // as entries 1 and 2, then as entries 1 and 3.
          break;
        }
      }
    }
  }

  void checkAddresses(const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].addressed) continue;
      for (std::size_t j = 0; j < i; ++j) {
        // Entries without an address are passed over, since their base is still 0 and they get a
        // free address later.
        if (!entries[j].addressed || !overlap(entries[i].base, entries[j].base)) continue;
        const std::string both = "entries " + std::to_string(entries[j].number) + " and " +
                                 std::to_string(entries[i].number);
        // Equal bases are a case of overlap too, but are told more plainly than by two identical
        // register ranges.
        if (entries[i].base == entries[j].base) {
          fail(both + " both use " + hex(entries[i].base));
        } else {
          fail(both + ": the registers " + registersText(entries[j].base) + " and " +
               registersText(entries[i].base) + " overlap");
        }
        break;
      }
    }
  }

  // Entries without an address take the standard addresses in order, skipping
  // those that an addressed entry uses or overlaps.
  void assignAddresses(std::vector<Entry>& entries) {
    std::vector<std::uint16_t> taken;
    // Collects every given address before any is handed out, so an addressed entry keeps its place
    // even when it comes last. With /dev/parport0,0x378=/dev/parport1 the first device finds 0x378
    // taken and goes to 0x278.
    for (const Entry& e : entries) {
      if (e.addressed) taken.push_back(e.base);
    }
    for (Entry& e : entries) {
      if (e.addressed) continue;
      const auto free = std::find_if(kPpdevAddresses.begin(), kPpdevAddresses.end(), [&](auto a) {
        return std::none_of(taken.begin(), taken.end(), [&](auto t) { return overlap(a, t); });
      });
      if (free == kPpdevAddresses.end()) {
        // The addresses are spelled out in this text, so it must be changed together with
        // kPpdevAddresses.
        fail(entryName(e.number) + ": no address is left among 0x378, 0x278 and 0x3BC for " +
             cli::shown(e.device, kValueShown) + ", so give it one");
        // Later entries without an address would find none left either, so one message serves for
        // all of them.
        return;
      }
      e.base = *free;
      // Marks the address as used, so that the next entry without one moves on to another.
      taken.push_back(*free);
    }
  }

  const std::string& value_;
  PpdevSetup& setup_;
};

// The record returned by getgrgid lies in storage that a later call may overwrite, so the name is
// copied out at once. A group without a record is shown by its number.
std::string nameOfGroup(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

// Works as nameOfGroup does, with the number standing in for a user who has no record.
std::string nameOfUser(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

// The device's group may use it (Debian's udev rules give ppdev devices to lp),
// or it cannot be looked at: the user joins the group. A device no group may use (no udev, or a
// rule that leaves it to its owner) needs a rule first.
std::string permissionRemedy(const std::string& device) {
  struct stat st {};
  constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
  const bool known = ::stat(device.c_str(), &st) == 0;
  // Both bits are needed, since a group that may only read or only write cannot use the port. When
  // stat fails, the owner is unknown and lp is named as the likely group.
  if (!known || (st.st_mode & kGroupReadWrite) == kGroupReadWrite) {
    const std::string g = known ? nameOfGroup(st.st_gid) : "lp";
    return "is the user in group " + g + "? try: sudo usermod -aG " + g +
           " $USER, then log in again";
  }
  // Four octal digits and the closing zero fit with room to spare, as the mask keeps the value at
  // 07777 or below. A mode of rw for the owner alone prints as 0600.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "only " + nameOfUser(st.st_uid) + " may open it (mode " + mode + ", group " +
         nameOfGroup(st.st_gid) +
         "): give it to group lp with a udev rule, KERNEL==\"parport[0-9]*\", GROUP=\"lp\", "
         "MODE=\"0660\", then add the user: sudo usermod -aG lp $USER, and log in again "
         "(FIXTIPS.DOC)";
}

// Picks the advice by errno, and by the step where one matters. A null failure means that the open
// itself failed.
std::string remedy(const std::string& device, const PpdevPort::Failure* failure, int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return permissionRemedy(device);
    case ENOENT:
      return kLoadModules;
    case ENXIO:
    case ENODEV:
      return std::string("no parallel port behind it; ") + kLoadModules;
    case EBUSY:
      return "another program or driver holds the port; end that, then start glove again";
    case ENOTTY:
    case EINVAL:
    case EISDIR:
    case ENOTDIR:
      // These errors point to a wrong kind of file only at the open or the claim. Once the claim
      // has succeeded the device is a real port, so a later step falls through to the general
      // advice.
      if (failure == nullptr || failure->step == PpdevPort::Failure::Step::kClaim) {
        return "it is not a ppdev parallel port device; give one such as /dev/parport0 in " +
               std::string(kPpdevVariable);
      }
      break;
    default:
      break;
  }
  return "check the port, or name another device in " + std::string(kPpdevVariable);
}

void readMapping(const std::string& value, PpdevSetup& setup) {
  const WatchConfig watch = setup.config.watch;
  setup.config = PpdevConfig{};  // the mapping given replaces the default one
  setup.config.watch = watch;
  Reader(value, setup).read();
  // A value with an error leaves no ports at all, neither the default ones nor a part of those
  // given.
  if (!setup.ok()) setup.config.ports.clear();
}

// The variables of glove, the one list of them and the one text of each: --help
// prints it, and glove's man page is made from it (boards/man_page.h). Unset or
// empty, a variable takes its default.
constexpr auto kPpdevVariables = withRunVariables(std::to_array<SetUpVariable<PpdevSetup>>({
    {kPpdevVariable, readMapping,
     "/dev/parport0, /dev/parport1 and /dev/parport2, each where it exists: each at "
     "the address the kernel found it at when that is 0x378, 0x278 or 0x3BC, the others "
     "at those left, in that order",
     "Which device sits at which data-register address: one device, which is put at 0x378 "
     "(GLOVE_PPDEV=/dev/parport1), or a comma-separated list of ADDRESS=DEVICE entries "
     "(GLOVE_PPDEV=0x378=/dev/parport0,0x3BC=/dev/parport1). A device is a path, so it has a "
     "slash (./parport0 is one in the working directory). Entries without an address take, "
     "in the order given, the first of 0x378, 0x278 and 0x3BC that no addressed entry "
     "overlaps and no earlier entry took. A bad value stops glove with status 2 before the "
     "program starts.",
     "0x378=/dev/parport0,0x3BC=/dev/parport1"},
}));

}  // namespace

namespace {

// The I/O address the kernel found parportN at: the first number of its
// base-addr file, in decimal ("888\t0"); 0 when the kernel does not say.
unsigned kernelBase(const std::string& kernelDir, std::size_t n) {
  std::ifstream in(kernelDir + "/parport" + std::to_string(n) + "/base-addr");
  unsigned base = 0;
  if (!(in >> base)) return 0;
  return base;
}

}  // namespace

// Places three devices on three addresses in two passes. If the kernel found parport0 at 0x278 and
// parport1 at 0x378 and says nothing of parport2, the first pass puts parport1 at 0x378 and
// parport0 at 0x278, and the second gives parport2 the remaining 0x3BC.
PpdevConfig defaultPpdevConfig(const std::string& deviceDir, const std::string& kernelDir) {
  PpdevConfig config;
  config.defaults = true;
  // The kernel numbers its ports in the order it found them, which need not be
  // their addresses' (ACPI may list 0x278 first): a port at a standard address
  // sits there, the others take the addresses left, in order.
  constexpr std::size_t kCount = kPpdevAddresses.size();
  std::array<std::string, kCount> placed;  // by address: the device there
  std::vector<std::size_t> unplaced;
  for (std::size_t n = 0; n < kCount; ++n) {
    const unsigned base = kernelBase(kernelDir, n);
    const auto at = std::find(kPpdevAddresses.begin(), kPpdevAddresses.end(), base);
    const auto slot = static_cast<std::size_t>(at - kPpdevAddresses.begin());
    // When two ports report the same address, the lower number keeps it and the other waits for a
    // free one. An unknown base of 0 matches no address and ends up waiting too.
    if (at != kPpdevAddresses.end() && placed[slot].empty()) {
      placed[slot] = deviceDir + "/parport" + std::to_string(n);
    } else {
      unplaced.push_back(n);
    }
  }
  for (const std::size_t n : unplaced) {
    // An empty place is always found: each device either filled one or is in unplaced, so there
    // are as many empty places as devices still waiting.
    const auto free = std::find(placed.begin(), placed.end(), std::string());
    *free = deviceDir + "/parport" + std::to_string(n);
  }
  // The ports come out in the order of kPpdevAddresses, not of the device numbers. That order is
  // also the one in which they are opened and described.
  for (std::size_t i = 0; i < kCount; ++i)
    config.ports.push_back({kPpdevAddresses[i], placed[i], true});
  return config;
}

std::string ppdevVariablesHelp() {
  return variablesHelp(kPpdevVariables);
}

std::vector<VariableText> ppdevVariables() {
  return variableTexts(kPpdevVariables);
}

// The default mapping is put in place first, so a variable that is unset or empty has nothing to
// do. Errors are only gathered here; the caller must check ok() before using the config.
PpdevSetup readPpdevSetup(const Getenv& getenv) {
  PpdevSetup setup;
  setup.config = defaultPpdevConfig();
  readVariables(kPpdevVariables, getenv, setup);
  return setup;
}

// The first words name the step that failed and the brackets hold the remedy. The caller passes
// the errno value in, so later calls that change errno cannot alter the message.
std::string describePpdevFailure(const std::string& device, const PpdevPort::Failure* failure,
                                 int error) {
  const std::string d = cli::shown(device, kValueShown);
  if (failure == nullptr) {
    return "cannot open " + d + ": " + std::strerror(error) + " (" +
           remedy(device, failure, error) + ")";
  }
  switch (failure->step) {
    case PpdevPort::Failure::Step::kClaim:
      // EINTR from the claim is told as a wait that ran out, since its system text would not help
      // the user. The patience is divided by 1000 to give whole seconds.
      if (error == EINTR) {
        return "cannot claim " + d + ": still in use after " +
               std::to_string(PpdevPort::kClaimPatience.count() / 1000) +
               " s (another program or the printer driver holds it; end that, then start glove "
               "again)";
      }
      return "cannot claim " + d + ": " + std::strerror(error) + " (" +
             remedy(device, failure, error) + ")";
    case PpdevPort::Failure::Step::kCompatibilityMode:
      return "cannot put " + d + " into compatibility mode: " + std::strerror(error) + " (" +
             remedy(device, failure, error) + ")";
    case PpdevPort::Failure::Step::kDataForward:
      return "cannot turn the data lines of " + d + " to output: " + std::strerror(error) + " (" +
             remedy(device, failure, error) + ")";
  }
  return "cannot use " + d;
}

// Tries each mapping on its own, so one bad device does not keep the others from being attached.
// Every mapping ends up as a port, as a problem, or as a silent absence counted for the message at
// the end.
PpdevPorts openPpdevPorts(const PpdevConfig& config, const PpdevHost& host) {
  PpdevPorts result;
  std::size_t absent = 0;
  for (const PpdevMapping& mapping : config.ports) {
    OpenedChannel opened = host.open(mapping.device);
    if (!opened.channel) {
      // Only a missing file is passed over in silence. A default device that exists but may not be
      // opened still gets its own message.
      if (mapping.optional && opened.error == ENOENT) {
        ++absent;
        continue;
      }
      result.problems.push_back(describePpdevFailure(mapping.device, nullptr, opened.error));
      continue;
    }
    // The port takes over the open channel before the claim is tried, so on failure both go
    // together when port leaves scope.
    auto port = std::make_unique<PpdevPort>(mapping.base, mapping.device, std::move(opened.channel),
                                            host.reportFd);
    PpdevPort::Failure failure{};
    if (!port->claim(failure)) {
      result.problems.push_back(describePpdevFailure(mapping.device, &failure, failure.error));
      continue;  // released and closed here, never attached
    }
    result.ports.push_back(std::move(port));
  }
  // Speaks up only if every device was skipped in silence, as otherwise the user would learn
  // nothing. If two are missing and the third was refused, the message about the third is already
  // there.
  if (!config.ports.empty() && absent == config.ports.size()) {
    std::vector<std::string> devices;
    for (const PpdevMapping& m : config.ports) devices.push_back(cli::shown(m.device, kValueShown));
    const std::string which = devices.size() == 1 ? devices.front() + " does not exist"
                                                  : "none of " + prose(devices) + " exists";
    result.problems.push_back("no parallel port device: " + which + " (" + kLoadModules +
                              "; or name the device in " + kPpdevVariable + ")");
  }
  return result;
}

// Refers to what is said above, so the problems from openPpdevPorts must be printed before it.
std::string noPortAttached() {
  return std::string(
             "no parallel port attached, so no glove could answer and the program does "
             "not start; mend what is said above, or: load the drivers (sudo modprobe "
             "ppdev parport_pc), let the user open /dev/parport* (sudo usermod -aG lp "
             "$USER, then log in again), or name the port's device in ") +
         kPpdevVariable + " (glove --help; FIXTIPS.DOC)";
}

// Returns the line without an ending, because the start-up code adds the description of the
// watchers to it.
std::string describePpdev(const std::vector<std::unique_ptr<PpdevPort>>& ports) {
  std::string s = "real parallel ports through ppdev: ";
  if (ports.empty()) {
    return s + "none attached, so no glove can answer (every port address reads 0xFF)";
  }
  std::vector<std::string> items;
  for (const auto& p : ports)
    items.push_back(cli::shown(p->device(), kValueShown) + " at " + hex(p->base()));
  return s + prose(items);
}

}  // namespace boards
