// A PC run by the real-time host, as glove's is: a POSIX timer signals this
// thread at the programmed period (or once a slice). For the few integration
// tests that need the wall clock. For its lifetime it is the machine that the
// program's pc:: calls reach; the one before is that machine again after.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "machine/console.h"
#include "machine/machine.h"
#include "machine/realtime_host.h"

namespace testpc {

class RealTimePc {
 public:
  // The console is scripted unless the test brings its own.
  explicit RealTimePc(std::unique_ptr<machine::Console> console = nullptr,
                      std::uint64_t sliceNs = 0);
  ~RealTimePc();
  RealTimePc(const RealTimePc&) = delete;
  RealTimePc& operator=(const RealTimePc&) = delete;

  machine::Machine& machine() { return *machine_; }
  machine::RealTimeHost& host() { return *host_; }

  // Halts (waits for interrupts) until this much wall-clock time has passed.
  void haltFor(std::chrono::steady_clock::duration span);

 protected:
  // A machine built elsewhere (RealTimeGlovePc's, by glove-sim's assembly).
  struct Built {
    std::unique_ptr<machine::Machine> machine;
  };
  explicit RealTimePc(Built built, std::uint64_t sliceNs = 0);

 private:
  machine::Machine* const previous_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<machine::RealTimeHost> host_;
};

}  // namespace testpc
