// The glove's protocol, as this model answers it.
//
// Reading. The latch rising while the clock is high presents the next byte, its
// bit 7 on the data line from then on; each clock rise with the latch low shifts
// the next bit out, most significant first (a parallel-in, serial-out register).
//
// Commanding. A byte presented, exactly four clock pulses with the latch low,
// then the latch rising with the clock high is the lead-in; the latch level at
// each of the next 56 clock rises is a command bit. The high-resolution command
// (06 C1 08 00 02 FF 00) sets high-resolution mode, any other complete command
// the power-on mode. A latch pulse with no clock rise in it, as every read
// starts, ends a reception unfinished, keeps the mode and presents a byte.
//
// Modes. In power-on mode every byte is kLowResolutionByte. In high-resolution
// mode the glove asks its PacketSource for a packet at a packet boundary and
// presents kHeader when it gets one (else kNotReady, staying at the boundary),
// then the packet's eight bytes. A lead-in starts like a read, so it asks too at
// a boundary, and a packet it gets is kept for the next header.
//
// Keeping time, in the minimums bit, byte and slow: a read's latch pulse lasts a
// bit (the byte is presented at its fall); the next byte of a packet is asked for
// a byte after the last bit before it; a lead-in's inner clock pulses last a bit
// and its latch rises seven slows and two bytes after its fourth pulse; a command
// waits two slows and three bytes before its first bit, a bit after each bit, a
// bit and a byte after each byte. Each miss is a timing violation: a short latch
// pulse presents nothing, a short lead-in is taken for a read, a command that
// missed a gap does not take.
#include "devices/virtual_glove.h"

#include <algorithm>

