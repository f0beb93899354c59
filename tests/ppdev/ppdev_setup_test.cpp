// The glove board's set-up: GLOVE_PPDEV read through a fake getenv, the default
// mapping, what is reported for each device left out (opened through a fake, and
// for real on files that are no parallel port), and the assembled machine.
#include "boards/ppdev_setup.h"

#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "boards/ppdev.h"
#include "fake_channel.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "support/scripted_console.h"

namespace ppdevtest {
namespace {

namespace fs = std::filesystem;
using boards::hex;
using boards::PpdevConfig;
using boards::PpdevMapping;
using boards::PpdevSetup;

// The exact end of every bad-value message; the test of bad values compares it character by
// character, so a change of wording there has to be made here too.
const std::string kHint =
    "; give a device such as /dev/parport0, or a list of ADDRESS=DEVICE such as "
    "0x378=/dev/parport0,0x3BC=/dev/parport1";
// Shared by the messages for a device that does not exist and for one with no port behind it.
const std::string kLoadModules =
    "is the parport_pc module loaded? try: sudo modprobe ppdev parport_pc";

// Reads the set-up from a map in place of the real environment. An absent name gives nullptr, as
// getenv does, while a variable set to nothing gives an empty string. The pointers handed out lead
// into the map, so they hold only as long as the caller's map does; for a braced argument that is
// the end of the calling statement.
PpdevSetup setUp(const std::map<std::string, std::string>& environment) {
  return boards::readPpdevSetup([&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  });
}

// "0x378=/dev/parport0 0x278=/dev/parport1"
std::string mappings(const PpdevConfig& config) {
  std::string s;
  for (const PpdevMapping& m : config.ports) {
    if (!s.empty()) s += ' ';
    s += hex(m.base);
    s += '=';
    s += m.device;
    // The question mark shows a device that may be absent without a complaint, so the expected
    // strings test that flag together with the address and the path.
    if (m.optional) s += '?';
  }
  return s;
}

TEST(PpdevSetup, UnsetOrEmptyTheDefaultsAreParport0To2AtTheThreeAddressesEachIfItExists) {
  // The third environment holds near misses, a longer name and a lower-case one; the set-up must
  // ask for GLOVE_PPDEV exactly and so find nothing.
  const std::map<std::string, std::string> environments[] = {
      {},
      {{"GLOVE_PPDEV", ""}},
      {{"GLOVE_PPDEVS", "/dev/parport3"}, {"glove_ppdev", "/dev/parport3"}},  // names are exact
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(::testing::Message() << environment.size() << " variables set");
    const PpdevSetup s = setUp(environment);
    ASSERT_TRUE(s.ok()) << s.errors.front();
    EXPECT_TRUE(s.config.defaults);
    EXPECT_EQ(mappings(s.config), "0x378=/dev/parport0? 0x278=/dev/parport1? 0x3BC=/dev/parport2?");
  }
  // The directory given replaces /dev in the paths, and the addresses stay the same. The tests on
  // real files below depend on this.
  EXPECT_EQ(mappings(boards::defaultPpdevConfig("fake/dev")),
            "0x378=fake/dev/parport0? 0x278=fake/dev/parport1? 0x3BC=fake/dev/parport2?");
}

TEST(PpdevSetup, GoodValuesGiveTheirMapping) {
  struct Row {
    std::string value;
    std::string expected;
  };
  // Addressed entries are placed before the others, wherever they stand: in
  // "/dev/parport0,0x378=/dev/parport1" the second entry holds 0x378, so the first gets 0x278.
  // Overlap counts as use: 0x279 covers 0x279-0x27B and so blocks 0x278, which sends /dev/c to
  // 0x3BC. The output keeps the order of the entries. The edge rows use three registers: 0x1D ends
  // at 0x1F, just below 0x20, and 0xFFFD ends at 0xFFFF.
  const Row rows[] = {
      {"/dev/parport0", "0x378=/dev/parport0"},
      {"/dev/parport1", "0x378=/dev/parport1"},
      {"/dev/parport1,/dev/parport0", "0x378=/dev/parport1 0x278=/dev/parport0"},
      {"/dev/a,/dev/b,/dev/c", "0x378=/dev/a 0x278=/dev/b 0x3BC=/dev/c"},
      {"0x378=/dev/parport0,0x3BC=/dev/parport1", "0x378=/dev/parport0 0x3BC=/dev/parport1"},
      {"0x3bc=/dev/parport0", "0x3BC=/dev/parport0"},
      {"0X2BC=/dev/parport3", "0x2BC=/dev/parport3"},
      {"0x0378=/dev/parport0", "0x378=/dev/parport0"},
      // Without an address: the first standard one that no addressed entry uses.
      {"0x378=/dev/parport1,/dev/parport0", "0x378=/dev/parport1 0x278=/dev/parport0"},
      {"/dev/parport0,0x378=/dev/parport1", "0x278=/dev/parport0 0x378=/dev/parport1"},
      {"0x279=/dev/a,/dev/b,/dev/c", "0x279=/dev/a 0x378=/dev/b 0x3BC=/dev/c"},
      {"0x278=/dev/a,/dev/b,/dev/c", "0x278=/dev/a 0x378=/dev/b 0x3BC=/dev/c"},
      {"0x2BC=/dev/a,/dev/b,/dev/c,/dev/d", "0x2BC=/dev/a 0x378=/dev/b 0x278=/dev/c 0x3BC=/dev/d"},
      {"0x37B=/dev/a,0x378=/dev/b", "0x37B=/dev/a 0x378=/dev/b"},  // next to each other
      {"0x44=/dev/a", "0x44=/dev/a"},                              // just past the timer
      {"0x1D=/dev/a", "0x1D=/dev/a"},  // just before the interrupt controller
      {"0xFFFD=/dev/a", "0xFFFD=/dev/a"},
      {"./parport0", "0x378=./parport0"},  // in the working directory
      {"0x378=/dev/odd=name", "0x378=/dev/odd=name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("GLOVE_PPDEV='" + row.value + "'");
    const PpdevSetup s = setUp({{"GLOVE_PPDEV", row.value}});
    ASSERT_TRUE(s.ok()) << s.errors.front();
    // A value from the user is no default, and its devices are not optional: none of the expected
    // mappings has a question mark.
    EXPECT_FALSE(s.config.defaults);
    EXPECT_EQ(mappings(s.config), row.expected);
  }
}

TEST(PpdevSetup, BadValuesAreReportedNamingTheVariableAndWhatToGive) {
  struct Row {
    std::string value;
    std::string expected;  // a part of the message
  };
  // The range rows are the neighbours of the good ones: 0x1E reaches 0x20, 0x3E reaches 0x40, and
  // 0xFFFE would end at 0x10000. The very long address needs more than 64 bits and must be
  // refused, not wrapped round to 0x378. In the last row no standard address is named, yet 0x379,
  // 0x27A and 0x3BE each overlap one of the three, so /dev/d has nowhere to go.
  const Row rows[] = {
      {",/dev/parport0", "entry 1 is empty"},
      {"/dev/parport0,,/dev/parport1", "entry 2 is empty"},
      {"/dev/parport0,", "entry 2 is empty"},
      {" /dev/parport0", "entry 1 ' /dev/parport0' begins or ends with a space"},
      {"/dev/parport0,/dev/parport1 ", "entry 2 '/dev/parport1 ' begins or ends with a space"},
      {"378=/dev/parport0", "entry 1: '378' is no address: write it in hex, with 0x"},
      {"lpt1=/dev/parport0", "entry 1: 'lpt1' is no address"},
      {"=/dev/parport0", "entry 1: '' is no address"},
      {"0x=/dev/parport0", "entry 1: '0x' is no address"},
      {"-0x378=/dev/parport0", "'-0x378' is no address"},
      {"0x37G=/dev/parport0", "'0x37G' is no address"},
      {"0x0=/dev/parport0", "entry 1: 0 is no port address"},
      {"0xFFFE=/dev/parport0", "must lie at or below 0xFFFF (highest address 0xFFFD)"},
      {"0x100000000000000000378=/dev/parport0", "must lie at or below 0xFFFF"},
      {"0x1E=/dev/a", "its registers 0x1E-0x20 overlap the interrupt controller at 0x20-0x21"},
      {"0x21=/dev/a", "overlap the interrupt controller at 0x20-0x21"},
      {"0x3E=/dev/a", "its registers 0x3E-0x40 overlap the interval timer at 0x40-0x43"},
      {"0x43=/dev/a", "overlap the interval timer at 0x40-0x43"},
      {"0x378=", "entry 1: no device after '0x378='"},
      {"lpt1", "entry 1: 'lpt1' is no device path"},
      {"0x378", "entry 1: '0x378' is no device path"},
      {"/dev/parport0,0x278=parport1", "entry 2: 'parport1' is no device path"},
      {"0x378=/dev/a,0x378=/dev/b", "entries 1 and 2 both use 0x378"},
      {"0x378=/dev/a,0x37A=/dev/b",
       "entries 1 and 2: the registers 0x378-0x37A and 0x37A-0x37C overlap"},
      {"/dev/parport0,/dev/parport0", "/dev/parport0 is given twice (entries 1 and 2)"},
      {"0x378=/dev/parport0,0x278=/dev/parport0", "is given twice (entries 1 and 2)"},
      {"/dev/a,/dev/b,/dev/c,/dev/d",
       "entry 4: no address is left among 0x378, 0x278 and 0x3BC for /dev/d, so give it one"},
      {"0x378=/dev/a,0x278=/dev/b,0x3BC=/dev/c,/dev/d", "entry 4: no address is left"},
      {"0x379=/dev/a,0x27A=/dev/b,0x3BE=/dev/c,/dev/d", "entry 4: no address is left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("GLOVE_PPDEV='" + row.value + "'");
    const PpdevSetup s = setUp({{"GLOVE_PPDEV", row.value}});
    // One mistake gives one message, with no follow-up errors. If there is none, the mapping that
    // was wrongly accepted is printed, since an empty list has no last element to show.
    ASSERT_EQ(s.errors.size(), 1u) << (s.errors.empty() ? mappings(s.config) : s.errors.back());
    const std::string& e = s.errors.front();
    // The message names the variable and its value, says what is wrong, and then
    // what to give instead.
    EXPECT_EQ(e.rfind("GLOVE_PPDEV='" + row.value + "': ", 0), 0u) << e;
    EXPECT_NE(e.find(row.expected), std::string::npos) << e;
    // The hint has to be the very end of the message, not just somewhere in it.
    EXPECT_EQ(e.substr(e.size() - kHint.size()), kHint) << e;
    EXPECT_TRUE(s.config.ports.empty()) << "a bad value maps nothing";
  }
}

TEST(PpdevSetup, EveryBadEntryIsReportedAndTheValueIsShownPrintably) {
  // Three entries, each wrong in its own way, so one run tells the user about all of them. The
  // control character ends at the equals sign, which is no hex digit, and must appear in the
  // messages as the four visible characters \x01.
  const PpdevSetup s = setUp({{"GLOVE_PPDEV", "0x0=/dev/a,,lpt\x01=/dev/b"}});
  ASSERT_EQ(s.errors.size(), 3u);
  // rfind() with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(s.errors[0].rfind("GLOVE_PPDEV='0x0=/dev/a,,lpt\\x01=/dev/b': entry 1: 0 is no", 0), 0u)
      << s.errors[0];
  EXPECT_NE(s.errors[1].find("entry 2 is empty"), std::string::npos) << s.errors[1];
  EXPECT_NE(s.errors[2].find("entry 3: 'lpt\\x01' is no address"), std::string::npos)
      << s.errors[2];
}

// --- opening and claiming ------------------------------------------------------

// Devices that a test makes up: each path opens a fake channel, or fails with an
// errno value; paths not listed do not exist.
class FakeDevices {
 public:
  // Makes the device exist on first use. The reference stays good while more devices are added,
  // because a std::map does not move its elements; tests keep it to look at the requests later.
  Kernel& device(const std::string& path) { return kernels_[path]; }
  // Takes precedence over device() for the same path, as host() looks here first.
  void failOpen(const std::string& path, int error) { openErrors_[path] = error; }

  // The function returned holds a pointer to this object, and the channels it opens work on the
  // kernels stored here, so the FakeDevices must outlive both the host and the ports opened
  // through it.
  boards::PpdevHost host() {
    boards::PpdevHost host;
    host.open = [this](const std::string& path) -> devices::OpenedChannel {
      if (const auto e = openErrors_.find(path); e != openErrors_.end())
        return {nullptr, e->second};
      if (const auto k = kernels_.find(path); k != kernels_.end()) return {channelTo(k->second), 0};
      // An unlisted path fails just as a missing device file does, which is what lets the tests
      // tell optional devices from required ones.
      return {nullptr, ENOENT};
    };
    return host;
  }

 private:
  std::map<std::string, Kernel> kernels_;
  std::map<std::string, int> openErrors_;
};

// Writes the ports in the same form as mappings(), but from the ports that were really opened and
// claimed, so a device left out is missing here.
std::string attached(const boards::PpdevPorts& opened) {
  std::string s;
  for (const auto& p : opened.ports) {
    if (!s.empty()) s += ' ';
    s += hex(p->base());
    s += '=';
    s += p->device();
  }
  return s;
}

TEST(PpdevPorts, WithNoDefaultDeviceThereOneLineSaysSoWithTheRemedy) {
  FakeDevices fakes;
  const boards::PpdevPorts opened =
      boards::openPpdevPorts(boards::defaultPpdevConfig(), fakes.host());
  EXPECT_TRUE(opened.ports.empty());
  ASSERT_EQ(opened.problems.size(), 1u);
  // Three absent defaults give a single line; three separate complaints would fail the size check
  // above.
  EXPECT_EQ(opened.problems[0],
            "no parallel port device: none of /dev/parport0, /dev/parport1 and /dev/parport2 "
            "exists (" +
                kLoadModules + "; or name the device in GLOVE_PPDEV)");
}

TEST(PpdevPorts, AbsentDefaultsAreSkippedInSilenceAndThePresentOnesClaimed) {
  FakeDevices fakes;
  // Only this device exists, so it keeps its own default address, 0x278, and does not move up to
  // the free 0x378.
  Kernel& parport1 = fakes.device("/dev/parport1");
  const boards::PpdevPorts opened =
      boards::openPpdevPorts(boards::defaultPpdevConfig(), fakes.host());
  EXPECT_TRUE(opened.problems.empty()) << opened.problems.front();
  EXPECT_EQ(attached(opened), "0x278=/dev/parport1");
  ASSERT_FALSE(parport1.requests.empty());
  // Being listed as attached is not enough: the first request must show that the claim really
  // reached the device.
  EXPECT_EQ(parport1.requests.front().request, static_cast<unsigned long>(PPCLAIM));
}

TEST(PpdevPorts, ADeviceThatCannotBeOpenedOrClaimedIsReportedOnceAndLeftOut) {
  FakeDevices fakes;
  fakes.device("/dev/parport0");
  fakes.failOpen("/dev/parport1", EACCES);
  Kernel& parport2 = fakes.device("/dev/parport2");
  // This device opens but refuses the claim. Being optional excuses a default that is absent, not
  // one that exists and fails, so both this and the EACCES of parport1 are reported, in the order
  // of the devices.
  parport2.failing = PPCLAIM;
  parport2.failError = ENXIO;
  const boards::PpdevPorts opened =
      boards::openPpdevPorts(boards::defaultPpdevConfig(), fakes.host());
  EXPECT_EQ(attached(opened), "0x378=/dev/parport0");
  ASSERT_EQ(opened.problems.size(), 2u);
  EXPECT_EQ(opened.problems[0],
            "cannot open /dev/parport1: Permission denied (is the user in group lp? try: sudo "
            "usermod -aG lp $USER, then log in again)");
  EXPECT_EQ(opened.problems[1],
            "cannot claim /dev/parport2: No such device or address (no "
            "parallel port behind it; " +
                kLoadModules + ")");
  EXPECT_TRUE(parport2.closed) << "a device left out is closed at once";
}

TEST(PpdevPorts, AMissingDeviceNamedInTheVariableIsReported) {
  FakeDevices fakes;
  fakes.device("/dev/parport0");
  // The same ENOENT that is passed over for a default is reported here, because the user named the
  // device. The other entry is attached all the same: one failure does not stop the rest.
  const PpdevSetup s = setUp({{"GLOVE_PPDEV", "0x278=/dev/parport0,0x3BC=/dev/parport3"}});
  ASSERT_TRUE(s.ok());
  const boards::PpdevPorts opened = boards::openPpdevPorts(s.config, fakes.host());
  EXPECT_EQ(attached(opened), "0x278=/dev/parport0");
  ASSERT_EQ(opened.problems.size(), 1u);
  EXPECT_EQ(opened.problems[0],
            "cannot open /dev/parport3: No such file or directory (" + kLoadModules + ")");
}

TEST(PpdevPorts, EachFailureSaysWhatFailedAndWhatToDo) {
  using Step = devices::PpdevPort::Failure::Step;
  // The step counts only when open is false; in the rows for a failed open it is a filler.
  struct Row {
    bool open;  // the open failed, else the step
    Step step;
    int error;
    std::string expected;
  };
  const std::string notAPort =
      "(it is not a ppdev parallel port device; give one such as /dev/parport0 in GLOVE_PPDEV)";
  // The advice depends on the error as well as on the step. EINTR on the claim is described as a
  // wait that ran out, in line with callWithPatience(), which gives EINTR for a call it cuts
  // short. EROFS and the two later steps get the general advice to check the port.
  const Row rows[] = {
      {true, Step::kClaim, EACCES, "cannot open D: Permission denied (is the user in group lp?"},
      {true, Step::kClaim, EPERM,
       "cannot open D: Operation not permitted (is the user in group lp?"},
      {true, Step::kClaim, ENOENT,
       "cannot open D: No such file or directory (" + kLoadModules + ")"},
      {true, Step::kClaim, ENODEV, "cannot open D: No such device (no parallel port behind it; "},
      {true, Step::kClaim, EISDIR, "cannot open D: Is a directory " + notAPort},
      {true, Step::kClaim, EROFS,
       "cannot open D: Read-only file system (check the port, or name another device in "
       "GLOVE_PPDEV)"},
      {false, Step::kClaim, ENOTTY, "cannot claim D: Inappropriate ioctl for device " + notAPort},
      {false, Step::kClaim, EBUSY,
       "cannot claim D: Device or resource busy (another program or driver holds the port; end "
       "that, then start glove again)"},
      {false, Step::kClaim, EINTR,
       "cannot claim D: still in use after 3 s (another program or the printer driver holds it; "
       "end that, then start glove again)"},
      {false, Step::kCompatibilityMode, EINVAL,
       "cannot put D into compatibility mode: Invalid argument (check the port, or name another "
       "device in GLOVE_PPDEV)"},
      {false, Step::kDataForward, EIO,
       "cannot turn the data lines of D to output: Input/output error (check the port"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    const devices::PpdevPort::Failure failure{row.step, row.error};
    // A null failure pointer says that the open itself failed, and then the error number is the
    // third argument.
    const std::string message =
        boards::describePpdevFailure("D", row.open ? nullptr : &failure, row.error);
    // Only the beginning is compared, so a row may stop in the middle of the advice; the closing
    // bracket checked next shows that the advice was finished.
    EXPECT_EQ(message.rfind(row.expected, 0), 0u) << message;
    EXPECT_EQ(message.back(), ')') << message;
  }
}

// A directory of its own with files that are no parallel port.
class ScratchDir {
 public:
  // create_directory() returns false when the directory already exists, so a name in use leads to
  // another draw and two test runs never share a directory. Other errors throw and end the loop.
  ScratchDir() {
    std::random_device random;
    do {
      path_ = fs::temp_directory_path() / ("glove-ppdev-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~ScratchDir() {
    // With an error_code, remove_all() reports trouble there and does not throw from the
    // destructor; a failed clean-up leaves the test's result alone.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path_ / name) << "not a port\n";
    return (path_ / name).string();
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// The kernel numbers its ports as it finds them (ACPI may list 0x278 before
// 0x378): by default each device sits at the address the kernel found it at
// (its base-addr, in decimal) when that is a standard one, the rest in order.
TEST(PpdevSetup, TheDefaultsPutEachPortAtTheAddressTheKernelFoundItAt) {
  struct Row {
    std::map<std::string, std::string> bases;  // parportN -> base-addr's text
    std::string expected;
  };
  // In hex, 632 is 0x278, 888 is 0x378, 956 is 0x3BC and 59392 is 0xE800. In the fourth row
  // parport1 gets 0x378 first; parport2 asks for the same address and parport0's is not standard,
  // so these two fill 0x278 and 0x3BC in the order of their numbers. Text that is not a number
  // counts as no address known.
  const Row rows[] = {
      {{}, "0x378=D/parport0? 0x278=D/parport1? 0x3BC=D/parport2?"},
      {{{"parport0", "632\t0\n"}, {"parport1", "888\t0\n"}},
       "0x378=D/parport1? 0x278=D/parport0? 0x3BC=D/parport2?"},
      {{{"parport0", "956\t1980\n"}}, "0x378=D/parport1? 0x278=D/parport2? 0x3BC=D/parport0?"},
      // A card's port elsewhere, and a second one claiming a taken address.
      {{{"parport0", "59392\t59400\n"}, {"parport1", "888\t0\n"}, {"parport2", "888\t0\n"}},
       "0x378=D/parport1? 0x278=D/parport0? 0x3BC=D/parport2?"},
      {{{"parport0", "not a number\n"}}, "0x378=D/parport0? 0x278=D/parport1? 0x3BC=D/parport2?"},
  };
  for (const Row& row : rows) {
    // A new directory for each row, so that no base-addr file of an earlier row is still there.
    ScratchDir kernel;
    for (const auto& [port, text] : row.bases) {
      fs::create_directory(fs::path(kernel.path()) / port);
      std::ofstream(fs::path(kernel.path()) / port / "base-addr") << text;
    }
    // The first argument only shows up in the device paths; the addresses come from the directory
    // given second.
    std::string shown = mappings(boards::defaultPpdevConfig("D", kernel.path()));
    EXPECT_EQ(shown, row.expected) << row.bases.size() << " base-addr files";
  }
}

TEST(PpdevPorts, RealFilesThatAreNoParallelPortAreOpenedButNotClaimed) {
  ScratchDir dir;
  const std::string parport0 = dir.file("parport0");
  const std::string parport2 = dir.file("parport2");
  // No host is passed, so the files are really opened. Ordinary files open well, and it is the
  // PPCLAIM request that fails on them with ENOTTY.
  const boards::PpdevPorts opened = boards::openPpdevPorts(boards::defaultPpdevConfig(dir.path()));
  EXPECT_TRUE(opened.ports.empty());
  const std::string notAPort =
      ": Inappropriate ioctl for device (it is not a ppdev parallel port device; give one such as "
      "/dev/parport0 in GLOVE_PPDEV)";
  // parport1 does not exist and is passed over in silence.
  EXPECT_EQ(opened.problems, (std::vector<std::string>{"cannot claim " + parport0 + notAPort,
                                                       "cannot claim " + parport2 + notAPort}));
}

TEST(PpdevPorts, RealPathsNamedInTheVariableEachSayWhatIsWrong) {
  ScratchDir dir;
  // Three different failures from the real system: /dev/null opens but refuses the claim, a
  // directory cannot be opened for writing, and parport9 does not exist. One problem is expected
  // for each, in the order of the entries.
  const PpdevSetup s = setUp({{"GLOVE_PPDEV", "0x378=/dev/null,0x278=" + dir.path() +
                                                  ",0x3BC=" + dir.path() + "/parport9"}});
  ASSERT_TRUE(s.ok()) << s.errors.front();
  const boards::PpdevPorts opened = boards::openPpdevPorts(s.config);
  EXPECT_TRUE(opened.ports.empty());
  ASSERT_EQ(opened.problems.size(), 3u);
  EXPECT_EQ(opened.problems[0].rfind("cannot claim /dev/null: Inappropriate ioctl for device (", 0),
            0u)
      << opened.problems[0];
  EXPECT_EQ(opened.problems[1].rfind("cannot open " + dir.path() + ": Is a directory (", 0), 0u)
      << opened.problems[1];
  EXPECT_EQ(opened.problems[2], "cannot open " + dir.path() +
                                    "/parport9: No such file or directory (" + kLoadModules + ")");
}

TEST(PpdevPorts, AnEmptyDeviceDirectoryHasNoneOfTheDefaults) {
  ScratchDir dir;
  const boards::PpdevPorts opened = boards::openPpdevPorts(boards::defaultPpdevConfig(dir.path()));
  EXPECT_TRUE(opened.ports.empty());
  ASSERT_EQ(opened.problems.size(), 1u);
  // The message must name the directory that was searched, not a fixed /dev.
  EXPECT_NE(opened.problems[0].find("none of " + dir.path() + "/parport0, "), std::string::npos)
      << opened.problems[0];
}

TEST(PpdevPorts, TheDescriptionListsWhatIsAttached) {
  // The devices are shared by all the rows. Each round's ports are destroyed at the end of the
  // loop body, so the next row claims devices that have been released.
  FakeDevices fakes;
  fakes.device("/dev/parport0");
  fakes.device("/dev/parport1");
  fakes.device("/dev/parport2");
  struct Row {
    std::string value;
    std::string expected;
  };
  // The first row names a device that the fakes do not have, which gives the text for no ports.
  // The others cover the joining of one, two and three names: commas between them, and "and"
  // before the last.
  const Row rows[] = {
      {"/dev/parport3",
       "real parallel ports through ppdev: none attached, so no glove can answer (every port "
       "address reads 0xFF)"},
      {"/dev/parport0", "real parallel ports through ppdev: /dev/parport0 at 0x378"},
      {"/dev/parport1,/dev/parport0",
       "real parallel ports through ppdev: /dev/parport1 at 0x378 and /dev/parport0 at 0x278"},
      {"/dev/parport0,/dev/parport1,0x2BC=/dev/parport2",
       "real parallel ports through ppdev: /dev/parport0 at 0x378, /dev/parport1 at 0x278 and "
       "/dev/parport2 at 0x2BC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const PpdevSetup s = setUp({{"GLOVE_PPDEV", row.value}});
    ASSERT_TRUE(s.ok());
    const boards::PpdevPorts opened = boards::openPpdevPorts(s.config, fakes.host());
    EXPECT_EQ(boards::describePpdev(opened.ports), row.expected);
  }
}

// --- the machine -----------------------------------------------------------------

TEST(PpdevMachine, ThePortsSitAtTheirAddressesAndEverythingElseIsTheEmptyBus) {
  FakeDevices fakes;
  Kernel& parport0 = fakes.device("/dev/parport0");
  Kernel& parport1 = fakes.device("/dev/parport1");
  parport0.status = 0x6F;
  parport1.status = 0x7F;
  // The addresses are crossed on purpose against the defaults: parport0 is at 0x3BC and parport1
  // at 0x378, so a machine that went by device number would answer with the wrong status byte.
  const PpdevSetup s = setUp({{"GLOVE_PPDEV", "0x3BC=/dev/parport0,0x378=/dev/parport1"}});
  ASSERT_TRUE(s.ok());
  boards::PpdevPorts opened = boards::openPpdevPorts(s.config, fakes.host());
  ASSERT_EQ(opened.ports.size(), 2u);
  // Forgets the set-up requests, so the transcripts below hold only what the machine's bus caused.
  parport0.requests.clear();
  parport1.requests.clear();

  boards::PpdevOptions options;
  options.console = std::make_unique<testpc::ScriptedConsole>();
  // The ports move into the machine, and the test watches them from here on through the two
  // kernels. The fakes are declared earlier and so outlive the machine.
  auto pc = boards::assemblePpdev(std::move(opened.ports), std::move(options));
  machine::Bus& bus = pc.machine->bus();

  // 0x3BD is the base 0x3BC plus 1, the status register; the two kernels hold different bytes, so
  // a mix-up of the ports would show.
  EXPECT_EQ(bus.read(0x3BD), 0x6F);
  EXPECT_EQ(bus.read(0x379), 0x7F);
  bus.write(0x3BC, 0x02);
  bus.write(0x378, 0x01);
  EXPECT_EQ(transcript(parport0.requests), "PPRSTATUS PPWDATA(2)");
  EXPECT_EQ(transcript(parport1.requests), "PPRSTATUS PPWDATA(1)");
  // 0x278 has no device: its reads float high and its writes go nowhere.
  EXPECT_EQ(bus.read(0x279), machine::Bus::kOpenBus);
  bus.write(0x278, 0x03);
  // Four is one read and one write for each of the two ports, so the accesses around 0x278 reached
  // neither of them.
  EXPECT_EQ(parport0.requests.size() + parport1.requests.size(), 4u);

  pc.machine.reset();  // the machine owns the ports: its end releases them
  // Exactly one release follows the two accesses, with nothing before it to reset the lines.
  EXPECT_EQ(transcript(parport0.requests), "PPRSTATUS PPWDATA(2) PPRELEASE");
  EXPECT_TRUE(parport0.closed);
  EXPECT_TRUE(parport1.closed);
}

}  // namespace
}  // namespace ppdevtest
