#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

using Keys = machine::TerminalConsole::Keys;

// Each case for both ways of testing for a key: a thread that watches the
// input, and a poll whose "no key" is trusted for a window.
class PipeConsole : public ::testing::TestWithParam<Keys> {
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
  // Tests until a key is seen, for as long as a loaded host may take to run the
  // watcher; never a bound the test relies on.
  static bool seenWithin(machine::TerminalConsole& console, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!console.keyWaiting()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  int fds_[2] = {-1, -1};
};

INSTANTIATE_TEST_SUITE_P(BothWays, PipeConsole, ::testing::Values(Keys::kWatched, Keys::kPolled),
                         [](const auto& info) {
                           return info.param == Keys::kWatched ? "Watched" : "Polled";
                         });

TEST_P(PipeConsole, EachByteIsAKeyAndTheTestDoesNotWait) {
  machine::TerminalConsole console(fds_[0], GetParam());
  console.begin();
  EXPECT_EQ(console.watched(), GetParam() == Keys::kWatched);
  EXPECT_FALSE(console.isTerminal());
  EXPECT_FALSE(console.keyWaiting());
  send("xy");
  // Polled, a "no key" is trusted for a few milliseconds (the program asks on
  // every tick); watched, the key shows once the watcher has run.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  EXPECT_EQ(console.readKey(), 'x');
  EXPECT_TRUE(console.keyWaiting());  // the second key, at once
  EXPECT_EQ(console.readKey(), 'y');
  EXPECT_FALSE(console.keyWaiting());
}

// A "no key" is trusted for a few milliseconds and no longer: once that window
// has passed by the clock (a loaded host only makes the wait longer), the next
// test polls and sees the key.
TEST_P(PipeConsole, AKeyPressedAfterANoIsSeenOnceTheNoHasHadItsWindow) {
  machine::TerminalConsole console(fds_[0], GetParam());
  console.begin();
  ASSERT_FALSE(console.keyWaiting());
  send("k");
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(2 * machine::TerminalConsole::kNoKeyTrustedNs));
  ASSERT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  EXPECT_EQ(console.readKey(), 'k');
}

TEST_P(PipeConsole, AtEndOfInputAKeyIsAlwaysWaitingAndReadsReturnAtOnce) {
  machine::TerminalConsole console(fds_[0], GetParam());
  console.begin();
  send("k");
  closeWriter();
  EXPECT_EQ(console.readKey(), 'k');
  ASSERT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(console.keyWaiting());
    EXPECT_EQ(console.readKey(), machine::TerminalConsole::kEndOfInput);
  }
}

// Watched, a key needs no clock to move on: the watcher marks it, and the
// next test sees it; and the watcher is the run's only, stopped at its end.
TEST_F(PipeConsole, WatchedAKeyShowsAndTheWatcherEndsWithTheRun) {
  machine::TerminalConsole console(fds_[0], Keys::kWatched);
  EXPECT_FALSE(console.watched()) << "nothing is watched before the run";
  console.begin();
  ASSERT_TRUE(console.watched());
  ASSERT_FALSE(console.keyWaiting());
  send("k");
  EXPECT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  EXPECT_EQ(console.readKey(), 'k');
  console.end();
  EXPECT_FALSE(console.watched());
}

// The watcher's mark of input found before a read must never stand for input
// after it: a key test that said so would leave the program's read waiting
// for a key nobody pressed. Keys come one at a time from another thread while
// this one reads some as soon as they show and others without a test first
// (a read that waits, as at the program's prompt); whenever a test says a key
// is waiting, one is there to read.
TEST_F(PipeConsole, WatchedATestNeverShowsAKeyThatWasAlreadyRead) {
  machine::TerminalConsole console(fds_[0], Keys::kWatched);
  console.begin();
  ASSERT_TRUE(console.watched());
  constexpr int kKeys = 1000;
  std::thread typist([&] {
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_EQ(::write(fds_[1], "k", 1), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
    }
  });
  int phantoms = 0;
  for (int i = 0; i < kKeys; ++i) {
    if (i % 3 != 0) {
      ASSERT_TRUE(seenWithin(console, std::chrono::seconds(10)));
    }
    ASSERT_EQ(console.readKey(), 'k');
    if (console.keyWaiting()) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) ++phantoms;
    }
  }
  typist.join();
  EXPECT_EQ(phantoms, 0);
  EXPECT_FALSE(console.keyWaiting());
}

}  // namespace

