// The program's glove link through the bridge, against a fake kernel that wires
// the ppdev requests to the virtual glove the way a real port wires pins: data
// bits 0 and 1 to clock and latch, Select to status bit 4. This shows that the
// bridge passes the program's bytes and the glove's answers through unchanged; it
// says nothing about a real port or a real glove, which were not at hand.
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>

#include "boards/ppdev_setup.h"
#include "devices/virtual_glove.h"
#include "src/hardware.h"
#include "support/manual_pc.h"
#include "support/program_glove.h"
#include "support/scripted_packet_source.h"

namespace ppdevtest {
namespace {

class GloveKernel final : public devices::PpdevChannel {
 public:
  explicit GloveKernel(devices::VirtualGlove& glove) : glove_(glove) { glove_.connected(data_); }

  int request(unsigned long request, void* argument) noexcept override {
    auto* byte = static_cast<unsigned char*>(argument);
    switch (request) {
      case PPWDATA:
        data_ = *byte;
        glove_.dataWritten(data_);
        return 0;
      case PPRDATA:
        *byte = data_;
        return 0;
      case PPRSTATUS:
        *byte = glove_.statusRegister();
        return 0;
      case PPCLAIM:
      case PPRELEASE:
      case PPSETMODE:
      case PPDATADIR:
        return 0;
      default:
        return ENOTTY;
    }
  }

 private:
  devices::VirtualGlove& glove_;
  std::uint8_t data_ = 0x00;
};

TEST(Bridge, TheProgramFindsAndReadsAGloveBehindTheSecondDefaultDevice) {
  testpc::ManualPc pc;
  testpc::ScriptedPacketSource packets;
  packets.setRepeat(true);
  packets.queue(devices::Packet{0x81, 0x7F, 0x00, 0xFE, 0x1B, 0x83});
  devices::VirtualGlove glove{packets};

  boards::PpdevHost host;
  host.open = [&](const std::string& path) -> devices::OpenedChannel {
    if (path != "/dev/parport1") return {nullptr, ENOENT};
    return {std::make_unique<GloveKernel>(glove), 0};
  };
  boards::PpdevPorts opened = boards::openPpdevPorts(boards::defaultPpdevConfig(), host);
  ASSERT_EQ(opened.ports.size(), 1u);
  ASSERT_TRUE(opened.problems.empty()) << opened.problems.front();
  devices::PpdevPort& port = *opened.ports.front();
  ASSERT_EQ(port.base(), 0x278);
  port.attachTo(pc.bus());

  std::string printed;
  auto driver = testpc::startGlove<gloveDriver>(testpc::fastTimings(), &printed);

  ASSERT_EQ(driver->driverReady(), 1) << printed;
  EXPECT_EQ(driver->outPort, 0x278);
  EXPECT_EQ(glove.commandsAccepted(), 1u);
  EXPECT_TRUE(glove.highResolution());

  packets.expireCurrent();  // the probe left the header of a packet read
  pc.ticks(200);            // 100 skipped, then one sample interval
  EXPECT_EQ(driver->samplesReady, 1);
  EXPECT_EQ(driver->getX(), -127);
  EXPECT_EQ(driver->getY(), 127);
  EXPECT_EQ(driver->getZ(), 0);
  EXPECT_EQ(driver->getRotation(), -2);
  EXPECT_EQ(driver->getKeys(), -125);
  EXPECT_FALSE(port.dead());

  driver.reset();
  pc.bus().detach(port);
}

}  // namespace
}  // namespace ppdevtest
