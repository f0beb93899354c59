#include "devices/virtual_glove.h"

namespace devices {

std::uint8_t Packet::byte(int index) const {
  switch (index) {
    case 0:
      return x;
    case 1:
      return y;
    case 2:
      return z;
    case 3:
      return rotation;
    case 4:
      return fingers;
    case 5:
      return keys;
    case 6:
      return trailing0;
    default:
      return trailing1;
  }
}

// --- VirtualGlove ------------------------------------------------------------

void VirtualGlove::connected(std::uint8_t data) {
  powerOn(data);
}

void VirtualGlove::powerOn(std::uint8_t data) {
  clock_ = (data & ParallelPort::kClockBit) != 0;
  latch_ = (data & ParallelPort::kLatchBit) != 0;
  shift_ = 0;
  dataLine_ = false;
  highResolution_ = false;
  position_ = kBoundary;
  framePosition_ = kBoundary;
  pulses_ = kNoFrame;
  receiving_ = false;
  latchPulseOpen_ = false;
  bitsReceived_ = 0;
}

void VirtualGlove::dataWritten(std::uint8_t data) {
  const bool clock = (data & ParallelPort::kClockBit) != 0;
  const bool latch = (data & ParallelPort::kLatchBit) != 0;
  if (clock == clock_ && latch == latch_) return;
  // Both lines changing in one write: the clock edge is taken first.
  if (clock != clock_) {
    clock_ = clock;
    if (clock) clockRose();
  }
  if (latch != latch_) {
    latch_ = latch;
    if (latch) {
      latchRose();
    } else {
      latchFell();
    }
  }
  note();
}

void VirtualGlove::clockRose() {
  if (receiving_) {
    receiveBit(latch_);
    return;
  }
  if (latch_) {
    // Loading, not shifting; and no read or lead-in clocks with the latch high.
    pulses_ = kNoFrame;
    return;
  }
  shift_ = static_cast<std::uint8_t>(shift_ << 1);
  dataLine_ = (shift_ & 0x80) != 0;
  if (pulses_ != kNoFrame && pulses_ < kMaxPulses) ++pulses_;
}

void VirtualGlove::latchRose() {
  if (receiving_) {
    latchPulseOpen_ = true;
    return;
  }
  if (!clock_) {
    pulses_ = kNoFrame;
    return;
  }
  if (pulses_ == kLeadInPulses) {
    beginReception();
    return;
  }
  present();
}

void VirtualGlove::latchFell() {
  if (receiving_ && latchPulseOpen_) {
    // A read has started: the command was abandoned.
    receiving_ = false;
    ++commandsAborted_;
    present();
  }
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
  if (position_ != kBoundary && source_.packetExpired()) position_ = kBoundary;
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
  if (received_ == kHighResolutionCommand) {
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
  if (!recording_) return;
  if (changes_.size() < changes_.capacity()) {
    changes_.push_back({clock_, latch_, dataLine_});
  } else {
    ++dropped_;
  }
}

}  // namespace devices
