// Time for tests: a device clock that moves only when the test moves it.
#pragma once

#include <cstdint>

#include "devices/clock.h"

namespace testpc {

class ManualClock final : public devices::Clock {
 public:
  explicit ManualClock(std::int64_t start = 0) : now_(start) {}
  std::int64_t now() override { return now_; }
  void set(std::int64_t ns) { now_ = ns; }
  void advance(std::int64_t ns) { now_ += ns; }

 private:
  std::int64_t now_;
};

}  // namespace testpc
