// The signal helpers the machine and the ppdev bridge share: a scoped mask that
// puts the whole mask back, and a thread timer whose errors are reported.
#include "machine/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using machine::SignalMask;
using machine::ThreadTimer;

bool blocked(int signal) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, signal) == 1;
}

TEST(SignalMask, PutsTheWholeMaskBackAsItWas) {
  const int a = SIGRTMIN + 1;
  const int b = SIGRTMIN + 2;
  machine::blockSignal(b);
  {
    const SignalMask outer(a, SignalMask::Change::kBlock);
    EXPECT_TRUE(blocked(a));
    EXPECT_FALSE(sigismember(&outer.previous(), a));
    EXPECT_TRUE(sigismember(&outer.previous(), b));
    {
      const SignalMask inner(b, SignalMask::Change::kUnblock);
      EXPECT_FALSE(blocked(b));
      EXPECT_TRUE(blocked(a));
    }
    EXPECT_TRUE(blocked(b));  // the inner scope's end blocks it again
  }
  EXPECT_FALSE(blocked(a));
  EXPECT_TRUE(blocked(b));  // a change made before the scope stays
  machine::unblockSignal(b);
  EXPECT_FALSE(blocked(b));
}

std::atomic<bool> deliveredElsewhere{false};

void noteDelivery(int) {
  deliveredElsewhere = true;
}

// Another thread with the signal unblocked must not get it: the timer names its
// thread, where the signal waits, blocked, until it is taken.
TEST(ThreadTimer, SignalsTheThreadThatCreatedIt) {
  const int signal = SIGRTMIN + 3;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = noteDelivery;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(signal, &action, &previous), 0);
  deliveredElsewhere = false;

  std::atomic<bool> stop{false};
  std::thread other([&] {
    machine::unblockSignal(signal);
    while (!stop) std::this_thread::yield();
  });
  {
    const SignalMask held(signal, SignalMask::Change::kBlock);
    ThreadTimer timer;
    ASSERT_EQ(timer.create(signal, nullptr), 0);
    const timespec soon{0, 1'000'000};
    ASSERT_EQ(timer.set(soon, soon, false), 0);
    // Time for a signal sent to the process to reach the other thread instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const sigset_t only = machine::signalSet(signal);
    const timespec patience{2, 0};
    EXPECT_EQ(sigtimedwait(&only, nullptr, &patience), signal);
    timer.destroy();
    const timespec noWait{};
    while (sigtimedwait(&only, nullptr, &noWait) == signal) {
    }
  }
  stop = true;
  other.join();
  sigaction(signal, &previous, nullptr);
  EXPECT_FALSE(deliveredElsewhere);
}

TEST(ThreadTimer, ReportsWhatTheKernelRefuses) {
  ThreadTimer timer;
  const timespec fine{0, 1'000'000};
  EXPECT_EQ(timer.set(fine, fine, false), EINVAL) << "not created yet";
  ASSERT_EQ(timer.create(SIGRTMIN + 4, nullptr), 0);
  const timespec badNanoseconds{0, 2'000'000'000};
  errno = 0;
  EXPECT_EQ(timer.set(badNanoseconds, fine, false), EINVAL);
  EXPECT_EQ(errno, 0) << "errno is left as it was";
  const timespec never{};
  EXPECT_EQ(timer.set(never, never, false), 0);  // disarms
}

}  // namespace
