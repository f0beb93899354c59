#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "machine/console.h"
#include "machine/pc.h"
#include "support/manual_pc.h"

namespace {

TEST(ScriptedConsole, KeysComeOutInOrderAndTestsNeverConsume) {
  testpc::ManualPc pc;
  EXPECT_FALSE(pc::kbhit());
  pc.console().press('a');
  pc.console().press('b');
  EXPECT_TRUE(pc::kbhit());
  EXPECT_TRUE(pc::kbhit());
  EXPECT_EQ(pc::getch(), 'a');
  EXPECT_EQ(pc::getch(), 'b');
  EXPECT_FALSE(pc::kbhit());
  EXPECT_EQ(pc.console().keyTests(), 4u);
  EXPECT_EQ(pc.console().keysRead(), 2u);
}

TEST(ScriptedConsole, ReadingWithNothingQueuedIsATestError) {
  testpc::ManualPc pc;
  EXPECT_DEATH(pc::getch(), "no key queued");
}

TEST(ScriptedConsole, EmptyReadHandlerCanSupplyTheKey) {
  testpc::ManualPc pc;
  pc.console().onEmptyRead([&] { pc.console().press('z'); });
  EXPECT_EQ(pc::getch(), 'z');
}

class PipeConsole : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(const char* s) { ASSERT_EQ(::write(fds_[1], s, strlen(s)), (ssize_t)strlen(s)); }
  void closeWriter() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(PipeConsole, EachByteIsAKeyAndTheTestDoesNotWait) {
  machine::TerminalConsole console(fds_[0]);
  EXPECT_FALSE(console.isTerminal());
  EXPECT_FALSE(console.keyWaiting());
  send("xy");
  // A "no key" is trusted for a few milliseconds (the program asks on every tick).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_EQ(console.readKey(), 'x');
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_EQ(console.readKey(), 'y');
  EXPECT_FALSE(console.keyWaiting());
}

// A "no key" is trusted for a few milliseconds and no longer: once that window
// has passed by the clock (a loaded host only makes the wait longer), the next
// test polls and sees the key.
TEST_F(PipeConsole, AKeyPressedAfterANoIsSeenOnceTheNoHasHadItsWindow) {
  machine::TerminalConsole console(fds_[0]);
  ASSERT_FALSE(console.keyWaiting());
  send("k");
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(2 * machine::TerminalConsole::kNoKeyTrustedNs));
  EXPECT_TRUE(console.keyWaiting());
  EXPECT_EQ(console.readKey(), 'k');
}

// The machine's tick time stands for the clock while the tick comes at least as
// often as a "no key" is trusted: a key sent after a "no" is seen once the tick
// time has moved a window on, however long the wait by the clock. Otherwise the
// clock decides.
TEST(TickTimeConsole, TheTickTimeDecidesTheWindowOnlyWhileTheTickIsQuickEnough) {
  constexpr std::int64_t kWindow = machine::TerminalConsole::kNoKeyTrustedNs;
  struct Case {
    const char* name;
    std::int64_t periodNs;
    bool tickTimeDecides;
  };
  const Case cases[] = {
      {"the program's tick (count 840)", 704'003, true},
      {"a tick as slow as the window", kWindow, true},
      {"a tick slower than the window (the BIOS's 18.2 Hz)", 54'925'439, false},
      {"no periodic tick (channel stopped, or a one-shot)", 0, false},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
      machine::TerminalConsole console(fds[0]);
      machine::TickTime time;
      time.periodNs = c.periodNs;
      time.lastTickNs = 1'000'000'000;
      console.useTickTime(&time);
      ASSERT_FALSE(console.keyWaiting()) << c.name;
      ASSERT_EQ(::write(fds[1], "k", 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // four windows by the clock
      EXPECT_EQ(console.keyWaiting(), !c.tickTimeDecides) << c.name;
      time.lastTickNs = time.lastTickNs + kWindow;
      EXPECT_TRUE(console.keyWaiting()) << c.name;
      EXPECT_EQ(console.readKey(), 'k') << c.name;
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST_F(PipeConsole, AtEndOfInputAKeyIsAlwaysWaitingAndReadsReturnAtOnce) {
  machine::TerminalConsole console(fds_[0]);
  send("k");
  closeWriter();
  EXPECT_EQ(console.readKey(), 'k');
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(console.keyWaiting());
    EXPECT_EQ(console.readKey(), machine::TerminalConsole::kEndOfInput);
  }
}

}  // namespace

namespace {

// A filter a board puts in front of the console must not swallow the terminal's
// restore or Ctrl+Z: each still reaches the console it wraps.
TEST(ConsoleFilter, PassesEveryCallOnToTheConsoleItWraps) {
  struct Calls {
    int keyTests = 0, reads = 0, restores = 0, suspends = 0, resumes = 0;
  } calls;
  struct Recorder final : machine::Console {
    explicit Recorder(Calls& c) : c_(c) {}
    bool keyWaiting() override { return ++c_.keyTests > 0; }
    int readKey() override { return ++c_.reads; }
    void restore() noexcept override { ++c_.restores; }
    void suspend() noexcept override { ++c_.suspends; }
    void resume() noexcept override { ++c_.resumes; }
    Calls& c_;
  };
  machine::ConsoleFilter filter(std::make_unique<Recorder>(calls));
  EXPECT_TRUE(filter.keyWaiting());
  EXPECT_EQ(filter.readKey(), 1);
  filter.suspend();
  filter.resume();
  filter.restore();
  EXPECT_EQ(calls.keyTests, 1);
  EXPECT_EQ(calls.suspends, 1);
  EXPECT_EQ(calls.resumes, 1);
  EXPECT_EQ(calls.restores, 1);
}

}  // namespace
