#include "src/hardware.h"

#include <cstdlib>
#include <iostream>

#include <string>

#include "cli/options.h"
#include "machine/pc.h"
#include "src/ini.h"

namespace {

constexpr std::uint8_t kClockBit = 0x01;   // data register bit 0, pin 2
constexpr std::uint8_t kLatchBit = 0x02;   // data register bit 1, pin 3
constexpr std::uint8_t kSelectBit = 0x10;  // status register bit 4, pin 13: the glove's data

constexpr std::uint16_t kLpt1Data = 0x378;
constexpr std::uint16_t kLpt2Data = 0x278;
constexpr std::uint16_t kStatusOffset = 1;

constexpr unsigned char kPacketHeader = 0xA0;
constexpr int kPacketDataBytes = 6;
constexpr int kReadinessPolls = 100;  // gaps; one more poll than this

constexpr int kInvalidPortStatus = 2;

constexpr std::int16_t kSkipAfterCommand = 100;
constexpr std::uint16_t kFailedPollsBeforeReset = 100;
constexpr int kWaitsBeforeCommand = 10;
constexpr int kWaitsAfterCommand = 30;

// The loop refuses what would make it endless (0) or make the remainder grow
// (bit 31 set, a negative step).
constexpr bool usableDenominator(std::uint32_t denominator) {
  return denominator >= 1 && denominator <= 0x7FFFFFFFu;
}

}  // namespace

// --- parallelPort --------------------------------------------------------------

parallelPort::parallelPort(InitFile& ini)
    : alternatePort(alternatePortFromText(ini.find("Parallel Port", "HexAlternatePort", "0x3BC"))) {
}

// Choice '3' here has no alternate address (this constructor sets none), so it
// leaves no port chosen: the lines then touch nothing.
parallelPort::parallelPort(tPort choice) {
  setPort(choice);
}

int parallelPort::setPort(tPort choice) {
  switch (static_cast<std::uint16_t>(choice)) {
    case lpt1:
      set_glove_inPort(kLpt1Data + kStatusOffset);
      set_glove_outPort(kLpt1Data);
      return 0;
    case lpt2:
      set_glove_inPort(kLpt2Data + kStatusOffset);
      set_glove_outPort(kLpt2Data);
      return 0;
    case lptAlternate:
      if (alternatePort == kNoPort) {
        set_glove_inPort(kNoPort);
        set_glove_outPort(kNoPort);
      } else {
        set_glove_inPort(alternatePort + kStatusOffset);
        set_glove_outPort(alternatePort);
      }
      return 0;
    default:
      C0L0();
      std::cout << "Invalid port number." << std::endl;
      pc::getch();
      pc::exitProgram(kInvalidPortStatus);
  }
}

void parallelPort::set_glove_inPort(int address) {
  inPort = static_cast<std::uint16_t>(address);
}
void parallelPort::set_glove_outPort(int address) {
  outPort = static_cast<std::uint16_t>(address);
}

void parallelPort::writeLines(std::uint8_t lines) {
  if (outPort != kNoPort) pc::outportb(outPort, lines);
}

void parallelPort::C0L0() {
  writeLines(0);
}
void parallelPort::C1L0() {
  writeLines(kClockBit);
}
void parallelPort::C1L1() {
  writeLines(kClockBit | kLatchBit);
}
void parallelPort::C0L1() {
  writeLines(kLatchBit);
}

int parallelPort::BITREAD() {
  if (inPort == kNoPort) return kNoPortLevel;
  return (pc::inportb(inPort) & kSelectBit) ? 1 : 0;
}

std::uint16_t parallelPort::alternatePortFromText(const char* text) {
  if (!text) return kNoPort;
  return static_cast<std::uint16_t>(std::strtoul(text, nullptr, 0));
}

// --- machineTimer ----------------------------------------------------------------

machineTimer::machineTimer(std::uint16_t units, void (*callback)(), const char* numeratorText,
                           const char* denominatorText)
    : delayUnits(units), valid(0), callback(callback) {
  if (numeratorText && denominatorText) {
    // Calibration texts are decimal; only the low 32 bits are kept.
    numerator = static_cast<std::uint32_t>(std::strtoul(numeratorText, nullptr, 10));
    denominator = static_cast<std::uint32_t>(std::strtoul(denominatorText, nullptr, 10));
    valid = usableDenominator(denominator) ? 1 : 0;
  }
}

std::uint32_t machineTimer::fdelay() {
  if (callback) {
    callback();
    return 0;
  }
  return fdelay(numerator, denominator, delayUnits);
}

