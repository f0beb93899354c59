// The plug's ppdev device: each request answered as the kernel's ppdev driver
// answers it (a claim first for what touches the port, EINVAL for the rest),
// the claim shared between the open files of one path as the kernel shares a
// port, and the set-up read through glove-sim's.
#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "devices/clock.h"
#include "devices/ppdev_requests.h"
#include "tools/plug/plug.h"

namespace {

using plug::PpdevDevice;

plug::PlugSettings onDemand() {
  plug::PlugSettings settings;
  settings.glove.motion = devices::demoMotion();
  settings.glove.rate = devices::MotionPlayer::kOnDemand;
  return settings;
}

class PlugDevice : public ::testing::Test {
 protected:
  devices::MonotonicClock clock_;
  PpdevDevice device_{"/dev/parport0", onDemand(), clock_};
};

TEST_F(PlugDevice, EachRequestIsAnsweredAsTheDriverAnswersIt) {
  struct Row {
    unsigned long request;
    bool claimed;  // asked of a file that holds the claim
    int error;
  };
  const Row rows[] = {
      // Register access and what drives the port need the claim ("claim the port first").
      {PPRDATA, false, EINVAL},
      {PPWDATA, false, EINVAL},
      {PPRSTATUS, false, EINVAL},
      {PPRCONTROL, false, EINVAL},
      {PPWCONTROL, false, EINVAL},
      {PPFCONTROL, false, EINVAL},
      {PPDATADIR, false, EINVAL},
      {PPRELEASE, false, EINVAL},
      {PPYIELD, false, EINVAL},
      {PPNEGOT, false, EINVAL},
      {PPCLRIRQ, false, EINVAL},
      {PPWCTLONIRQ, false, EINVAL},
      {PPGETTIME, false, EINVAL},
      {PPSETTIME, false, EINVAL},
      // The modes, phases and flags are the file's own, claimed or not.
      {PPSETMODE, false, 0},
      {PPGETMODE, false, 0},
      {PPSETPHASE, false, 0},
      {PPGETPHASE, false, 0},
      {PPGETMODES, false, 0},
      {PPSETFLAGS, false, 0},
      {PPGETFLAGS, false, 0},
      {PPEXCL, false, 0},
      // Once claimed.
      {PPRDATA, true, 0},
      {PPWDATA, true, 0},
      {PPRSTATUS, true, 0},
      {PPRCONTROL, true, 0},
      {PPWCONTROL, true, 0},
      {PPFCONTROL, true, 0},
      {PPDATADIR, true, 0},
      {PPYIELD, true, 0},
      {PPCLRIRQ, true, 0},
      {PPWCTLONIRQ, true, 0},
      {PPGETTIME, true, 0},
      {PPSETTIME, true, 0},
      {PPCLAIM, true, EINVAL},
      {PPRELEASE, true, 0},
      // ppdev's answer to what it does not know: EINVAL, not ENOTTY.
      {TCGETS, false, EINVAL},
      {TCGETS, true, EINVAL},
  };
  for (const Row& row : rows) {
    const char* name = devices::ppdevRequestName(row.request);
    SCOPED_TRACE(::testing::Message()
                 << (name ? name : "TCGETS") << (row.claimed ? " claimed" : " unclaimed"));
    const int file = device_.open();
    ASSERT_NE(file, PpdevDevice::kNoFile);
    if (row.claimed) {
      ASSERT_EQ(device_.request(file, PPCLAIM, nullptr), 0);
    }
    union {
      unsigned char byte;
      int number;
      timeval time;
      ppdev_frob_struct frob;
      unsigned char bytes[64];
    } argument{};
    argument.number = IEEE1284_MODE_COMPAT;
    EXPECT_EQ(device_.request(file, row.request, &argument), row.error);
    device_.close(file);
  }
}

TEST_F(PlugDevice, TheModeIsTheFilesAndOnlyCompatibilityModeNeedsNoNegotiation) {
  const int file = device_.open();
  int mode = IEEE1284_MODE_EPP;
  ASSERT_EQ(device_.request(file, PPSETMODE, &mode), 0);
  mode = 0;
  ASSERT_EQ(device_.request(file, PPGETMODE, &mode), 0);
  EXPECT_EQ(mode, IEEE1284_MODE_EPP);
  ASSERT_EQ(device_.request(file, PPCLAIM, nullptr), 0);
  mode = IEEE1284_MODE_COMPAT;
  EXPECT_EQ(device_.request(file, PPNEGOT, &mode), 0);
  mode = IEEE1284_MODE_ECP;
  EXPECT_EQ(device_.request(file, PPNEGOT, &mode), EIO)
      << "the glove answers no IEEE 1284 handshake";
  unsigned modes = 0;
  ASSERT_EQ(device_.request(file, PPGETMODES, &modes), 0);
  EXPECT_NE(modes & PARPORT_MODE_PCSPP, 0u);
}

// parport_pc drives only the four control lines through PPWCONTROL and reads back
// only those; bit 5 turns the data lines round, and PPDATADIR turns them back.
TEST_F(PlugDevice, ControlWritesReachOnlyTheControlLines) {
  const int file = device_.open();
  ASSERT_EQ(device_.request(file, PPCLAIM, nullptr), 0);
  unsigned char byte = 0xFF;
  ASSERT_EQ(device_.request(file, PPWCONTROL, &byte), 0);
  ASSERT_EQ(device_.request(file, PPRCONTROL, &byte), 0);
  EXPECT_EQ(byte, 0x0F);
  ppdev_frob_struct frob{PARPORT_CONTROL_STROBE | PARPORT_CONTROL_INIT, PARPORT_CONTROL_STROBE};
  ASSERT_EQ(device_.request(file, PPFCONTROL, &frob), 0);
  ASSERT_EQ(device_.request(file, PPRCONTROL, &byte), 0);
  EXPECT_EQ(byte,
            (0x0F & ~(PARPORT_CONTROL_STROBE | PARPORT_CONTROL_INIT)) ^ PARPORT_CONTROL_STROBE)
      << "the strobe bit inverted, init cleared";
}

TEST_F(PlugDevice, ReadsAndWritesOfTheFileNeedTheClaimAndMoveNothing) {
  const int file = device_.open();
  EXPECT_EQ(device_.transfer(file), -EINVAL);
  ASSERT_EQ(device_.request(file, PPCLAIM, nullptr), 0);
  EXPECT_EQ(device_.transfer(file), 0);
}

void onSignal(int) {}

// A port another file holds makes the claim wait, as parport_claim_or_block
// does, until a signal breaks in (EINTR); released, it is the next one's.
TEST_F(PlugDevice, AClaimWaitsForTheHolderUntilASignalComes) {
  const int holder = device_.open();
  const int other = device_.open();
  ASSERT_EQ(device_.request(holder, PPCLAIM, nullptr), 0);
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = onSignal;
  sigaction(SIGUSR1, &action, &previous);
  // The signal is sent again until the claim has returned, so that one sent
  // before the claim began waiting (a loaded host) cannot leave it waiting.
  const pthread_t self = pthread_self();
  std::atomic<bool> sent{false};
  std::atomic<bool> returned{false};
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (!returned.load()) {
      sent.store(true);
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(device_.request(other, PPCLAIM, nullptr), EINTR);
  EXPECT_TRUE(sent.load()) << "it returned before any signal came";
  returned.store(true);
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  device_.close(holder);  // closing gives the claim back, as the kernel does
  EXPECT_EQ(device_.request(other, PPCLAIM, nullptr), 0);
}

TEST_F(PlugDevice, AnExclusiveFileKeepsEveryOtherOff) {
  const int exclusive = device_.open();
  const int other = device_.open();
  ASSERT_EQ(device_.request(exclusive, PPEXCL, nullptr), 0);
  ASSERT_EQ(device_.request(exclusive, PPCLAIM, nullptr), 0);
  ASSERT_EQ(device_.request(exclusive, PPRELEASE, nullptr), 0);
  EXPECT_EQ(device_.request(other, PPCLAIM, nullptr), ENXIO);
  EXPECT_EQ(device_.request(exclusive, PPEXCL, nullptr), 0) << "not an error once it is so";
  EXPECT_EQ(device_.request(other, PPEXCL, nullptr), 0);
  device_.close(exclusive);
  EXPECT_EQ(device_.request(other, PPCLAIM, nullptr), 0);
}

TEST_F(PlugDevice, TheDataRegisterReadsBackWhatWasWritten) {
  const int file = device_.open();
  ASSERT_EQ(device_.request(file, PPCLAIM, nullptr), 0);
  unsigned char status = 0;
  ASSERT_EQ(device_.request(file, PPRSTATUS, &status), 0);
  unsigned char data = 0x01;  // clock high, latch low
  ASSERT_EQ(device_.request(file, PPWDATA, &data), 0);
  data = 0;
  ASSERT_EQ(device_.request(file, PPRDATA, &data), 0);
  EXPECT_EQ(data, 0x01) << "the data register reads back what was written";
}

TEST(PlugSetup, TheGlovesSettingsAreGloveSimsUnderThePlugsNames) {
  struct Row {
    std::map<std::string, std::string> set;
    std::string error;  // the first, or empty
  };
  const Row rows[] = {
      {{}, ""},
      {{{"GLOVE_PLUG_RATE", "0"}, {"GLOVE_PLUG_UNPLUG", "1:2"}, {"GLOVE_PLUG_TIMING", "strict"}},
       ""},
      {{{"GLOVE_PLUG_RATE", "fast"}}, "GLOVE_PLUG_RATE='fast': "},
      {{{"GLOVE_PLUG_UNPLUG", "3"}}, "GLOVE_PLUG_UNPLUG='3': "},
      {{{"GLOVE_PLUG_DEVICE", "parport0"}},
       "GLOVE_PLUG_DEVICE='parport0': 'parport0' is no absolute"},
      {{{"GLOVE_PLUG_DEVICE", "/a,/a"}}, "GLOVE_PLUG_DEVICE='/a,/a': /a is given twice"},
      {{{"GLOVE_PLUG_REFUSE", "PPFROB"}}, "GLOVE_PLUG_REFUSE='PPFROB': is no ppdev request"},
      {{{"GLOVE_PLUG_FAIL_AFTER", "-3"}}, "GLOVE_PLUG_FAIL_AFTER='-3': is no count"},
      // glove-sim's own names mean nothing to the plug.
      {{{"GLOVE_SIM_RATE", "fast"}, {"GLOVE_SIM_PORT", "0x999"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set.empty() ? "nothing set" : row.set.begin()->first);
    const plug::PlugSetup setup = plug::readPlugSetup([&](const char* name) -> const char* {
      const auto found = row.set.find(name);
      return found == row.set.end() ? nullptr : found->second.c_str();
    });
    if (row.error.empty()) {
      EXPECT_TRUE(setup.ok()) << setup.errors.front();
    } else {
      ASSERT_FALSE(setup.ok());
      EXPECT_EQ(setup.errors.front().rfind(row.error, 0), 0u) << setup.errors.front();
    }
  }
  const plug::PlugSetup two = plug::readPlugSetup([](const char* name) -> const char* {
    return std::string(name) == "GLOVE_PLUG_DEVICE" ? "/tmp/a,/tmp/b" : nullptr;
  });
  EXPECT_EQ(two.settings.devices, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
}

}  // namespace
