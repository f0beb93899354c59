#include "machine/interrupt_controller.h"

namespace machine {

std::uint8_t InterruptController::read(std::uint16_t port) {
  if (port == kMask) return mask_;
  return inService_ ? kIrq0Bit : 0;  // in-service register, as after OCW3 "read ISR"
}

void InterruptController::write(std::uint16_t port, std::uint8_t value) {
  if (port == kMask) {
    mask_ = value;
    if (cpu_) cpu_->requestMayBeDeliverable();
    return;
  }
  if (value == kNonSpecificEoi) {
    inService_ = false;
    eois_ = eois_ + 1;
    if (cpu_) cpu_->requestMayBeDeliverable();
  }
  // Initialisation and other operation command words are not modelled.
}

}  // namespace machine