std::uint32_t machineTimer::fdelay(int units) {
  const std::uint32_t saved = delayUnits;
  delayUnits = static_cast<std::uint32_t>(static_cast<std::int32_t>(units));
  const std::uint32_t passes = fdelay();
  delayUnits = saved;
  return passes;
}

std::uint32_t machineTimer::fdelay(unsigned long numerator, unsigned long denominator,
                                   unsigned long units) {
  const auto step = static_cast<std::uint32_t>(denominator);
  if (!usableDenominator(step)) return 0;
  // Volatile, so that every pass really runs: the calibration counts passes.
  volatile std::int32_t remainder = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(numerator) * static_cast<std::uint32_t>(units));
  std::uint32_t passes = 0;
  while (remainder > 0) {
    remainder = static_cast<std::int32_t>(static_cast<std::uint32_t>(remainder) - step);
    ++passes;
  }
  return passes;
}

void machineTimer::multipliedDelay(int times) {
  for (int i = 0; i < times; ++i) fdelay();
}

int machineTimer::isValid() {
  return valid;
}

void machineTimer::test() {}

// --- gloveDriver -----------------------------------------------------------------

const char* gloveDriver::title = "Timings";
gloveDriver* volatile gloveDriver::forISR = nullptr;

namespace {

// One delay timer from its three settings: the ratio's texts have no default (a
// missing one leaves the timer invalid), the unit count has one.
machineTimer* timerFrom(InitFile& ini, const char* denominatorKey, const char* numeratorKey,
                        const char* unitsKey, int defaultUnits) {
  const char* denominator = ini.find(gloveDriver::title, denominatorKey, nullptr);
  const char* numerator = ini.find(gloveDriver::title, numeratorKey, nullptr);
  const std::int16_t units = ini.find(gloveDriver::title, unitsKey, defaultUnits);
  return new machineTimer(static_cast<std::uint16_t>(units), nullptr, numerator, denominator);
}

// The first calibration setting that leaves a timer invalid, in the order the timers
// are checked, said as the detail of the calibration report.
std::string badCalibration(InitFile& ini) {
  for (const char* timer : {"D2BITS", "D2BYTES", "D2SLOW"}) {
    for (const char* part : {".N", ".D"}) {
      const std::string key = std::string(timer) + part;
      const char* text = ini.find(gloveDriver::title, key.c_str(), nullptr);
      if (text == nullptr) return key + " is missing: add it";
      const auto value = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
      if (part[1] == 'D' && !usableDenominator(value)) {
        return key + "=" + cli::shown(text) + " is not a whole number from 1 to 2147483647";
      }
    }
  }
  return "a timer setting is wrong";
}

tPort nextChoice(tPort choice) {
  return choice == lptAlternate ? lpt1 : static_cast<tPort>(choice + 1);
}

}  // namespace

gloveDriver::gloveDriver(InitFile& ini) : gloveDriver(ini, deferSampling) {
  startSampling();
}

gloveDriver::gloveDriver(InitFile& ini, deferSampling_t)
    : parallelPort(ini),
      segaISR(gloveISR),
      d2bytes(timerFrom(ini, "D2BYTES.D", "D2BYTES.N", "D2BYTES", 100)),
      d2bits(timerFrom(ini, "D2BITS.D", "D2BITS.N", "D2BITS", 15)),
      d2slow(timerFrom(ini, "D2SLOW.D", "D2SLOW.N", "D2SLOW", 1000)) {
  skipTicks = 0;
  notReadyCount = 0;
  samplesReady = 0;
  millisecsPerSample = ini.find(title, "MillisecsPerSample", 100);

  if (!d2bits->isValid() || !d2bytes->isValid() || !d2slow->isValid()) {
    std::cout << "All timing parameters must be specified in GLOVE.INI." << std::endl;
    std::cerr << cli::shown(ini.nameOf()) << " [" << title << "]: " << badCalibration(ini)
              << std::endl;
    std::cout << "Please read DRVNOTES.DOC for more information." << std::endl;
    return;
  }

  std::cout << "Waiting for glove....(press any key to exit)" << std::endl;
  tickCountdown = millisecsPerSample;

  tPort choice = lpt1;
  for (;;) {
    setPort(choice);
    choice = nextChoice(choice);
    d2slow->multipliedDelay(kWaitsBeforeCommand);
    set_glove_hiResMode();
    d2slow->multipliedDelay(kWaitsAfterCommand);
    const int ready = waitUntilReady();
    if (pc::kbhit()) break;
    if (ready == 1) break;
  }

  if (pc::kbhit()) {
    pc::getch();
    std::cout << std::endl
              << "The program was terminated (by a keystroke) "
              << "before finding a glove attached." << std::endl;
    return;
  }
  forISR = this;
}

