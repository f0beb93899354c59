// The ppdev bridge: which request each register access becomes, the claim at
// set-up and the release, and a port that fails during the run. The kernel is a
// fake (fake_channel.h); this machine has no parallel port.
#include "devices/ppdev_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_channel.h"
#include "machine/bus.h"

namespace ppdevtest {
namespace {

using devices::PpdevPort;
using Failure = devices::PpdevPort::Failure;

// The read end of a pipe that a port reports into.
class ReportPipe {
 public:
  // The read end is non-blocking so that text() can stop at an empty pipe. This object keeps the
  // write end open, so no end of file would come and a blocking read would hang the test.
  ReportPipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
  }
  ~ReportPipe() {
    ::close(read_);
    ::close(write_);
  }
  // The write end still belongs to this object, whose destructor closes it, so the pipe must
  // outlive the port that was given the number.
  int fd() const { return write_; }
  // Takes out everything reported so far and returns it. What is read is gone, so a second call
  // shows just what was written since the first; the tests rely on this to prove that nothing more
  // was said.
  std::string text() {
    std::string s;
    char buffer[256];
    // An empty pipe makes read() return -1, which ends the loop just as a closed one would; a
    // report longer than the buffer is gathered over several rounds.
    for (ssize_t n; (n = ::read(read_, buffer, sizeof buffer)) > 0;) s.append(buffer, n);
    return s;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// googletest builds a new fixture for each test, but tests that loop over rows reuse these members
// and have to renew the kernel, the port and the bus themselves.
class PpdevPortTest : public ::testing::Test {
 protected:
  // A claimed port at base, on the bus, with the claim's requests cleared.
  PpdevPort& claimedAt(std::uint16_t base) {
    // The new port is built before the old one is destroyed, and an old one that still held its
    // claim would put its release among the new port's requests. Loops therefore reset port_ at
    // the end of a round.
    port_ = std::make_unique<PpdevPort>(base, "/dev/parport0", channelTo(kernel_), report_.fd());
    Failure failure{};
    EXPECT_TRUE(port_->claim(failure));
    port_->attachTo(bus_);
    // Drops PPCLAIM, PPSETMODE and PPDATADIR, so a test can compare the list with exactly what its
    // own accesses caused.
    kernel_.requests.clear();
    return *port_;
  }

  Kernel kernel_;
  ReportPipe report_;
  machine::Bus bus_;
  // Declared last and so destroyed first: the port's end sends requests to kernel_, which must
  // still be alive then.
  std::unique_ptr<PpdevPort> port_;
};

TEST_F(PpdevPortTest, EachRegisterAccessIsOneRequestWithTheRightByte) {
  // An empty request list means that the access must not reach the kernel at all.
  struct Row {
    const char* what;
    bool write;
    std::uint16_t offset;
    std::uint8_t value;  // written, or what the kernel answers
    std::vector<Request> requests;
  };
  const Row rows[] = {
      {"data write: clock high", true, 0, 0x01, {{PPWDATA, 0x01}}},
      {"data write: latch high", true, 0, 0x02, {{PPWDATA, 0x02}}},
      {"data write: every bit", true, 0, 0xFF, {{PPWDATA, 0xFF}}},
      {"data read", false, 0, 0xA5, {{PPRDATA, Request::kNone}}},
      {"status read: Select high", false, 1, 0x7F, {{PPRSTATUS, Request::kNone}}},
      {"status read: Select low", false, 1, 0x6F, {{PPRSTATUS, Request::kNone}}},
      {"status write is ignored", true, 1, 0x10, {}},
      {"control write", true, 2, 0x04, {{PPWCONTROL, 0x04}}},
      {"control read", false, 2, 0x0C, {{PPRCONTROL, Request::kNone}}},
      {"past the three registers", false, 3, 0x00, {}},
  };
  // Ten rows at three bases give 30 rounds. The last row's offset of 3 means 0x37B, 0x27B and
  // 0x3BF, one past each port's registers.
  for (const std::uint16_t base : {0x378, 0x278, 0x3BC}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << std::hex << "0x" << base << ": " << row.what);
      kernel_ = Kernel{};
      claimedAt(base);
      const auto port = static_cast<std::uint16_t>(base + row.offset);
      if (row.write) {
        bus_.write(port, row.value);
      } else {
        // All three registers answer with the same byte, so the value read cannot show which one
        // was asked; the comparison of the request lists below does that.
        kernel_.data = kernel_.status = kernel_.control = row.value;
        const std::uint8_t read = bus_.read(port);
        // Nothing decoded past the registers: the empty bus answers.
        EXPECT_EQ(read, row.requests.empty() ? machine::Bus::kOpenBus : row.value);
      }
      EXPECT_EQ(kernel_.requests, row.requests) << transcript(kernel_.requests);
      // The port goes first, while the bus it was attached to still exists; the fresh bus then
      // carries no decoding of the destroyed port into the next row.
      port_.reset();
      bus_ = machine::Bus{};
    }
  }
}

TEST_F(PpdevPortTest,
       TheClaimTakesThePortInCompatibilityModeWithTheDataLinesDrivenAndTheEndReleasesIt) {
  port_ = std::make_unique<PpdevPort>(0x378, "/dev/parport0", channelTo(kernel_), report_.fd());
  EXPECT_TRUE(kernel_.requests.empty()) << "nothing is asked before the claim";
  Failure failure{};
  ASSERT_TRUE(port_->claim(failure));
  // The order matters: ppdev accepts PPDATADIR only on a port that is already claimed. Its
  // argument 0 selects the forward direction, in which the computer drives the data lines.
  const std::vector<Request> claim{
      {PPCLAIM, Request::kNone}, {PPSETMODE, IEEE1284_MODE_COMPAT}, {PPDATADIR, 0}};
  EXPECT_EQ(kernel_.requests, claim) << transcript(kernel_.requests);
  // The repeated claim succeeds without asking the kernel again, so the count stays at three.
  ASSERT_TRUE(port_->claim(failure)) << "a second claim is the first";
  EXPECT_EQ(kernel_.requests.size(), claim.size());
  port_.reset();
  ASSERT_FALSE(kernel_.requests.empty());
  EXPECT_EQ(kernel_.requests.back(), (Request{PPRELEASE, Request::kNone}));
  EXPECT_TRUE(kernel_.closed);
  EXPECT_EQ(report_.text(), "");
}

TEST_F(PpdevPortTest, AFailedSetUpStepSaysWhichAndOnlyAClaimThatWasMadeIsReleased) {
  struct Row {
    unsigned long failing;
    int error;
    Failure::Step step;
    bool released;
  };
  // Two cases traced: when PPCLAIM fails, it stays the last request even after the port is
  // destroyed; when PPSETMODE fails, the list ends as PPCLAIM, PPSETMODE, PPRELEASE, because the
  // claim was already held.
  const Row rows[] = {
      {PPCLAIM, ENOTTY, Failure::Step::kClaim, false},
      {PPCLAIM, ENXIO, Failure::Step::kClaim, false},
      {PPSETMODE, EINVAL, Failure::Step::kCompatibilityMode, true},
      {PPDATADIR, EIO, Failure::Step::kDataForward, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(requestName(row.failing));
    kernel_ = Kernel{};
    kernel_.failing = row.failing;
    kernel_.failError = row.error;
    port_ = std::make_unique<PpdevPort>(0x378, "/dev/parport0", channelTo(kernel_), report_.fd());
    Failure failure{};
    EXPECT_FALSE(port_->claim(failure));
    EXPECT_EQ(failure.step, row.step);
    EXPECT_EQ(failure.error, row.error);
    // The fake records a request even when it fails it, so the failing one must be the last in the
    // list.
    EXPECT_EQ(kernel_.requests.back().request, row.failing) << "no step after the failed one";
    port_.reset();
    EXPECT_EQ(kernel_.requests.back().request == PPRELEASE, row.released)
        << transcript(kernel_.requests);
    EXPECT_TRUE(kernel_.closed);
  }
  // The pipe holds its text until it is read, so this one check after the loop covers all four
  // rows.
  EXPECT_EQ(report_.text(), "") << "set-up failures are the set-up's to report";
}

// Every way out gives the port back: the claim released and the device closed
// while the port object is still there, once; a tick that comes after reads
// 0xFF and reports nothing, since nothing failed.
TEST_F(PpdevPortTest, ReleaseGivesTheClaimBackClosesTheDeviceAndLeavesASilentDeadPort) {
  PpdevPort& port = claimedAt(0x378);
  port.release();
  EXPECT_EQ(transcript(kernel_.requests), "PPRELEASE");
  EXPECT_TRUE(kernel_.closed);
  EXPECT_TRUE(port.dead());
  // The port is still attached to the bus while dead. This read, the write, the second release and
  // the destruction must all leave the transcript at the single PPRELEASE.
  EXPECT_EQ(bus_.read(0x379), machine::Bus::kOpenBus);
  bus_.write(0x378, 0x03);
  port.release();
  port_.reset();
  EXPECT_EQ(transcript(kernel_.requests), "PPRELEASE") << "nothing after the release";
  EXPECT_EQ(report_.text(), "");
}

TEST_F(PpdevPortTest, ARequestThatFailsDuringTheRunLeavesADeadPortReportedOnce) {
  struct Row {
    const char* what;
    unsigned long failing;
    bool write;
    std::uint16_t offset;
  };
  const Row rows[] = {
      {"status read", PPRSTATUS, false, 1},
      {"data write", PPWDATA, true, 0},
      {"data read", PPRDATA, false, 0},
      {"control write", PPWCONTROL, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    kernel_ = Kernel{};
    PpdevPort& port = claimedAt(0x378);
    kernel_.failing = row.failing;
    kernel_.failError = ENODEV;
    const auto address = static_cast<std::uint16_t>(0x378 + row.offset);
    if (row.write) {
      bus_.write(address, 0x03);
    } else {
      EXPECT_EQ(bus_.read(address), machine::Bus::kOpenBus);
    }
    EXPECT_TRUE(port.dead());
    EXPECT_EQ(port.failedRequest(), row.failing);
    EXPECT_EQ(port.failedError(), ENODEV);
    // The report gives the port's base and not the address accessed: the status read at 0x379 is
    // also reported as 0x378.
    std::string expected = "glove: lost /dev/parport0 at 0x378: ";
    expected += requestName(row.failing);
    expected +=
        " failed: No such device; it now reads 0xFF and ignores writes (check the port and the "
        "cable, then start glove again)\n";
    EXPECT_EQ(report_.text(), expected);

    // From now on nothing reaches the kernel, and nothing more is said.
    kernel_.failing = 0;
    // The kernel would now answer again, so an unchanged count after three reads and three writes
    // shows that the port itself has stopped asking.
    const std::size_t asked = kernel_.requests.size();
    for (const std::uint16_t offset : {0, 1, 2}) {
      EXPECT_EQ(bus_.read(static_cast<std::uint16_t>(0x378 + offset)), machine::Bus::kOpenBus);
      bus_.write(static_cast<std::uint16_t>(0x378 + offset), 0x01);
    }
    EXPECT_EQ(kernel_.requests.size(), asked) << transcript(kernel_.requests);
    EXPECT_EQ(report_.text(), "");
    port_.reset();
    bus_ = machine::Bus{};
  }
}

// The foreground's request fails, and the timer interrupt, breaking in before
// the foreground has marked the port dead, fails on the same port too.
TEST_F(PpdevPortTest, AFailureMetAgainInsideAnInterruptIsStillReportedOnce) {
  PpdevPort& port = claimedAt(0x378);
  kernel_.failing = PPWDATA;
  kernel_.failError = EIO;
  // Starts at 0 so that the 0xFF expected later can only come from the read inside the callback.
  std::uint8_t interruptRead = 0;
  // The order is: the outer write fails, the callback runs inside that failing request, its own
  // write fails on the same port, its read finds the empty bus, and control returns to the outer
  // failure, which must not report a second time.
  kernel_.duringFailure = [&] {
    bus_.write(0x378, 0x01);  // fails: the kernel still fails PPWDATA
    interruptRead = bus_.read(0x379);
  };
  bus_.write(0x378, 0x03);
  EXPECT_TRUE(port.dead());
  EXPECT_EQ(interruptRead, machine::Bus::kOpenBus);
  const std::string report = report_.text();
  // A report is one line, so counting line ends counts reports.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_NE(report.find("PPWDATA failed: Input/output error"), std::string::npos) << report;
}

TEST_F(PpdevPortTest, AnErrorWithoutATextIsReportedByNumber) {
  PpdevPort& port = claimedAt(0x278);
  kernel_.failing = PPRSTATUS;
  // No errno has this value, so there is no system text for it and the report falls back to the
  // bare number.
  kernel_.failError = 4321;
  EXPECT_EQ(bus_.read(0x279), machine::Bus::kOpenBus);
  EXPECT_TRUE(port.dead());
  EXPECT_EQ(report_.text(),
            "glove: lost /dev/parport0 at 0x278: PPRSTATUS failed: error 4321; it now reads 0xFF "
            "and ignores writes (check the port and the cable, then start glove again)\n");
}

TEST_F(PpdevPortTest, AStatusByteReachesTheReaderUnchangedEvenWhenItLooksLikeTheEmptyBus) {
  claimedAt(0x378);
  // A status of 0xFF equals the empty bus's answer, so the byte alone cannot show a failure;
  // dead() does. The loop uses int so that the trace prints numbers and not characters.
  for (const int status : {0x00, 0x10, 0x7F, 0x80, 0xFF}) {
    SCOPED_TRACE(status);
    kernel_.status = static_cast<std::uint8_t>(status);
    EXPECT_EQ(bus_.read(0x379), status);
  }
  EXPECT_FALSE(port_->dead());
}

// --- the device file -----------------------------------------------------------

TEST(PpdevFile, ARequestOnAFileThatIsNoPortFailsWithItsErrnoAndLeavesErrnoAlone) {
  // /dev/null can be opened but knows no ppdev requests, so the real ioctl fails with ENOTTY.
  const devices::OpenedChannel opened = devices::openPpdevFile("/dev/null");
  ASSERT_NE(opened.channel, nullptr) << std::strerror(opened.error);
  // A marker value: the error must come back as the result of request(), with errno still holding
  // 1234 afterwards.
  errno = 1234;
  unsigned char status = 0;
  EXPECT_EQ(opened.channel->request(PPRSTATUS, &status), ENOTTY);
  EXPECT_EQ(opened.channel->request(PPCLAIM, nullptr), ENOTTY);
  EXPECT_EQ(errno, 1234);
}

TEST(PpdevFile, OpeningAMissingDeviceGivesItsErrno) {
  const devices::OpenedChannel opened = devices::openPpdevFile("/nonexistent-dir/parport0");
  EXPECT_EQ(opened.channel, nullptr);
  EXPECT_EQ(opened.error, ENOENT);
}

// --- the claim's time limit ------------------------------------------------------

TEST(CallWithPatience, ACallThatBlocksIsCutShortAndTheSignalIsPutBack) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // With no new action given, sigaction() just reads the present one, kept here to compare with
  // the state after the call.
  struct sigaction before {};
  sigaction(SIGRTMIN, nullptr, &before);

  const auto start = std::chrono::steady_clock::now();
  // The pipe is empty and its write end is open, so read() blocks until a signal arrives. It
  // returns EINTR only if the handler was installed without SA_RESTART; otherwise the kernel would
  // resume the read and the call would never end.
  const int result = devices::callWithPatience(std::chrono::milliseconds(50), [&] {
    char c;
    return ::read(fds[0], &c, 1) < 0 ? errno : 0;  // nothing is ever written
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, EINTR);
  // The lower bound shows that the call was not cut short early; the upper one is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(5));

  struct sigaction after {};
  sigaction(SIGRTMIN, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(CallWithPatience, AQuickCallGivesItsResultAndNoSignalComesLater) {
  // SIGRTMIN's default action ends the process: a timer left behind would end it.
  for (const int answer : {0, ENXIO}) {
    EXPECT_EQ(devices::callWithPatience(std::chrono::milliseconds(20), [&] { return answer; }),
              answer);
  }
  // Five times the 20 ms limit, so a leftover timer would have fired by now. It would have ended
  // the process or, with the signal blocked, left it pending, which is what sigpending() looks
  // for.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGRTMIN));
}

}  // namespace
}  // namespace ppdevtest
