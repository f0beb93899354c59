// The machine owns what a board plugs into it: every part lives as long as the
// machine, and the parts go in the reverse order of coming, so one may refer to
// those before it until its own end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "support/scripted_console.h"

namespace {

std::vector<std::string> ended;

struct Part {
  explicit Part(std::string n) : name(std::move(n)) {}
  ~Part() { ended.push_back(name); }
  std::string name;
};

// A device on the bus, which must still decode until its own end.
struct Device final : machine::IoDevice {
  std::uint8_t read(std::uint16_t) override { return 0x42; }
  void write(std::uint16_t, std::uint8_t) override {}
  ~Device() override { ended.push_back("device"); }
};

TEST(MachineOwnership, PartsOfAnyKindGoWithTheMachineInReverseOrder) {
  ended.clear();
  auto m = std::make_unique<machine::Machine>(std::make_unique<testpc::ScriptedConsole>());
  Device& device = m->own(std::make_unique<Device>());
  const machine::BusSlot slot = m->bus().attach(0x300, 1, device);
  Part& clock = m->own(std::make_unique<Part>("clock"));
  m->own(std::make_unique<Part>("glove"));
  EXPECT_EQ(clock.name, "clock");
  EXPECT_EQ(m->bus().read(0x300), 0x42);
  EXPECT_TRUE(ended.empty());
  m.reset();
  EXPECT_EQ(ended, (std::vector<std::string>{"glove", "clock", "device"}));
}

}  // namespace
