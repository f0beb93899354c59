// The Power Glove as a device model of its line protocol, plugged into a
// ParallelPort. The protocol is told once, at the top of virtual_glove.cpp.
//
//   pin  name    direction      register bit              inverted
//    2   clock   PC to glove    data 0     kClockBit      no
//    3   latch   PC to glove    data 1     kLatchBit      no
//   13   data    glove to PC    status 4   kDataLineBit   no
//
// It sees only what the PC writes to the data register and answers on Select;
// every other pin floats. Its packets come from a PacketSource; keeping time
// (keepTime) it misses what comes too fast for it, as a real glove does.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/clock.h"
#include "devices/packet.h"
#include "devices/parallel_port.h"

namespace devices {

// Where the glove's packets come from. Asked from wherever the program reads the
// port, which includes the timer interrupt: implementations must not allocate,
// print, lock or block.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Asked at a packet boundary: true with the packet when one is ready.
  virtual bool nextPacket(Packet& packet) = 0;
  // Asked before each further byte of the packet in hand (its header too, if
  // taken earlier): true when the glove has moved on, which drops the rest of the
  // packet. The glove has no clock; a source with one says so when the reader left
  // the packet alone longer than a reader between two bytes ever does. Without it
  // an abandoned packet is served to the next reads until it ends.
  virtual bool packetExpired() { return false; }
  // Told when the last byte of the packet in hand has been presented: the reader
  // has taken the packet whole.
  virtual void packetTaken() {}
};

class VirtualGlove final : public ParallelPeripheral {
 public:
  // The glove's lines, as in the pin table above.
  static constexpr std::uint8_t kClockBit = parallel::kD0;
  static constexpr std::uint8_t kLatchBit = parallel::kD1;
  static constexpr std::uint8_t kDataLineBit = parallel::kSelectBit;

  static constexpr std::uint8_t kHeader = 0xA0;
  // The header's complement: a reader that misreads one bit cannot take it for one.
  static constexpr std::uint8_t kNotReady = 0x5F;
  // What a glove in its power-on mode presents: a game pad with no key down.
  static constexpr std::uint8_t kLowResolutionByte = 0xFF;

  static constexpr int kLeadInPulses = 4;
  static constexpr int kCommandBytes = 7;
  static constexpr int kCommandBits = 8 * kCommandBytes;
  static constexpr std::array<std::uint8_t, kCommandBytes> kHighResolutionCommand{
      0x06, 0xC1, 0x08, 0x00, 0x02, 0xFF, 0x00};

  // The lines after one change, as recorded.
  struct LineChange {
    bool clock;
    bool latch;
    bool data;
    friend bool operator==(const LineChange&, const LineChange&) = default;
  };

  // The shortest waits a glove that keeps time takes, in nanoseconds.
  struct Timing {
    std::int64_t bitNs;
    std::int64_t byteNs;
    std::int64_t slowNs;
  };
  // What the glove missed last, and why.
  enum class Violation : std::uint8_t {
    kNone,
    kLatchPulse,    // a read's latch pulse shorter than a bit
    kByteGap,       // the next byte of a packet asked for too soon
    kLeadInPulse,   // a lead-in clock pulse shorter than a bit
    kLeadInPause,   // the lead-in's pause before the latch rises too short
    kCommandStart,  // the pause before a command's first bit too short
    kCommandBit,    // the gap after a bit of a command too short
    kCommandByte,   // the gap after a byte of a command too short
  };
  struct ViolationSeen {
    Violation kind = Violation::kNone;
    std::int64_t measuredNs = 0;
    std::int64_t neededNs = 0;
  };

  // The glove powers up when it is plugged into a port (connected()).
  explicit VirtualGlove(PacketSource& source) : source_(source) {}
  VirtualGlove(const VirtualGlove&) = delete;
  VirtualGlove& operator=(const VirtualGlove&) = delete;

  // ParallelPeripheral.
  void connected(std::uint8_t data) override;
  void dataWritten(std::uint8_t data) override;
  // The glove drives only its data line, on Select.
  std::uint8_t statusRegister() override {
    return dataLine_ ? kSelectHighRegister : kSelectLowRegister;
  }

  // From now on the glove keeps time on this clock with these minimums. Call it
  // while nothing is using the port.
  void keepTime(Clock& clock, Timing minimums);
  // Violations counted since construction; safe to read while the tick runs.
  std::uint32_t timingViolations() const { return violations_.load(std::memory_order_relaxed); }
  // The latest violation; read in the foreground, it may mix two that race.
  ViolationSeen lastViolation() const;
  static const char* violationText(Violation kind);

