// A cable pulled out and put back on a timetable: sits between a parallel port
// and the peripheral plugged into it. From unplugAt until replugAt (clock times)
// the peripheral is cut off: it sees no writes and the status pins float high, so the port
// reads as with nothing plugged in. From replugAt on it is connected again and
// powers up as on any plugging, in its power-on mode. The clock is read at every
// port access, so the timetable needs no timer of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/clock.h"
#include "devices/parallel_port.h"

namespace devices {

class UnplugSchedule final : public ParallelPeripheral {
 public:
  UnplugSchedule(ParallelPeripheral& peripheral, Clock& clock, std::int64_t unplugAt,
                 std::int64_t replugAt);
  UnplugSchedule(const UnplugSchedule&) = delete;
  UnplugSchedule& operator=(const UnplugSchedule&) = delete;

  // ParallelPeripheral.
  void connected(std::uint8_t data) override;
  void dataWritten(std::uint8_t data) override;
  std::uint8_t statusRegister() override;

  // Whether the peripheral was connected at the latest port access.
  bool peripheralConnected() const { return phase_ != Phase::kUnplugged; }
  // Times the peripheral has been powered up (plugging the schedule in counts),
  // and times it has been cut off. Counted on the interrupt path; the
  // foreground reads them to say what happened.
  std::uint32_t powerUps() const { return powerUps_.load(); }
  std::uint32_t unplugs() const { return unplugs_.load(); }

 private:
  enum class Phase : std::uint8_t { kBefore, kUnplugged, kReplugged };

  // Follows the timetable up to now; true while the peripheral is connected.
  bool follow();

  ParallelPeripheral& peripheral_;
  Clock& clock_;
  const std::int64_t unplugAt_;
  const std::int64_t replugAt_;

  bool portConnected_ = false;  // the port has plugged this schedule in
  Phase phase_ = Phase::kBefore;
  std::uint8_t data_ = 0;  // the data register as last written, for the power-up
  std::atomic<std::uint32_t> powerUps_{0};
  std::atomic<std::uint32_t> unplugs_{0};

  static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
                "the interrupt path takes no lock");
};

}  // namespace devices