gloveDriver::gloveDriver(tPort choice, machineTimer* d2bytes, machineTimer* d2bits,
                         machineTimer* d2slow)
    : parallelPort(choice), segaISR(gloveISR), d2bytes(d2bytes), d2bits(d2bits), d2slow(d2slow) {}

gloveDriver::~gloveDriver() {
  stopSampling();
  if (forISR == this) forISR = nullptr;  // the hook is gone: nothing reaches it now
  delete d2bytes;
  delete d2bits;
  delete d2slow;
  C0L0();
}

void gloveDriver::startSampling() {
  if (forISR == this) run();
}

void gloveDriver::stopSampling() {
  if (forISR == this) restoreIfHooked();
}

int gloveDriver::driverReady() {
  return forISR != nullptr ? 1 : 0;
}

void gloveDriver::test() {}

unsigned char gloveDriver::get_glove_byte() {
  std::uint8_t value = 0;
  C1L0();
  C1L1();  // the latch rises with the clock high: the glove presents a byte
  d2bits->fdelay();
  C1L0();  // bit 7 is on the data line
  for (int bit = 0; bit < 8; ++bit) {
    value = static_cast<std::uint8_t>((value << 1) + BITREAD());
    C0L0();
    C1L0();  // clock low-to-high: the next bit
  }
  return value;
}

int gloveDriver::is_glove_ready() {
  return get_glove_byte() == kPacketHeader ? 1 : 0;
}

int gloveDriver::updateGloveData() {
  unsigned char* p = getDataArea();
  for (int i = 0; i < kPacketDataBytes; ++i) {
    *p++ = get_glove_byte();
    d2bytes->fdelay();
  }
  // Two trailing bytes, read and dropped.
  get_glove_byte();
  d2bytes->fdelay();
  get_glove_byte();
  return 0;
}

void gloveDriver::set_glove_hiResMode() {
  // Lead-in: a latch pulse, four clock pulses, then the latch high.
  C1L0();
  C1L1();
  d2bits->fdelay();
  for (int i = 0; i < 4; ++i) {
    C1L0();
    d2bits->fdelay();
    C0L0();
  }
  C1L0();
  C1L0();
  d2slow->multipliedDelay(7);
  d2bytes->multipliedDelay(2);
  C1L1();
  d2slow->multipliedDelay(2);
  d2bytes->multipliedDelay(3);

  // Each bit on the latch line, one clock pulse each, most significant first.
  for (const std::int16_t entry : hiResCommand) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((entry >> bit) & 1) {
        C1L1();
        C0L1();
        C1L1();
      } else {
        C1L0();
        C0L0();
        C1L0();
      }
      d2bits->fdelay();
    }
    d2bytes->fdelay();
  }
  d2slow->fdelay();
  C1L0();
  skipTicks = kSkipAfterCommand;
}

int gloveDriver::waitUntilReady() {
  for (int tries = 0;; ++tries) {
    if (is_glove_ready() == 1) return 1;
    if (tries >= kReadinessPolls) return 0;
    d2slow->multipliedDelay(3);
  }
}

// --- tick polling and sample hand-over ----------------------------------------------

void gloveDriver::gloveISR() {
  if (gloveDriver* driver = forISR) driver->gloveHandler();
}

void gloveDriver::gloveHandler() {
  if (skipTicks != 0) {
    --skipTicks;
    return;
  }
  tickCountdown = static_cast<std::int16_t>(tickCountdown - 1);
  if (tickCountdown > 0) return;

  if (!is_glove_ready()) {
    ++notReadyCount;
    if (notReadyCount > kFailedPollsBeforeReset) {
      notReadyCount = 0;
      set_glove_hiResMode();  // also skips the next ticks
    }
    tickCountdown = 1;  // poll again on the next tick that is not skipped
    return;
  }
  tickCountdown = millisecsPerSample;
  d2bytes->fdelay();
  notReadyCount = 0;
  updateGloveData();  // the most derived version: decoding and filters run here too
  samplesReady = static_cast<std::int16_t>(samplesReady + 1);
}

int gloveDriver::yield() {
  if (samplesReady == 0) return 0;
  pc::disable();
  samplesReady = 0;
  pc::enable();
  return 1;
}

int gloveDriver::waitForSample() {
  for (;;) {
    if (yield()) return 1;
    if (pc::kbhit()) return 0;
    pc::waitForInterrupt();
  }
}
