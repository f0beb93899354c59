#include "devices/parallel_port.h"

namespace devices {

namespace {

// Status bits whose pins no peripheral here drives: they float high.
constexpr std::uint8_t kUnwiredBits = 0x07;     // bits 0..2
constexpr std::uint8_t kErrorBit = 1u << 3;     // nError, pin 15
constexpr std::uint8_t kPaperOutBit = 1u << 5;  // PaperOut, pin 12
constexpr std::uint8_t kAckBit = 1u << 6;       // nAck, pin 10
constexpr std::uint8_t kBusyBit = 1u << 7;      // Busy, pin 11

}  // namespace

// Busy is the one inverted bit.
std::uint8_t ParallelPort::statusRegister(const StatusPins& pins) {
  return static_cast<std::uint8_t>(
      kUnwiredBits | (pins.error ? kErrorBit : 0) | (pins.select ? kSelectBit : 0) |
      (pins.paperOut ? kPaperOutBit : 0) | (pins.ack ? kAckBit : 0) | (pins.busy ? 0 : kBusyBit));
}

void ParallelPort::plug(ParallelPeripheral& peripheral) {
  peripheral.connected(data_);
  peripheral_.store(&peripheral);
}

void ParallelPort::unplug() {
  peripheral_.store(nullptr);
}

std::uint8_t ParallelPort::status() {
  ParallelPeripheral* p = peripheral_.load();
  return statusRegister(p ? p->statusPins() : StatusPins{});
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
