// Signal masks and thread timers for the one thread.
#include "machine/signals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/signal_safe.h"

// Older C libraries (glibc before 2.41) spell the field only by its private
// name; the kernel's headers give it this public one.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace machine {

sigset_t signalSet(int signal) noexcept {
  sigset_t set;
  // sigaddset needs an initialised set, and a local sigset_t starts out indeterminate.
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

void blockSignal(int signal) noexcept {
  const sigset_t set = signalSet(signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockSignal(int signal) noexcept {
  const sigset_t set = signalSet(signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalMask::SignalMask(int signal, Change change) noexcept {
  const sigset_t set = signalSet(signal);
  // Saves the whole old mask, not just this signal's state, so nested scopes must end in reverse
  // order.
  pthread_sigmask(change == Change::kBlock ? SIG_BLOCK : SIG_UNBLOCK, &set, &previous_);
}

SignalMask::~SignalMask() {
  // SIG_SETMASK replaces rather than merges, so a blockSignal or unblockSignal made inside the
  // scope is undone too.
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int ThreadTimer::create(int signal, void* value) {
  // Releases any earlier timer first, so a repeated create leaks none; if timer_create then fails,
  // created_ stays false and set returns EINVAL.
  destroy();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event.sigev_value.sival_ptr = value;
  // The kernel's id of the calling thread, so create must run on the thread that is to take the
  // signal.
  event.sigev_notify_thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
  if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return errno;
  created_ = true;
  return 0;
}

int ThreadTimer::set(const timespec& first, const timespec& period, bool absolute) noexcept {
  if (!created_) return EINVAL;
  itimerspec spec{};
  // A zero first disarms the timer whatever the period; an absolute time already past expires at
  // once.
  spec.it_value = first;
  spec.it_interval = period;
  const int savedErrno = errno;
  const int error =
      timer_settime(timer_, absolute ? TIMER_ABSTIME : 0, &spec, nullptr) == 0 ? 0 : errno;
  // The failure goes back as the result only, so a signal handler calling this leaves the
  // interrupted code's errno intact.
  errno = savedErrno;
  return error;
}

void ThreadTimer::destroy() noexcept {
  if (created_) timer_delete(timer_);
  created_ = false;
}

void writeToStandardError(const char* text) noexcept {
  const int savedErrno = errno;
  base::writeAll(STDERR_FILENO, text);
  errno = savedErrno;
}

void abortWithError(const char* what, int error) noexcept {
  writeToStandardError(what);
  writeToStandardError(": ");
  // glibc's untranslated table: no locale, no allocation, unlike strerror.
  const char* text = strerrordesc_np(error);
  // strerrordesc_np gives null for a number it does not know.
  writeToStandardError(text ? text : "unknown error");
  writeToStandardError("\n");
  std::abort();
}

}  // namespace machine
