// The 8259A's command decoding; the register model is in the header.
#include "machine/interrupt_controller.h"

#include "machine/unmodelled.h"

namespace machine {

namespace {

constexpr const char* kChip = "the interrupt controller";

constexpr std::uint8_t kWordKindMask = 0x18;  // bits 4-3 of a write to port 0x20
constexpr std::uint8_t kOcw2 = 0x00;
constexpr std::uint8_t kOcw3 = 0x08;

constexpr std::uint8_t kOcw2CommandMask = 0xE0;  // R SL EOI
constexpr std::uint8_t kOcw2LevelMask = 0x07;

constexpr std::uint8_t kOcw3MustBeZero = 0x80;
constexpr std::uint8_t kOcw3SpecialMask = 0x40;  // ESMM: the SMM bit counts only with it
constexpr std::uint8_t kOcw3Poll = 0x04;
constexpr std::uint8_t kOcw3ReadMask = 0x03;
constexpr std::uint8_t kOcw3ReadIrr = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x03;

}  // namespace

std::uint8_t InterruptController::read(std::uint16_t port) {
  if (port == kMask) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void InterruptController::write(std::uint16_t port, std::uint8_t value) {
  if (port == kMask) {
    imr_ = value;  // OCW1
    if (cpu_) cpu_->requestMayBeDeliverable();
    return;
  }
  switch (value & kWordKindMask) {
    case kOcw2:
      operationCommand2(value);
      return;
    case kOcw3:
      operationCommand3(value);
      return;
    default:
      unmodelled(kChip, port, value, "re-initialisation (ICW1)");
  }
}

// The OCW2 commands by their bits 7-5 (R SL EOI) that are not modelled.
constexpr const char* kOcw2Unmodelled[8] = {
    "OCW2 rotate in automatic EOI mode (clear)",
    nullptr,  // non-specific EOI
    nullptr,  // no operation
    nullptr,  // specific EOI
    "OCW2 rotate in automatic EOI mode (set)",
    "OCW2 rotate on non-specific EOI",
    "OCW2 set priority",
    "OCW2 rotate on specific EOI",
};

void InterruptController::operationCommand2(std::uint8_t value) {
  const std::uint8_t command = value & kOcw2CommandMask;
  if (const char* missing = kOcw2Unmodelled[command >> 5])
    unmodelled(kChip, kCommand, value, missing);
  if (command == kNonSpecificEoi) {
    // Fixed priority: the lowest-numbered in-service level is the highest.
    const std::uint8_t inService = isr_;
    endOfInterrupt(inService & static_cast<std::uint8_t>(-inService));
  } else if (command == kSpecificEoi) {
    endOfInterrupt(static_cast<std::uint8_t>(1u << (value & kOcw2LevelMask)));
  }
}

void InterruptController::operationCommand3(std::uint8_t value) {
  if (value & kOcw3MustBeZero) unmodelled(kChip, kCommand, value, "OCW3 with bit 7 set");
  if (value & kOcw3SpecialMask) unmodelled(kChip, kCommand, value, "OCW3 special mask mode");
  if (value & kOcw3Poll) unmodelled(kChip, kCommand, value, "OCW3 poll command");
  switch (value & kOcw3ReadMask) {
    case kOcw3ReadIrr:
      readIsr_ = false;
      return;
    case kOcw3ReadIsr:
      readIsr_ = true;
      return;
    default:
      return;  // no change of the read register
  }
}

void InterruptController::endOfInterrupt(std::uint8_t inServiceBit) {
  isr_ = isr_ & static_cast<std::uint8_t>(~inServiceBit);
  eois_ = eois_ + 1;
  if (cpu_) cpu_->requestMayBeDeliverable();
}

}  // namespace machine
