#include "devices/parallel_port.h"

namespace devices {

namespace {

// Status bits whose pins no peripheral here drives: they float high.
constexpr std::uint8_t kUnwiredBits = 0x07;     // bits 0..2
constexpr std::uint8_t kErrorBit = 1u << 3;     // nError, pin 15
constexpr std::uint8_t kPaperOutBit = 1u << 5;  // PaperOut, pin 12
constexpr std::uint8_t kAckBit = 1u << 6;       // nAck, pin 10
constexpr std::uint8_t kBusyBit = 1u << 7;      // Busy, pin 11

// The pins as the register shows them; Busy is the one inverted bit.
constexpr std::uint8_t statusFromPins(bool error, bool select, bool paperOut, bool ack, bool busy) {
  return static_cast<std::uint8_t>(
      kUnwiredBits | (error ? kErrorBit : 0) | (select ? ParallelPort::kSelectBit : 0) |
      (paperOut ? kPaperOutBit : 0) | (ack ? kAckBit : 0) | (busy ? 0 : kBusyBit));
}

static_assert(statusFromPins(true, true, true, true, true) == 0x7F);

}  // namespace

void ParallelPort::plug(ParallelPeripheral& peripheral) {
  peripheral.connected(data_);
  peripheral_.store(&peripheral);
}

void ParallelPort::unplug() {
  peripheral_.store(nullptr);
}

std::uint8_t ParallelPort::status() {
  ParallelPeripheral* p = peripheral_.load();
  const bool select = p ? p->select() : true;
  return statusFromPins(true, select, true, true, true);
}

std::uint8_t ParallelPort::read(std::uint16_t port) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kDataOffset:
      return data_;
    case kStatusOffset:
      return status();
    case kControlOffset:
      return control_;
    default:
      return machine::Bus::kOpenBus;
  }
}

void ParallelPort::write(std::uint16_t port, std::uint8_t value) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kDataOffset:
      data_ = value;
      if (ParallelPeripheral* p = peripheral_.load()) p->dataWritten(value);
      break;
    case kControlOffset:
      control_ = value;
      break;
    default:  // the status register is read-only
      break;
  }
}

}  // namespace devices
