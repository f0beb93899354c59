// The glove link: the parallel port's clock, latch and data lines, calibrated
// busy waits, the glove's serial protocol, and the record of one sample. The
// lines and the protocol are told once, where the virtual glove models them
// (devices/virtual_glove.h and .cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "src/fingers.h"
#include "src/isr.h"

class InitFile;

// A port choice: '3' is the configured alternate port. Stepping through the
// choices adds 1.
enum tPort : std::uint16_t { lpt1 = '1', lpt2 = '2', lptAlternate = '3' };

class parallelPort {
 public:
  // An address of 0 means no port: a line operation then writes nothing and
  // BITREAD reads nothing and returns kNoPortLevel. Address 0 is never a
  // parallel port on a PC (it is the DMA controller).
  static constexpr std::uint16_t kNoPort = 0;
  // What BITREAD gives with no port: a data line that nothing drives floats high.
  static constexpr int kNoPortLevel = 1;

  // Takes only the alternate address from the settings; chooses no port.
  explicit parallelPort(InitFile& ini);
  explicit parallelPort(tPort choice);

  int setPort(tPort choice);
  void set_glove_inPort(int address);
  void set_glove_outPort(int address);

  void C0L0();
  void C1L0();
  void C1L1();
  void C0L1();
  int BITREAD();

  // The "HexAlternatePort" text as an address: as strtoul with base 0 (0x means
  // hexadecimal, another leading 0 octal, else decimal; conversion stops at the
  // first character that does not fit), low 16 bits. No text gives kNoPort.
  static std::uint16_t alternatePortFromText(const char* text);

  std::uint16_t inPort = kNoPort;         // status register, read by BITREAD
  std::uint16_t outPort = kNoPort;        // data register, written by the line states
  std::uint16_t alternatePort = kNoPort;  // data register of choice '3'

 private:
  void writeLines(std::uint8_t lines);
};

// A calibrated busy wait: a wait of u units runs ceil(numerator * u / denominator)
// passes of the delay loop (product modulo 2^32; none when it is 0 or has bit 31
// set). Every wait returns the number of passes it ran.
class machineTimer {
 public:
  // Null texts leave the timer invalid. A denominator of 0, or of 2^31 or more,
  // does too: the first would make every wait endless, the second makes the
  // remainder grow instead of shrink.
  machineTimer(std::uint16_t units, void (*callback)(), const char* numeratorText,
               const char* denominatorText);

  // With a callback set, each of these calls it once instead of looping (and
  // returns 0).
  std::uint32_t fdelay();
  std::uint32_t fdelay(int units);
  // The loop itself, with explicit values; never calls a callback. A denominator
  // an invalid timer would refuse gives no pass.
  static std::uint32_t fdelay(unsigned long numerator, unsigned long denominator,
                              unsigned long units);
  void multipliedDelay(int times);
  int isValid();
  void test();

  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  std::uint32_t delayUnits = 0;
  std::int16_t valid = 0;
  void (*callback)() = nullptr;
};

// The axis index, also the byte index into GloveData.
enum dimensions : int { xDim = 0, yDim = 1, zDim = 2, rotationDim = 3 };

// The six bytes of one sample, in the order the glove sends them.
class GloveData {
 public:
  int getX() { return asSigned(x); }
  int getY() { return asSigned(y); }
  int getZ() { return asSigned(z); }
  int getRotation() { return asSigned(rotation); }
  int getFingers() { return asSigned(fingers); }
  int getKeys() { return asSigned(keys); }

  // Axis byte d as 0..255, and its low 8 bits set; d is not range checked.
  int getChannel(dimensions d) { return getDataArea()[d]; }
  void setChannel(dimensions d, int value) { getDataArea()[d] = static_cast<std::uint8_t>(value); }

  // The six bytes in packet order, for the packet reader.
  unsigned char* getDataArea() { return reinterpret_cast<unsigned char*>(this); }

