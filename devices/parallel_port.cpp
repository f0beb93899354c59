/*
 * Decodes bus accesses by their offset from the base: data and control are answered from latches,
 * status by the plugged-in peripheral, which is also told of each data write.
 */
#include "devices/parallel_port.h"

namespace devices {

void ParallelPort::plug(ParallelPeripheral& peripheral) {
  // Powered up before the pointer is published, so no port access reaches a peripheral that has
  // not yet taken the lines.
  peripheral.connected(data_);
  peripheral_.store(&peripheral);
}

void ParallelPort::unplug() {
  peripheral_.store(nullptr);
}

std::uint8_t ParallelPort::read(std::uint16_t port) {
  // With base 0x378, port 0x37A gives 2 (control); 0x377 wraps to 0xFFFF and reads as open bus.
  const auto offset = static_cast<std::uint16_t>(port - base_);
  if (offset == parallel::kStatus) {  // first: the read of every bit the peripheral sends
    ParallelPeripheral* p = peripheral_.load();
    return p ? p->statusRegister() : kFloatingStatus;
  }
  switch (offset) {
    case parallel::kData:
      return data_;
    case parallel::kControl:
      return control_;
    default:
      return machine::Bus::kOpenBus;
  }
}

void ParallelPort::write(std::uint16_t port, std::uint8_t value) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case parallel::kData:
      // Latched even with nothing plugged in, since a later plug() hands this byte to connected().
      data_ = value;
      if (ParallelPeripheral* p = peripheral_.load()) p->dataWritten(value);
      break;
    case parallel::kControl:
      control_ = value;
      break;
    default:  // the status register is read-only
      break;
  }
}

}  // namespace devices
