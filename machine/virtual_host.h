// The host whose time is the PC's own. Virtual time passes only where the
// program waits or works at the PC: a halt runs to the next tick's deadline, and
// each port access or key test costs kAccessNs (about an ISA bus cycle), as an
// emulator charges each instruction, so no wait of the program, halting or
// spinning on a port, can hang it. Devices read now(): a run's output then
// depends on its inputs alone. Paced, a virtual second takes a real second;
// fast, as little as it can. The console's output is held between paced waits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/console.h"
#include "machine/host.h"

namespace machine {

class VirtualHost final : public Host {
 public:
  enum class Pace : std::uint8_t { kPaced, kFast };
  static constexpr std::uint64_t kAccessNs = 1'000;
  // How far virtual time may run ahead of real time, paced, before it waits.
  static constexpr std::uint64_t kPaceSlackNs = 10'000'000;
  // How often held output leaves while the program never waits in real time.
  static constexpr std::int64_t kReleaseNs = 10'000'000;

  struct Config {
    Pace pace = Pace::kFast;
    ConsoleOutput* output = nullptr;
  };
  explicit VirtualHost(Config config);
  ~VirtualHost() override;

  // Nanoseconds of virtual time since the host began; 0 before.
  std::int64_t now() const { return static_cast<std::int64_t>(now_); }
  std::uint64_t ticks() const { return ticks_; }

  void scheduled(const IntervalTimer::Schedule& schedule) override;
  void halt() override;
  void spend() override;

  // A console whose keys are pressed at these virtual times (nanoseconds from
  // the start, in order), for the PC this host runs. After the last a key is
  // always waiting and a read returns at once, as at the end of piped input; a
  // read before a key's time lets virtual time run to it.
  std::unique_ptr<Console> scriptedKeys(std::vector<std::int64_t> times);

  // Lets virtual time run until at least t, taking the ticks on the way.
  void waitUntil(std::uint64_t t);

 private:
  void startTime() override;
  void stopTime() override {}
  void deliverDue();
  void pace();

  const Pace pace_;
  std::uint64_t now_ = 0;
  std::uint64_t periodNs_ = 0;  // 0: no periodic tick
  std::uint64_t nextDeadline_ = 0;
  bool armed_ = false;  // a deadline is set
  bool delivering_ = false;
  std::uint64_t ticks_ = 0;
  std::int64_t realStart_ = 0;
  std::int64_t lastRelease_ = 0;
};

}  // namespace machine