  bool highResolution() const { return highResolution_; }
  bool receivingCommand() const { return receiving_; }

  // Counted since construction; a power cycle keeps them. The byte presented at
  // the start of a command lead-in is taken back and not counted.
  std::uint32_t bytesPresented() const { return bytesPresented_; }
  std::uint32_t headersPresented() const { return headersPresented_; }
  std::uint32_t commandsAccepted() const { return commandsAccepted_; }
  std::uint32_t commandsRejected() const { return commandsRejected_; }
  std::uint32_t commandsAborted() const { return commandsAborted_; }
  // Packets given up part way because the reader left them too long (the
  // source said so); a command that restarts the glove gives up none.
  std::uint32_t packetsGivenUp() const { return packetsGivenUp_; }

  // Records every line change from now on into storage reserved here, so that
  // recording never allocates; changes beyond the capacity are only counted. A
  // capacity of 0 stops recording. Call it while nothing is using the port.
  void record(std::size_t capacity);
  const std::vector<LineChange>& lineChanges() const { return changes_; }
  std::size_t changesDropped() const { return dropped_; }

 private:
  // Packet position: at a boundary with no packet in hand, or the index of the
  // next byte of the packet in hand (0 is its header).
  static constexpr int kBoundary = -1;
  // No byte presented since the last command or power-up (pulses are not counted).
  static constexpr int kNoFrame = -1;
  static constexpr int kMaxPulses = 1000;
  static constexpr std::uint8_t kSelectHighRegister = statusRegisterOf(StatusPins{});
  static constexpr std::uint8_t kSelectLowRegister = statusRegisterOf({.select = false});

  void powerOn(std::uint8_t data);
  [[gnu::noinline]] void linesChanged(bool clock, bool latch);
  void clockRose();
  void shiftOut() {
    shift_ = static_cast<std::uint8_t>(shift_ << 1);
    dataLine_ = (shift_ & 0x80) != 0;
    if (pulses_ != kNoFrame && pulses_ < kMaxPulses) ++pulses_;
  }
  void latchRose();
  void latchFell();
  void present();
  std::uint8_t nextByte();
  void beginReception();
  void receiveBit(bool bit);
  void finishReception();
  void note();
  void clockFell();
  // Counts a violation when measured < needed; true when it was one.
  bool tooShort(Violation kind, std::int64_t measured, std::int64_t needed);

  PacketSource& source_;

  bool clock_ = false;
  bool latch_ = false;
  bool dataLine_ = false;
  std::uint8_t shift_ = 0;

  bool highResolution_ = false;
  Packet packet_{};
  int position_ = kBoundary;
  int framePosition_ = kBoundary;  // position of the byte presented last
  int pulses_ = kNoFrame;          // clock rises with the latch low since then

  bool receiving_ = false;
  bool latchPulseOpen_ = false;  // the latch rose during reception, no clock rise yet
  int bitsReceived_ = 0;
  std::array<std::uint8_t, kCommandBytes> received_{};

  std::uint32_t bytesPresented_ = 0;
  std::uint32_t headersPresented_ = 0;
  std::uint32_t commandsAccepted_ = 0;
  std::uint32_t commandsRejected_ = 0;
  std::uint32_t commandsAborted_ = 0;
  std::uint32_t packetsGivenUp_ = 0;

  // Keeping time: the clock (null when the glove does not) and the time of the
  // line change at hand.
  Clock* timeSource_ = nullptr;
  Timing minimums_{};
  std::int64_t now_ = 0;
  std::int64_t clockRoseAt_ = 0;
  std::int64_t latchRoseAt_ = 0;
  std::int64_t byteEndedAt_ = 0;    // the last bit of the byte presented last
  std::int64_t fourthPulseAt_ = 0;  // of a lead-in
  std::int64_t shortestPulse_ = 0;  // of the lead-in's inner pulses so far
  std::int64_t receptionAt_ = 0;    // the latch rise that began reception
  bool loadPending_ = false;        // a read's latch pulse is open
  bool spoiled_ = false;            // the command being received missed a bit
  std::atomic<std::uint32_t> violations_{0};
  std::atomic<Violation> lastKind_{Violation::kNone};
  std::atomic<std::int64_t> lastMeasured_{0};
  std::atomic<std::int64_t> lastNeeded_{0};

  bool recording_ = false;
  std::vector<LineChange> changes_;
  std::size_t dropped_ = 0;
};

}  // namespace devices
