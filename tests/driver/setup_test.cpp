// Driver set-up: the settings it reads and adds, the calibration check, the probe
// over the three port choices, and what destruction leaves on the port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "machine/machine.h"

namespace drivertest {
namespace {

using machine::PortAccess;

// The expected texts are compared whole, so a changed character or an additional line of output
// fails the tests.
const char* const kCalibrationLines =
    "All timing parameters must be specified in GLOVE.INI.\n"
    "Please read DRVNOTES.DOC for more information.\n";
const char* const kWaiting = "Waiting for glove....(press any key to exit)\n";
const char* const kTerminated =
    "\nThe program was terminated (by a keystroke) before finding a glove attached.\n";

// One attempt on a port without a glove: the mode command (182 writes: 2 + 4 * 2 +
// 2 + 1 lead-in, 56 * 3 for the bits, 1 at the end) and 101 polls of one byte
// (19 writes and 8 reads each).
constexpr std::size_t kCommandWrites = 182;
constexpr std::size_t kByteWrites = 19;
constexpr std::size_t kByteReads = 8;
// That is 182 + 101 * 19 = 2101 writes. The 101 polls are the same failure limit that makes a
// running driver re-initialise the glove.
constexpr std::size_t kSilentAttemptWrites = kCommandWrites + 101 * kByteWrites;

// The range runs from the 0x278 port's data register to the 0x3BC port's control register, and
// takes in whatever lies between. The timer and interrupt controller ports are below it, so
// programming those does not count.
bool writesAnyParallelRegister(const testpc::AccessLog& log) {
  for (const auto& a : log.accesses()) {
    if (a.kind == PortAccess::Kind::kWrite && a.port >= 0x278 && a.port <= 0x3BE) return true;
  }
  return false;
}

TEST_F(DriverTest, WithoutTimingsOrPortTheDefaultsAreAddedAndTheCalibrationIsRefused) {
  plugGloveInto(lpt1);
  InitFile& ini = settings("[Smoothing]\nsmoothingEnabled=True\n");
  auto driver = std::make_unique<gloveDriver>(ini);

  EXPECT_EQ(output(), kCalibrationLines);
  EXPECT_EQ(driver->driverReady(), 0);
  EXPECT_FALSE(writesAnyParallelRegister(pc.log()));
  // The glove is plugged in, so this also shows that a refused calibration stops the driver before
  // it looks for one.
  EXPECT_EQ(glove.bytesPresented(), 0u);

  struct Added {
    const char* section;
    const char* key;
    const char* value;
  };
  for (const Added& row :
       {Added{"Parallel Port", "HexAlternatePort", "0x3BC"}, Added{"Timings", "D2BYTES", "100"},
        Added{"Timings", "D2BITS", "15"}, Added{"Timings", "D2SLOW", "1000"},
        Added{"Timings", "MillisecsPerSample", "100"}}) {
    SCOPED_TRACE(row.key);
    // A null fallback tells a key that is absent from one that is present with some value.
    const char* value = ini.find(row.section, row.key, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, row.value);
  }
  // The scaling pairs get no defaults. They have to come from a calibration, and their absence is
  // what makes the driver refuse.
  for (const char* key :
       {"D2BYTES.N", "D2BYTES.D", "D2BITS.N", "D2BITS.D", "D2SLOW.N", "D2SLOW.D"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ini.find("Timings", key, nullptr), nullptr);
  }
  EXPECT_EQ(ini.modified, 1);

  driver.reset();
  // The log has not been cleared since the start, so this covers construction as well as
  // destruction.
  EXPECT_FALSE(writesAnyParallelRegister(pc.log())) << "a driver with no port touches none";
}

// Each row spoils one calibration text of otherwise fast timings.
TEST_F(DriverTest, AnIncompleteOrZeroCalibrationIsReportedOnceAndNothingIsProbed) {
  struct Row {
    const char* name;
    const char* from;
    const char* to;
  };
  // A missing key, a zero, a text without digits and an empty value all have to lead to the same
  // refusal.
  const Row rows[] = {
      {"D2SLOW.N missing", "D2SLOW.N=1\n", ""},
      {"D2BITS.D missing", "D2BITS.D=1\n", ""},
      {"D2BYTES.N missing", "D2BYTES.N=1\n", ""},
      {"D2BITS.D zero", "D2BITS.D=1\n", "D2BITS.D=0\n"},
      {"D2BYTES.D without digits", "D2BYTES.D=1\n", "D2BYTES.D=abc\n"},
      {"D2SLOW.D empty", "D2SLOW.D=1\n", "D2SLOW.D=\n"},
  };
  plugGloveInto(lpt1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = fastTimings();
    // Each text to replace includes its key, the equals sign and the line end, so D2BITS=1 cannot
    // be hit in place of D2BITS.D=1. A row whose text is not found makes replace throw instead of
    // testing unspoiled settings.
    text.replace(text.find(row.from), std::string(row.from).size(), row.to);
    // The captured output grows over all rows, so only the part added by this driver is compared.
    const std::size_t outputBefore = output().size();
    auto driver = std::make_unique<gloveDriver>(settings(text));
    EXPECT_EQ(output().substr(outputBefore), kCalibrationLines);
    EXPECT_EQ(driver->driverReady(), 0);
    driver.reset();
  }
  EXPECT_FALSE(writesAnyParallelRegister(pc.log()));
}

TEST_F(DriverTest, AGloveOnTheSecondChoiceIsFoundAfterOneFullAttemptOnTheFirst) {
  plugGloveInto(lpt2);
  auto driver = std::make_unique<gloveDriver>(settings(fastTimings()));

  EXPECT_EQ(output(), kWaiting);
  EXPECT_EQ(driver->driverReady(), 1);
  EXPECT_EQ(gloveDriver::forISR, driver.get());
  EXPECT_EQ(pc.machine().vector(0x08), &segaISR::fastTimer) << "hook installed";
  EXPECT_EQ(portRuns(), (std::vector<std::uint16_t>{kLpt1, kLpt2}));
  // The empty port gets the command and all 101 polls before the probe moves on: 2101 writes and
  // 808 status reads.
  EXPECT_EQ(pc.log().writesCount(kLpt1), kSilentAttemptWrites);
  EXPECT_EQ(pc.log().readsFrom(kLpt1 + 1), 101 * kByteReads);
  // On 0x278: the command, then the header on the first poll.
  EXPECT_EQ(pc.log().writesCount(kLpt2), kCommandWrites + kByteWrites);
  EXPECT_EQ(pc.log().readsFrom(kLpt2 + 1), kByteReads);
  EXPECT_EQ(glove.commandsAccepted(), 1u);
  EXPECT_EQ(glove.headersPresented(), 1u);
  EXPECT_EQ(driver->outPort, kLpt2);
  EXPECT_EQ(driver->inPort, kLpt2 + 1);
}

TEST_F(DriverTest, AGloveOnTheAlternatePortIsFoundOnTheThirdAttempt) {
  // 0x2BC is 700 in decimal (2 * 256 + 11 * 16 + 12). The setting below is written as 700 without
  // a prefix, so it must be read as decimal despite its key.
  const std::uint16_t kOther = 0x2BC;
  devices::ParallelPort other{kOther};
  other.attachTo(pc.bus());
  other.plug(glove);
  auto driver = std::make_unique<gloveDriver>(
      settings(fastTimings() + "[Parallel Port]\nHexAlternatePort=700\n"));
  EXPECT_EQ(driver->driverReady(), 1);
  EXPECT_EQ(portRuns(), (std::vector<std::uint16_t>{kLpt1, kLpt2}));  // the watch covers these
  EXPECT_EQ(driver->outPort, kOther);
  EXPECT_EQ(pc.log().writesCount(kOther), kCommandWrites + kByteWrites);
  // The destructor still writes to this port, so the driver is released before the glove is
  // unplugged.
  driver.reset();
  other.unplug();
}

TEST_F(DriverTest, AKeyDuringTheThirdAttemptEndsTheProbeAfterThatAttempt) {
  bool pressed = false;
  // The key is pressed on the first write to 0x3BC, when the attempt there has only begun. The
  // flag keeps later writes from pressing it again.
  react([&](const PortAccess& a) {
    if (!pressed && a.kind == PortAccess::Kind::kWrite && a.port == kAlternate) {
      pc.console().press('q');
      pressed = true;
    }
  });
  auto driver = std::make_unique<gloveDriver>(settings(fastTimings()));

  EXPECT_EQ(output(), std::string(kWaiting) + kTerminated);
  EXPECT_EQ(driver->driverReady(), 0);
  EXPECT_EQ(portRuns(), (std::vector<std::uint16_t>{kLpt1, kLpt2, kAlternate}));
  // The keyboard is looked at between attempts, not within one, so the early key does not shorten
  // the 2101 writes.
  EXPECT_EQ(pc.log().writesCount(kAlternate), kSilentAttemptWrites) << "the attempt ran in full";
  EXPECT_EQ(pc.console().pending(), 0u) << "the key is consumed";
  EXPECT_EQ(pc.console().keysRead(), 1u);
  EXPECT_EQ(pc.machine().vector(0x08), &machine::Machine::biosTimerHandler) << "nothing hooked";
  EXPECT_EQ(gloveDriver::forISR, nullptr);

  // Clearing the log leaves only the destructor's writes to be compared below.
  pc.log().clear();
  driver.reset();
  EXPECT_EQ(pc.log().writesTo(kAlternate), (std::vector<std::uint8_t>{0x00}))
      << "destruction leaves the last port's lines low";
  // The destructor lowers the lines only on the port tried last, so 0x378 still holds the final
  // level of its own attempt.
  EXPECT_EQ(lpt1.data(), 0x01) << "earlier ports keep what the probe left";
}

TEST_F(DriverTest, LongProbingCyclesThroughTheChoicesInOrder) {
  int alternateRuns = 0;
  std::uint16_t last = 0;
  react([&](const PortAccess& a) {
    // Repeated writes to one port count as a single run, as in portRuns; last changes only for the
    // three data registers watched here.
    if (a.kind != PortAccess::Kind::kWrite || a.port == last) return;
    if (a.port != kLpt1 && a.port != kLpt2 && a.port != kAlternate) return;
    last = a.port;
    // The key comes as the second run on 0x3BC starts. The probe finishes that sixth attempt and
    // then stops, which gives two full rounds.
    if (a.port == kAlternate && ++alternateRuns == 2) pc.console().press(' ');
  });
  auto driver = std::make_unique<gloveDriver>(settings(fastTimings()));
  EXPECT_EQ(portRuns(),
            (std::vector<std::uint16_t>{kLpt1, kLpt2, kAlternate, kLpt1, kLpt2, kAlternate}));
  EXPECT_EQ(driver->driverReady(), 0);
}

TEST_F(DriverTest, AKeyWaitingBeforehandTakesTheKeystrokePathAfterTheFirstAttempt) {
  plugGloveInto(lpt1);
  pc.console().press('x');
  auto driver = std::make_unique<gloveDriver>(settings(fastTimings()));

  // A waiting key takes precedence over a glove that answered: the header was read, yet the driver
  // reports not ready and no other port is tried.
  EXPECT_EQ(glove.headersPresented(), 1u) << "the glove answered in that attempt";
  EXPECT_EQ(output(), std::string(kWaiting) + kTerminated);
  EXPECT_EQ(driver->driverReady(), 0);
  EXPECT_EQ(portRuns(), (std::vector<std::uint16_t>{kLpt1}));
  EXPECT_EQ(pc.console().pending(), 0u);
}

TEST_F(DriverTest, SettingsBecomeTimerUnitsAndTheCountdown) {
  plugGloveInto(lpt1);
  std::string text = fastTimings(5);
  // The value ends up as an unsigned 16-bit number, so -1 becomes 65536 - 1 = 65535, the longest
  // delay. The lengths 9 and 11 cover each line with its line end.
  text.replace(text.find("D2SLOW=1\n"), 9, "D2SLOW=-1\n");
  text.replace(text.find("D2BITS.N=1\n"), 11, "D2BITS.N=7\n");
  // 65535 units of one pass each: the probe's slow waits stay short.
  auto driver =
      std::make_unique<gloveDriver>(settings(text + "[Parallel Port]\nHexAlternatePort=0x2BC\n"));
  EXPECT_EQ(driver->d2slow->delayUnits, 65535u);
  EXPECT_EQ(driver->d2bits->numerator, 7u);
  EXPECT_EQ(driver->d2bytes->delayUnits, 1u);
  EXPECT_EQ(driver->millisecsPerSample, 5);
  EXPECT_EQ(driver->tickCountdown, 5);
  // With 100 ticks to skip and a countdown of 5, the first poll would come on tick 105.
  EXPECT_EQ(driver->skipTicks, 100);
  EXPECT_EQ(driver->notReadyCount, 0);
  EXPECT_EQ(driver->samplesReady, 0);
  // Here the port is written with the 0x prefix and is read as hexadecimal.
  EXPECT_EQ(driver->alternatePort, 0x2BC);
}

TEST_F(DriverTest, DriverReadyFollowsTheRegisteredDriverAndDestructionClearsIt) {
  {
    // A refused driver never registers itself in forISR. It is gone before the second one is
    // built, so the two cannot be confused.
    auto refused = std::make_unique<gloveDriver>(settings("[Timings]\n"));
    EXPECT_EQ(refused->driverReady(), 0);
  }
  plugGloveInto(lpt1);
  auto found = std::make_unique<gloveDriver>(settings(fastTimings()));
  EXPECT_EQ(found->driverReady(), 1);
  found.reset();
  EXPECT_EQ(gloveDriver::forISR, nullptr);
  EXPECT_EQ(pc.machine().vector(0x08), &machine::Machine::biosTimerHandler) << "timer restored";
  // 65536 is the BIOS's own divisor, about 18.2 ticks a second. Leaving the fast rate in place
  // would make the BIOS clock run too quickly.
  EXPECT_EQ(pc.machine().timer().count(), 65536u);
  EXPECT_EQ(lpt1.data(), 0x00);
}

}  // namespace
}  // namespace drivertest
