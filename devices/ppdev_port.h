// A real PC parallel port reached through Linux's ppdev interface (/dev/parportN),
// bridged onto the bus as the port's three registers:
//
//   base+0  data     write: PPWDATA     read: PPRDATA
//   base+1  status   read:  PPRSTATUS   writes are ignored (the register is read-only)
//   base+2  control  write: PPWCONTROL  read: PPRCONTROL
//
// Each register access is one ioctl on the claimed device, which is fine inside
// the timer interrupt: a system call, no allocation, no lock, no printing.
//
// The device is claimed once, at set-up, and kept for the whole run; on every way
// out (the end of the run, an ending signal) it is released and closed. A port that
// fails afterwards goes dead: it reads 0xFF and swallows writes, as the empty bus
// does, and says so once on its report descriptor with one write(2) of a line
// composed on the stack, since the failure may be met inside the interrupt.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/parallel_registers.h"
#include "machine/bus.h"

namespace devices {

// What the messages of the real-port board begin with.
inline constexpr const char* kPpdevMessagePrefix = "glove: ";

// One opened ppdev device: the one kind of call the bridge makes on it.
class PpdevChannel {
 public:
  virtual ~PpdevChannel() = default;
  // One ioctl with its argument: 0 on success, else the errno value. Called from
  // the timer interrupt: must not allocate, print, lock or block, and leaves errno
  // as it was.
  virtual int request(unsigned long request, void* argument) noexcept = 0;
  // Closes the device; requests after it fail with EBADF. Async-signal-safe.
  virtual void close() noexcept {}
};

// A device file opened read-write; closed with the object.
class PpdevFile final : public PpdevChannel {
 public:
  explicit PpdevFile(int fd) : fd_(fd) {}
  ~PpdevFile() override { close(); }
  PpdevFile(const PpdevFile&) = delete;
  PpdevFile& operator=(const PpdevFile&) = delete;

  int request(unsigned long request, void* argument) noexcept override;
  void close() noexcept override;

 private:
  volatile int fd_;
};

// A channel, or the errno value of the open that failed.
struct OpenedChannel {
  std::unique_ptr<PpdevChannel> channel;
  int error = 0;
};

// Opens path as a ppdev device (O_RDWR).
OpenedChannel openPpdevFile(const std::string& path);

// Runs call, interrupting it with a signal if it is still blocked after patience
// (again every patience, in case a signal came before the call began to wait). A
// call the signal breaks fails with EINTR. For set-up only: it borrows a signal
// of its own for the time of the call.
int callWithPatience(std::chrono::milliseconds patience, const std::function<int()>& call);

class PpdevPort final : public machine::IoDevice {
 public:
  // How long the claim waits for a port that another program or driver holds.
  static constexpr std::chrono::milliseconds kClaimPatience{3000};

  // The set-up step that failed, and its errno value.
  struct Failure {
    enum class Step { kClaim, kCompatibilityMode, kDataForward };
    Step step;
    int error;
  };

  // device names the port in messages. Reports of a failure during the run go to
  // reportFd.
  PpdevPort(std::uint16_t base, std::string device, std::unique_ptr<PpdevChannel> channel,
            int reportFd = STDERR_FILENO);
  ~PpdevPort() override { release(); }
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  // Claims the port for this process (waiting at most kClaimPatience), puts it in
  // compatibility mode and turns the data lines to output, so that the data
  // register drives D0..D7. True when all of that worked; else failure
  // says which step failed, and the port must not be used.
  bool claim(Failure& failure);

  std::uint16_t base() const { return base_; }
  const std::string& device() const { return device_; }

  // Decodes base .. base+2 on bus until the port goes.
  void attachTo(machine::Bus& bus) { slot_ = bus.attach(base_, parallel::kRegisterCount, *this); }

  // Gives the port back at once: the claim released and the device closed, as
  // the kernel would do only when the process's descriptor goes. The port is
  // dead from then on, without a report. Async-signal-safe (an ending signal's
  // way out calls it); once is enough, again changes nothing.
  void release() noexcept;

  bool dead() const { return dead_.load(); }
  // The request that failed and its errno value, once the port is dead.
  unsigned long failedRequest() const { return failedRequest_; }
  int failedError() const { return failedError_; }

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;

 private:
  bool transfer(unsigned long request, unsigned char& byte) noexcept;
  void die(unsigned long request, int error) noexcept;

  const std::uint16_t base_;
  const std::string device_;
  const std::unique_ptr<PpdevChannel> channel_;
  const int reportFd_;
  const std::string reportPrefix_;  // composed at set-up, so that dying needs no allocation
  volatile bool claimed_ = false;
  std::atomic<bool> released_{false};
  std::atomic<bool> dead_{false};
  volatile unsigned long failedRequest_ = 0;
  volatile int failedError_ = 0;
  machine::BusSlot slot_;

  static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt path takes no lock");
};

}  // namespace devices