namespace devices {

// --- VirtualGlove ------------------------------------------------------------

void VirtualGlove::connected(std::uint8_t data) {
  powerOn(data);
}

void VirtualGlove::powerOn(std::uint8_t data) {
  clock_ = (data & kClockBit) != 0;
  latch_ = (data & kLatchBit) != 0;
  shift_ = 0;
  dataLine_ = false;
  highResolution_ = false;
  position_ = kBoundary;
  framePosition_ = kBoundary;
  pulses_ = kNoFrame;
  receiving_ = false;
  latchPulseOpen_ = false;
  bitsReceived_ = 0;
  loadPending_ = false;
  spoiled_ = false;
}

// --- keeping time ------------------------------------------------------------

namespace {

// The waits of the PC's mode command that the glove needs, in its minimums.
constexpr int kLeadInPauseSlows = 7;
constexpr int kLeadInPauseBytes = 2;
constexpr int kCommandStartSlows = 2;
constexpr int kCommandStartBytes = 3;

}  // namespace

void VirtualGlove::keepTime(Clock& clock, Timing minimums) {
  timeSource_ = &clock;
  minimums_ = minimums;
}

bool VirtualGlove::tooShort(Violation kind, std::int64_t measured, std::int64_t needed) {
  if (measured >= needed) return false;
  lastKind_.store(kind, std::memory_order_relaxed);
  lastMeasured_.store(measured, std::memory_order_relaxed);
  lastNeeded_.store(needed, std::memory_order_relaxed);
  violations_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

VirtualGlove::ViolationSeen VirtualGlove::lastViolation() const {
  return {lastKind_.load(std::memory_order_relaxed), lastMeasured_.load(std::memory_order_relaxed),
          lastNeeded_.load(std::memory_order_relaxed)};
}

const char* VirtualGlove::violationText(Violation kind) {
  switch (kind) {
    case Violation::kNone:
      return "none";
    case Violation::kLatchPulse:
      return "a read's latch pulse";
    case Violation::kByteGap:
      return "the gap before the next byte of a packet";
    case Violation::kLeadInPulse:
      return "a clock pulse of a command's lead-in";
    case Violation::kLeadInPause:
      return "the pause of a command's lead-in";
    case Violation::kCommandStart:
      return "the pause before a command's first bit";
    case Violation::kCommandBit:
      return "the gap after a bit of a command";
    case Violation::kCommandByte:
      return "the gap after a byte of a command";
  }
  return "?";
}

// --- the lines ---------------------------------------------------------------

// Most writes move the clock alone, on a glove that does not keep time or
// record: that path stays short, the rest is out of its way.
void VirtualGlove::dataWritten(std::uint8_t data) {
  const bool clock = (data & kClockBit) != 0;
  const bool latch = (data & kLatchBit) != 0;
  if (clock == clock_ && latch == latch_) return;
  if (latch != latch_ || timeSource_ || recording_) [[unlikely]] {
    linesChanged(clock, latch);
    return;
  }
  clock_ = clock;
  if (!clock) return;  // a fall matters only to a glove that keeps time
  if (receiving_ || latch_) [[unlikely]] {
    clockRose();
    return;
  }
  // A read's clock: the next bit onto the data line. No time to note without a clock.
  shiftOut();
}

void VirtualGlove::linesChanged(bool clock, bool latch) {
  if (timeSource_) now_ = timeSource_->now();
  // Both lines changing in one write: the clock edge is taken first.
  if (clock != clock_) {
    clock_ = clock;
    if (clock) {
      clockRose();
    } else {
      clockFell();
    }
  }
  if (latch != latch_) {
    latch_ = latch;
    if (latch) {
      latchRose();
    } else {
      latchFell();
    }
  }
  if (recording_) note();
}

void VirtualGlove::clockRose() {
  clockRoseAt_ = now_;
  if (receiving_) {
    receiveBit(latch_);
    return;
  }
  if (latch_) {
    // Loading, not shifting; and no read or lead-in clocks with the latch high.
    pulses_ = kNoFrame;
    return;
  }
  shiftOut();
  if (pulses_ == 8) byteEndedAt_ = now_;
  if (pulses_ == kLeadInPulses) fourthPulseAt_ = now_;
}

void VirtualGlove::clockFell() {
  if (!timeSource_) return;
  const std::int64_t high = now_ - clockRoseAt_;
  if (receiving_) {
    // The gap before this bit's pulse: after the lead-in, a bit, or a byte.
    if (spoiled_) return;
    if (bitsReceived_ == 0) {
      const std::int64_t needed =
          kCommandStartSlows * minimums_.slowNs + kCommandStartBytes * minimums_.byteNs;
      spoiled_ = tooShort(Violation::kCommandStart, now_ - receptionAt_, needed);
    } else if (bitsReceived_ % 8 == 0) {
      spoiled_ = tooShort(Violation::kCommandByte, now_ - clockRoseAt_,
                          minimums_.bitNs + minimums_.byteNs);
    } else {
      spoiled_ = tooShort(Violation::kCommandBit, now_ - clockRoseAt_, minimums_.bitNs);
    }
    return;
  }
  // The inner pulses of what may be a lead-in (a read's pulses are short, and
  // only a lead-in's are judged, once its latch rises).
  if (pulses_ >= 1 && pulses_ < kLeadInPulses) {
    shortestPulse_ = pulses_ == 1 ? high : std::min(shortestPulse_, high);
  }
}

void VirtualGlove::latchRose() {
  latchRoseAt_ = now_;
  if (receiving_) {
    latchPulseOpen_ = true;
    return;
  }
  if (!clock_) {
    pulses_ = kNoFrame;
    return;
  }
  if (pulses_ == kLeadInPulses) {
    if (!timeSource_) {
      beginReception();
      return;
    }
    const std::int64_t pause =
        kLeadInPauseSlows * minimums_.slowNs + kLeadInPauseBytes * minimums_.byteNs;
    if (!tooShort(Violation::kLeadInPulse, shortestPulse_, minimums_.bitNs) &&
        !tooShort(Violation::kLeadInPause, now_ - fourthPulseAt_, pause)) {
      beginReception();
      return;
    }
    // Not a lead-in to this glove: a read's latch pulse, then.
  }
  if (!timeSource_) {
    present();
    return;
  }
  // Within a packet the glove needs a byte's time to make its next byte ready.
  if (position_ != kBoundary && pulses_ >= 8 &&
      tooShort(Violation::kByteGap, now_ - byteEndedAt_, minimums_.byteNs)) {
    pulses_ = kNoFrame;
    return;
  }
  loadPending_ = true;  // presented when the latch falls, if the pulse was long enough
}

void VirtualGlove::latchFell() {
  const bool abandoned = receiving_ && latchPulseOpen_;
  if (!abandoned && !loadPending_) return;
  loadPending_ = false;
  if (abandoned) {
    // A read has started: the command was abandoned.
    receiving_ = false;
    ++commandsAborted_;
  }
  if (timeSource_ && tooShort(Violation::kLatchPulse, now_ - latchRoseAt_, minimums_.bitNs)) {
    pulses_ = kNoFrame;  // missed: the register keeps what it had
    return;
  }
  present();
}

void VirtualGlove::present() {
  shift_ = nextByte();
  dataLine_ = (shift_ & 0x80) != 0;
  pulses_ = 0;
  ++bytesPresented_;
}

std::uint8_t VirtualGlove::nextByte() {
  framePosition_ = kBoundary;
  if (!highResolution_) return kLowResolutionByte;
  if (position_ != kBoundary && source_.packetExpired()) {
    position_ = kBoundary;
    ++packetsGivenUp_;
  }
  if (position_ == kBoundary) {
    if (!source_.nextPacket(packet_)) return kNotReady;
    position_ = 0;
  }
  framePosition_ = position_;
  std::uint8_t byte;
  if (position_ == 0) {
    byte = kHeader;
    ++headersPresented_;
  } else {
    byte = packet_.byte(position_ - 1);
  }
  if (position_ == Packet::kBytes) {
    position_ = kBoundary;
    source_.packetTaken();
  } else {
    ++position_;
  }
  return byte;
}

void VirtualGlove::beginReception() {
  // The byte presented at the start of the lead-in was never read: put it back.
  position_ = framePosition_;
  --bytesPresented_;
  if (position_ == 0) --headersPresented_;
  receiving_ = true;
  receptionAt_ = now_;
  spoiled_ = false;
  latchPulseOpen_ = false;  // the rise that began reception is not a read
  bitsReceived_ = 0;
  received_.fill(0);
  pulses_ = kNoFrame;
}

void VirtualGlove::receiveBit(bool bit) {
  latchPulseOpen_ = false;
  if (bit) received_[bitsReceived_ / 8] |= static_cast<std::uint8_t>(0x80u >> (bitsReceived_ % 8));
  if (++bitsReceived_ == kCommandBits) finishReception();
}

void VirtualGlove::finishReception() {
  receiving_ = false;
  pulses_ = kNoFrame;
  // A command that missed a bit is some other command to the glove.
  if (received_ == kHighResolutionCommand && !spoiled_) {
    ++commandsAccepted_;
    // At a packet boundary; a whole packet already in hand is kept.
    if (!highResolution_ || position_ > 0) position_ = kBoundary;
    highResolution_ = true;
  } else {
    ++commandsRejected_;
    highResolution_ = false;
    position_ = kBoundary;
  }
}

void VirtualGlove::record(std::size_t capacity) {
  changes_.clear();
  changes_.shrink_to_fit();
  changes_.reserve(capacity);
  dropped_ = 0;
  recording_ = capacity > 0;
}

void VirtualGlove::note() {
  if (changes_.size() < changes_.capacity()) {
    changes_.push_back({clock_, latch_, dataLine_});
  } else {
    ++dropped_;
  }
}

}  // namespace devices
