// A PC with the virtual glove on 0x378 and a running glove object, for the
// benchmarks of one tick's work.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/one_pass_timings.h"
#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "src/ini.h"
#include "support/manual_pc.h"
#include "support/scripted_packet_source.h"

namespace bench {

template <typename Glove>
class Rig {
 public:
  explicit Rig(int millisecsPerSample) {
    port_.attachTo(pc_.bus());
    pc_.bus().setObserver(nullptr);
    packets_.setRepeat(true);
    packets_.queue(devices::Packet{10, 20, 30, 40, 0x1B, 0xFF});
    port_.plug(glove_);
    std::istringstream text(onePassTimings(millisecsPerSample) +
                            "[Smoothing]\nsmoothingEnabled=True\n");
    ini_ = std::make_unique<InitFile>("bench.ini", text);
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    driver_ = std::make_unique<Glove>(*ini_);
    std::cout.rdbuf(saved);
    pc_.ticks(100);  // past the skipped ticks
  }
  ~Rig() {
    driver_.reset();
    port_.unplug();
  }
  testpc::ManualPc& pc() { return pc_; }

 private:
  testpc::ManualPc pc_;
  devices::ParallelPort port_{0x378};
  testpc::ScriptedPacketSource packets_;
  devices::VirtualGlove glove_{packets_};
  std::unique_ptr<InitFile> ini_;
  std::unique_ptr<Glove> driver_;
};

}  // namespace bench
