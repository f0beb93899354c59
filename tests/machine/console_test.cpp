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
  ASSERT_FALSE(console.keyWaiting());
  send("k");
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(2 * machine::TerminalConsole::kNoKeyTrustedNs));
  ASSERT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  EXPECT_EQ(console.readKey(), 'k');
}

TEST_P(PipeConsole, AtEndOfInputAKeyIsAlwaysWaitingAndReadsReturnAtOnce) {
  machine::TerminalConsole console(fds_[0], GetParam());
  send("k");
  closeWriter();
  EXPECT_EQ(console.readKey(), 'k');
  ASSERT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(console.keyWaiting());
    EXPECT_EQ(console.readKey(), machine::TerminalConsole::kEndOfInput);
  }
}

// Watched, a key needs neither the clock nor the tick to move on: with the
// tick's time standing still, which leaves a polled console's "no" trusted
// for ever, the key still shows.
TEST_F(PipeConsole, WatchedAKeyShowsWhileTheTickTimeStandsStill) {
  machine::TerminalConsole console(fds_[0], Keys::kWatched);
  ASSERT_TRUE(console.watched());
  machine::TickTime frozen;
  frozen.periodNs = 704'003;
  frozen.lastTickNs = 1'000'000'000;
  console.useTickTime(&frozen);
  ASSERT_FALSE(console.keyWaiting());
  send("k");
  EXPECT_TRUE(seenWithin(console, std::chrono::seconds(10)));
  EXPECT_EQ(console.readKey(), 'k');
}

// The watcher's mark of input found before a read must never stand for input
// after it: a key test that said so would leave the program's read waiting
// for a key nobody pressed. Keys come one at a time from another thread while
// this one reads some as soon as they show and others without a test first
// (a read that waits, as at the program's prompt); whenever a test says a key
// is waiting, one is there to read.
TEST_F(PipeConsole, WatchedATestNeverShowsAKeyThatWasAlreadyRead) {
  machine::TerminalConsole console(fds_[0], Keys::kWatched);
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
      machine::TerminalConsole console(fds[0], Keys::kPolled);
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
