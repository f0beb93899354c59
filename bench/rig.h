// glove-sim's PC with the virtual glove on 0x378, always ready with one packet,
// and a running glove object, for the benchmarks of one tick's work.
#pragma once

#include <memory>

#include "support/glove_pc.h"
#include "support/program_glove.h"

namespace bench {

template <typename Glove>
class Rig {
 public:
  explicit Rig(int millisecsPerSample) {
    pc_.bus().setObserver(nullptr);  // no access log: it would be timed too
    pc_.packets().setRepeat(true);
    pc_.packets().queue(devices::Packet{10, 20, 30, 40, 0x1B, 0xFF});
    driver_ = testpc::startGlove<Glove>(testpc::fastTimings(millisecsPerSample) +
                                        "[Smoothing]\nsmoothingEnabled=True\n");
    pc_.ticks(100);  // past the skipped ticks
  }
  testpc::ManualPc& pc() { return pc_; }

 private:
  testpc::GlovePc pc_;
  std::unique_ptr<Glove> driver_;
};

}  // namespace bench
