// A manual-mode PC with virtual parallel ports at 0x378, 0x278 and 0x3BC and a
// virtual glove that can be plugged into one of them; the settings come from a
// text; standard output is captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"
#include "machine/bus.h"
#include "src/hardware.h"
#include "src/ini.h"
#include "support/manual_pc.h"
#include "support/scripted_packet_source.h"

namespace drivertest {

constexpr std::uint16_t kLpt1 = 0x378;
constexpr std::uint16_t kLpt2 = 0x278;
constexpr std::uint16_t kAlternate = 0x3BC;

// Timing settings small enough for the busy waits to cost nothing.
inline std::string fastTimings(int millisecsPerSample = 100) {
  return "[Timings]\n"
         "D2BITS=1\nD2BITS.D=1\nD2BITS.N=1\n"
         "D2BYTES=1\nD2BYTES.D=1\nD2BYTES.N=1\n"
         "D2SLOW=1\nD2SLOW.D=1\nD2SLOW.N=1\n"
         "MillisecsPerSample=" +
         std::to_string(millisecsPerSample) + "\n";
}

// Forwards to the PC's access log and lets a test react to each access.
class Watcher final : public machine::BusObserver {
 public:
  explicit Watcher(testpc::AccessLog& log) : log_(log) {}
  void onAccess(const machine::PortAccess& access) override {
    log_.onAccess(access);
    if (react) react(access);
  }
  std::function<void(const machine::PortAccess&)> react;

 private:
  testpc::AccessLog& log_;
};

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : watcher_(pc.log()) {
    for (auto* port : {&lpt1, &lpt2, &alternate}) port->attachTo(pc.bus());
    pc.bus().setObserver(&watcher_);
    saved_ = std::cout.rdbuf(out_.rdbuf());
    packets.setRepeat(true);
    packets.queue(devices::Packet{1, 2, 3, 4, 5, 6});
  }
  ~DriverTest() override {
    std::cout.rdbuf(saved_);
    pc.bus().setObserver(&pc.log());
    for (auto* port : {&lpt1, &lpt2, &alternate}) port->unplug();
  }

  void plugGloveInto(devices::ParallelPort& port) { port.plug(glove); }

  InitFile& settings(const std::string& text) {
    std::istringstream in(text);
    ini_ = std::make_unique<InitFile>("glove.ini", in);
    return *ini_;
  }

  std::string output() const { return out_.str(); }
  std::vector<std::string> outputLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The data-register addresses in the order the driver started writing to them,
  // one entry per run of writes to the same port.
  std::vector<std::uint16_t> portRuns() {
    std::vector<std::uint16_t> runs;
    for (const auto& a : pc.log().accesses()) {
      if (a.kind != machine::PortAccess::Kind::kWrite) continue;
      if (a.port != kLpt1 && a.port != kLpt2 && a.port != kAlternate) continue;
      if (runs.empty() || runs.back() != a.port) runs.push_back(a.port);
    }
    return runs;
  }

  void react(std::function<void(const machine::PortAccess&)> fn) { watcher_.react = std::move(fn); }

  testpc::ManualPc pc;
  devices::ParallelPort lpt1{kLpt1};
  devices::ParallelPort lpt2{kLpt2};
  devices::ParallelPort alternate{kAlternate};
  testpc::ScriptedPacketSource packets;
  devices::VirtualGlove glove{packets};

 private:
  Watcher watcher_;
  std::unique_ptr<InitFile> ini_;
  std::ostringstream out_;
  std::streambuf* saved_ = nullptr;
};

}  // namespace drivertest