  // Zero until the first sample, so nothing indeterminate is ever read.
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  std::uint8_t z = 0;
  std::uint8_t rotation = 0;
  std::uint8_t fingers = 0;
  std::uint8_t keys = 0;

 private:
  static int asSigned(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }
};

// getDataArea() hands out the object's bytes: they must be exactly the six fields.
static_assert(std::is_standard_layout_v<GloveData> && sizeof(GloveData) == 6);
static_assert(offsetof(GloveData, x) == 0 && offsetof(GloveData, keys) == 5);

// The glove object: finds the glove on one of three ports, hooks the timer and
// polls the glove from the tick. The program creates one, as a cfGlove or a
// smooth, and deletes it through the virtual destructor.
//
// Start and stop order: the tick routine must never reach an object that is not
// completely built or whose release has begun. So the hook is started by the
// constructor of the most derived class as its last step (startSampling), and
// every destructor stops it as its first step (stopSampling), before anything the
// routine uses is released. A derived class passes deferSampling to its base.
class gloveDriver : public parallelPort, public segaISR, public GloveData, public Fingers {
 public:
  // Reads the settings, refuses an incomplete calibration, probes the ports until
  // the glove answers or a key is pressed, and on success registers in forISR and
  // starts sampling. driverReady() tells which.
  explicit gloveDriver(InitFile& ini);
  virtual ~gloveDriver();
  gloveDriver(const gloveDriver&) = delete;
  gloveDriver& operator=(const gloveDriver&) = delete;

  int driverReady();
  void test();

  // The link protocol.
  unsigned char get_glove_byte();
  int is_glove_ready();
  virtual int updateGloveData();
  void set_glove_hiResMode();
  int waitUntilReady();

  // The tick routine handed to the timer hook, and the poll it runs on forISR.
  static void gloveISR();
  void gloveHandler();

  // The foreground's side of the hand-over: 1 when at least one sample came since
  // the last 1, else 0.
  int yield();
  // Waits for the next sample: 1 when one came. A silent glove sends none, so a
  // waiting key also ends the wait (0), leaving the user a way out; between two
  // looks it halts until the next interrupt instead of spinning.
  int waitForSample();

  // The high-resolution mode command; the low 8 bits of each entry are sent.
  static constexpr std::int16_t hiResCommand[7] = {0x06, 0xC1, 0x08, 0x00, 0x02, 0xFF, 0x00};

  machineTimer* d2bytes;                   // gap after each packet byte and each command byte
  machineTimer* d2bits;                    // latch pulse of a read; gap after each command bit
  machineTimer* d2slow;                    // the command's long waits; gap between readiness polls
  std::int16_t skipTicks = 0;              // ticks to ignore before the next poll
  std::uint16_t notReadyCount = 0;         // polls in a row without a header
  volatile std::int16_t samplesReady = 0;  // taken by the tick, not yet collected
  std::int16_t millisecsPerSample = 0;     // ticks from a successful poll to the next
  std::int16_t tickCountdown = 0;          // ticks left until the next poll

  static const char* title;  // the section of every timing setting
  // The driver the tick routine works on. Set when probing succeeds; cleared when
  // that driver is destroyed, so a later driver in the same process starts clean.
  static gloveDriver* volatile forISR;

 protected:
  struct deferSampling_t {};
  static constexpr deferSampling_t deferSampling{};

  // The set-up without starting the hook: for derived classes, whose constructor
  // calls startSampling() once the whole object exists.
  gloveDriver(InitFile& ini, deferSampling_t);
  // Starts the hook if probing succeeded. The last step of the most derived
  // constructor.
  void startSampling();
  // Restores the timer if this driver hooked it. The first step of every
  // destructor; running it again does nothing new.
  void stopSampling();

  // Test seam: a driver on the port chosen, with the three timers (owned from now
  // on) and none of the set-up from the configuration.
  gloveDriver(tPort choice, machineTimer* d2bytes, machineTimer* d2bits, machineTimer* d2slow);
};
