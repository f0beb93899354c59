// glove-sim's PC in manual mode (virtual parallel ports at 0x378, 0x278 and
// 0x3BC) with its virtual glove out of every port until a test plugs it into
// one; the settings come from a text; standard output is captured.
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
#include "support/glove_pc.h"
#include "support/program_glove.h"
#include "support/scripted_packet_source.h"

namespace drivertest {

constexpr std::uint16_t kLpt1 = 0x378;
constexpr std::uint16_t kLpt2 = 0x278;
constexpr std::uint16_t kAlternate = 0x3BC;

using testpc::fastTimings;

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
    pc.port().unplug();  // each test plugs the glove in where it wants it
    pc.bus().setObserver(&watcher_);
    saved_ = std::cout.rdbuf(out_.rdbuf());
    packets.setRepeat(true);
    packets.queue(devices::Packet{1, 2, 3, 4, 5, 6});
  }
  ~DriverTest() override {
    std::cout.rdbuf(saved_);
    pc.bus().setObserver(&pc.log());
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

  testpc::GlovePc pc;
  devices::ParallelPort& lpt1 = pc.port(kLpt1);
  devices::ParallelPort& lpt2 = pc.port(kLpt2);
  devices::ParallelPort& alternate = pc.port(kAlternate);
  testpc::ScriptedPacketSource& packets = pc.packets();
  devices::VirtualGlove& glove = pc.glove();

 private:
  Watcher watcher_;
  std::unique_ptr<InitFile> ini_;
  std::ostringstream out_;
  std::streambuf* saved_ = nullptr;
};

}  // namespace drivertest
