#include "devices/parallel_port.h"

namespace devices {

// Unwired bits float high; Busy is the one inverted bit.
std::uint8_t ParallelPort::statusRegister(const StatusPins& pins) {
  using namespace parallel;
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
