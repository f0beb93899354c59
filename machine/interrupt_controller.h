// The master 8259A programmable interrupt controller, as the BIOS leaves it
// initialised: fully nested (IRQ 0 highest), normal end of interrupt, vector 8 for
// IRQ 0. Only IRQ 0 (the timer) is wired. Its three registers: the request
// register (IRR), the in-service register (ISR) and the mask (IMR, port 0x21).
// A request is latched (one, however many edges come) and delivered while it is
// unmasked and no IRQ 0 is in service.
//
// Port 0x20 takes the operation command words by their bits 4-3:
//   00 OCW2: bits 7-5 R SL EOI, bits 2-0 the level. 001 non-specific EOI (clears
//      the highest-priority in-service bit), 011 specific EOI (clears the named
//      one), 010 no operation. The rotation and priority commands are not modelled.
//   01 OCW3: bits 1-0 RR RIS, 10 = reads of port 0x20 give the IRR, 11 the ISR.
//      Special mask mode (bit 6) and the poll command (bit 2) are not modelled.
//   1x ICW1, re-initialisation: not modelled.
// After initialisation port 0x20 reads the IRR until OCW3 selects the ISR.
// Anything not modelled stops the program with the port, the value and what is
// missing.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace machine {

class InterruptController final : public IoDevice {
 public:
  static constexpr std::uint16_t kCommand = 0x20;
  static constexpr std::uint16_t kMask = 0x21;
  static constexpr std::uint8_t kNonSpecificEoi = 0x20;
  static constexpr std::uint8_t kSpecificEoi = 0x60;  // OR the level
  static constexpr std::uint8_t kReadIrr = 0x0A;
  static constexpr std::uint8_t kReadIsr = 0x0B;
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

  void requestIrq0() { irr_ = irr_ | kIrq0Bit; }
  // True when IRQ 0 is requested, unmasked and not in service.
  bool irq0Deliverable() const {
    return (irr_ & kIrq0Bit) && !(isr_ & kIrq0Bit) && !(imr_ & kIrq0Bit);
  }
  // The CPU's interrupt acknowledge: the request becomes in service.
  void acknowledgeIrq0() {
    irr_ = irr_ & ~kIrq0Bit;
    isr_ = isr_ | kIrq0Bit;
  }

  bool irq0Requested() const { return irr_ & kIrq0Bit; }
  bool irq0InService() const { return isr_ & kIrq0Bit; }
  std::uint8_t requestRegister() const { return irr_; }
  std::uint8_t inServiceRegister() const { return isr_; }
  std::uint8_t maskRegister() const { return imr_; }
  // End-of-interrupt commands taken, non-specific and specific.
  std::uint32_t endOfInterrupts() const { return eois_; }

 private:
  void operationCommand2(std::uint8_t value);
  void operationCommand3(std::uint8_t value);
  void endOfInterrupt(std::uint8_t inServiceBit);

  Cpu* cpu_ = nullptr;
  volatile std::uint8_t irr_ = 0;
  volatile std::uint8_t isr_ = 0;
  volatile std::uint8_t imr_ = 0;
  volatile bool readIsr_ = false;
  volatile std::uint32_t eois_ = 0;
};

}  // namespace machine
