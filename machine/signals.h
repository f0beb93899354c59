// Signal plumbing for the one thread: a scoped change of this thread's signal
// mask, and a POSIX timer that signals this thread (SIGEV_THREAD_ID) rather than
// whichever thread the kernel picks. Everything here is async-signal-safe but
// ThreadTimer's creation.
#pragma once

#include <signal.h>
#include <time.h>

namespace machine {

// The signals whose default action ends the process, which a host handles so
// that no way out leaves the terminal changed; and the set of them.
bool isEndingSignal(int signal) noexcept;
sigset_t endingSignals() noexcept;

// The set of just this signal.
sigset_t signalSet(int signal) noexcept;

// Blocks or unblocks one signal in this thread, for good.
void blockSignal(int signal) noexcept;
void unblockSignal(int signal) noexcept;

// Blocks or unblocks one signal in this thread until the end of the scope, then
// puts the whole mask back as it was.
class SignalMask {
 public:
  enum class Change { kBlock, kUnblock };

  SignalMask(int signal, Change change) noexcept;
  ~SignalMask();
  SignalMask(const SignalMask&) = delete;
  SignalMask& operator=(const SignalMask&) = delete;

  // The mask as it was before.
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_;
};

// A CLOCK_MONOTONIC timer whose expiries send one signal, carrying value, to the
// thread that created it. Deleted with the object.
class ThreadTimer {
 public:
  ThreadTimer() = default;
  ~ThreadTimer() { destroy(); }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // 0, or the errno value of timer_create.
  int create(int signal, void* value);
  bool created() const { return created_; }

  // First expiry (at that clock time when absolute, else after that long) and the
  // period after it (zero: once). 0, or the errno value of timer_settime.
  int set(const timespec& first, const timespec& period, bool absolute) noexcept;

  // Deleting also drops an expiry whose signal is still queued.
  void destroy() noexcept;

 private:
  timer_t timer_{};
  bool created_ = false;
};

// Writes text to standard error as it is, without stdio. Async-signal-safe.
void writeToStandardError(const char* text) noexcept;

// What a failed set-up call of the machine says before the process aborts:
// "what: error text". Async-signal-safe.
[[noreturn]] void abortWithError(const char* what, int error) noexcept;

}  // namespace machine
