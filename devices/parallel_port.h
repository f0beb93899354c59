// A PC parallel port (standard, output-only data lines) as three I/O registers:
//
//   base+0  data     read/write  latches the byte written; reads back the latch
//   base+1  status   read only   the input pins, with Busy inverted by the hardware
//   base+2  control  read/write  latches the byte written
//
// Its pins on the 25-pin connector (bit names in devices/parallel_registers.h):
//
//   pin  name       direction  register bit   inverted
//   2-9  D0..D7     out        data 0..7      no
//   15   nError     in         status 3       no
//   13   Select     in         status 4       no
//   12   PaperOut   in         status 5       no
//   10   nAck       in         status 6       no
//   11   Busy       in         status 7       yes
//
// Status bits 0..2 are not wired and read 1. An input pin that nothing drives
// floats high, so with nothing plugged in Select reads 1 and the status register
// reads 0x7F (Busy high reads 0 through the inverter).
//
// The port knows nothing of what is plugged in: it tells the peripheral what is
// written to the data register and asks it for the levels on the status pins,
// as a plug drives them on a real port.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/parallel_registers.h"
#include "machine/bus.h"

namespace devices {

// The levels on the five status pins as the plug drives them, before the port's
// Busy inverter. A pin the plug leaves alone floats high.
struct StatusPins {
  bool error = true;     // nError, pin 15
  bool select = true;    // Select, pin 13
  bool paperOut = true;  // PaperOut, pin 12
  bool ack = true;       // nAck, pin 10
  bool busy = true;      // Busy, pin 11
  friend bool operator==(const StatusPins&, const StatusPins&) = default;
};

// The status register as the pins make it: unwired bits 1, Busy inverted (the one
// place the inverter is).
constexpr std::uint8_t statusRegisterOf(const StatusPins& pins) {
  using namespace parallel;
  return static_cast<std::uint8_t>(
      kUnwiredBits | (pins.error ? kErrorBit : 0) | (pins.select ? kSelectBit : 0) |
      (pins.paperOut ? kPaperOutBit : 0) | (pins.ack ? kAckBit : 0) | (pins.busy ? 0 : kBusyBit));
}

// What plugs into the port. Called wherever the program touches the port, which
// includes the timer interrupt: implementations must not allocate, print, lock or
// block.
class ParallelPeripheral {
 public:
  virtual ~ParallelPeripheral() = default;
  // Plugged in while the data register holds data: the peripheral powers up and
  // takes the lines as they are, without seeing an edge.
  virtual void connected(std::uint8_t data) = 0;
  // The program wrote data to the data register.
  virtual void dataWritten(std::uint8_t data) = 0;
  // The status register as the peripheral's pins make it now (statusRegisterOf).
  // It is read on every bit of a packet: a peripheral whose pins take few sets of
  // levels answers with one of a few constant bytes.
  virtual std::uint8_t statusRegister() = 0;
};

class ParallelPort final : public machine::IoDevice {
 public:
  // Control as the BIOS leaves it after initialising the printer (nInit high,
  // nSelectIn asserted).
  static constexpr std::uint8_t kControlAtPowerOn = 0x0C;

  explicit ParallelPort(std::uint16_t base) : base_(base) {}
  ParallelPort(const ParallelPort&) = delete;
  ParallelPort& operator=(const ParallelPort&) = delete;

  std::uint16_t base() const { return base_; }

  // Decodes base .. base+2 on bus until the port goes or is detached.
  void attachTo(machine::Bus& bus) { slot_ = bus.attach(base_, parallel::kRegisterCount, *this); }
  void detach() { slot_.release(); }

  // Plugging powers the peripheral up with the lines as they are now; unplugging
  // leaves the status pins floating high. With a program using the port from the timer
  // interrupt, plug and unplug with interrupts disabled.
  void plug(ParallelPeripheral& peripheral);
  void unplug();
  bool plugged() const { return peripheral_.load() != nullptr; }

  // Register contents without going through the bus (and so without a log entry).
  std::uint8_t data() const { return data_; }
  std::uint8_t control() const { return control_; }

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;

 private:
  static constexpr std::uint8_t kFloatingStatus = statusRegisterOf(StatusPins{});

  const std::uint16_t base_;
  volatile std::uint8_t data_ = 0x00;
  volatile std::uint8_t control_ = kControlAtPowerOn;
  std::atomic<ParallelPeripheral*> peripheral_{nullptr};
  machine::BusSlot slot_;
};

}  // namespace devices
