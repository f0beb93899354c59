// A fresh PC for one test: manual ticks, a scripted console, and a log of every
// port access. For its lifetime it is the machine that the program's pc:: calls
// reach; the one before is that machine again after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/bus.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "support/scripted_console.h"

namespace testpc {

// Records port accesses into storage reserved up front, so recording never
// allocates (ticks run through it). Accesses beyond the capacity are counted only.
class AccessLog final : public machine::BusObserver {
 public:
  explicit AccessLog(std::size_t capacity = 1 << 20) { accesses_.reserve(capacity); }

  void onAccess(const machine::PortAccess& access) override {
    if (!enabled_) return;
    if (accesses_.size() < accesses_.capacity()) {
      accesses_.push_back(access);
    } else {
      ++dropped_;
    }
  }

  const std::vector<machine::PortAccess>& accesses() const { return accesses_; }
  std::size_t dropped() const { return dropped_; }
  void clear() {
    accesses_.clear();
    dropped_ = 0;
  }
  void enable(bool on) { enabled_ = on; }

  // Bytes written to one port, in order.
  std::vector<std::uint8_t> writesTo(std::uint16_t port) const;
  std::size_t readsFrom(std::uint16_t port) const;
  std::size_t writesCount(std::uint16_t port) const;

 private:
  std::vector<machine::PortAccess> accesses_;
  std::size_t dropped_ = 0;
  bool enabled_ = true;
};

class ManualPc {
 public:
  ManualPc();
  ~ManualPc();
  ManualPc(const ManualPc&) = delete;
  ManualPc& operator=(const ManualPc&) = delete;

  machine::Machine& machine() { return *machine_; }
  testpc::ScriptedConsole& console() { return *console_; }
  machine::Bus& bus() { return machine_->bus(); }
  AccessLog& log() { return log_; }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) machine_->timerTick();
  }

 protected:
  // A machine built elsewhere (GlovePc's, by glove-sim's assembly), whose console
  // is a ScriptedConsole.
  explicit ManualPc(std::unique_ptr<machine::Machine> machine);

 private:
  machine::Machine* const previous_;
  testpc::ScriptedConsole* console_;
  std::unique_ptr<machine::Machine> machine_;
  AccessLog log_;
};

}  // namespace testpc
