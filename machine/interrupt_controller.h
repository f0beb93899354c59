// The master 8259 programmable interrupt controller, for IRQ 0 (the timer). A
// request is latched (one, however many edges come) and delivered only while no
// IRQ 0 is in service; the non-specific end-of-interrupt command 0x20 written to
// port 0x20 clears the in-service state. Port 0x21 is the interrupt mask register
// (bit 0 masks IRQ 0); a masked request stays latched until it is unmasked.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace machine {

class InterruptController final : public IoDevice {
 public:
  static constexpr std::uint16_t kCommand = 0x20;
  static constexpr std::uint16_t kMask = 0x21;
  static constexpr std::uint8_t kNonSpecificEoi = 0x20;
  static constexpr std::uint8_t kIrq0Bit = 0x01;
  static constexpr std::uint8_t kTimerVector = 0x08;  // IRQ 0 as the BIOS maps it

  // Told after an end-of-interrupt or a change of the mask, so that a latched
  // request can be delivered now.
  class Cpu {
   public:
    virtual ~Cpu() = default;
    virtual void requestMayBeDeliverable() = 0;
  };

  void connect(Cpu* cpu) { cpu_ = cpu; }

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;

  void requestIrq0() { requested_ = true; }
  // True when IRQ 0 is requested, unmasked and not in service.
  bool irq0Deliverable() const { return requested_ && !inService_ && !(mask_ & kIrq0Bit); }
  // The CPU's interrupt acknowledge: the request becomes in service.
  void acknowledgeIrq0() {
    requested_ = false;
    inService_ = true;
  }

  bool irq0Requested() const { return requested_; }
  bool irq0InService() const { return inService_; }
  std::uint32_t endOfInterrupts() const { return eois_; }

 private:
  Cpu* cpu_ = nullptr;
  volatile bool requested_ = false;
  volatile bool inService_ = false;
  volatile std::uint8_t mask_ = 0;
  volatile std::uint32_t eois_ = 0;
};

}  // namespace machine
