// The DOS console as the program sees it: a key test that never waits and a key
// read that waits, consumes the key and shows nothing. Text output is the
// program's own business (iostreams).
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace machine {

// The time a machine keeps without reading a clock: the deadline of channel 0's
// last expiry, in nanoseconds of CLOCK_MONOTONIC, and the period of its
// expiries (0 while it is not periodic). The tick writes it.
struct TickTime {
  volatile std::int64_t lastTickNs = 0;
  volatile std::int64_t periodNs = 0;
};

class Console {
 public:
  virtual ~Console() = default;
  virtual bool keyWaiting() = 0;
  virtual int readKey() = 0;
  // Puts the terminal back; must be async-signal-safe.
  virtual void restore() noexcept {}
  // Around a stop (Ctrl+Z, then fg): the terminal is the user's while the process
  // is stopped and the program's again after. Async-signal-safe.
  virtual void suspend() noexcept {}
  virtual void resume() noexcept {}
  // The machine's tick time, for a console that asks for the time on every key
  // test; it lives as long as the console (nullptr: none).
  virtual void useTickTime(const TickTime*) noexcept {}
};

// A console that passes everything on to the one it wraps. A board's filter
// overrides what it watches (the key test, say) and keeps the rest as it is, so
// the terminal's restore and Ctrl+Z still reach the real console.
class ConsoleFilter : public Console {
 public:
  explicit ConsoleFilter(std::unique_ptr<Console> inner) : inner_(std::move(inner)) {}
  bool keyWaiting() override { return inner_->keyWaiting(); }
  int readKey() override { return inner_->readKey(); }
  void restore() noexcept override { inner_->restore(); }
  void suspend() noexcept override { inner_->suspend(); }
  void resume() noexcept override { inner_->resume(); }
  void useTickTime(const TickTime* time) noexcept override { inner_->useTickTime(time); }

 private:
  const std::unique_ptr<Console> inner_;
};

// Standard input of this process. On a terminal the line discipline is switched to
// non-canonical, silent input for the run and restored by restore(). Anything else
// (a pipe, a file) is a stream of keys, one byte each; at its end a key counts as
// waiting and reading it returns at once, so a scripted run never hangs.
// When standard output is not a terminal but standard input and standard error
// are, the first read that has to wait says so once on standard error: the
// program's prompt went elsewhere, and the user should still learn that a key is
// awaited. With standard error piped as well (2>&1 into glove-view, which shows
// the prompt), the hint would land beside the prompt it says is not shown.
//
// The program tests for a key on every tick. By default a thread of the
// console's own waits for input and marks it, so that a test is a load, with
// no system call and no clock read, and a key is seen as soon as it comes.
// Polled (or when the thread cannot be had), a test polls, and a "no key" is
// trusted for kNoKeyTrustedNs, timed by the machine's tick while it is quick
// enough (useTickTime) and by the clock otherwise.
class TerminalConsole final : public Console {
 public:
  static constexpr int kEndOfInput = -1;
  enum class Keys : std::uint8_t { kWatched, kPolled };

  explicit TerminalConsole(int fd = 0, Keys keys = Keys::kWatched);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool keyWaiting() override;
  int readKey() override;
  void restore() noexcept override;
  void suspend() noexcept override;
  void resume() noexcept override;
  void useTickTime(const TickTime* time) noexcept override { tickTime_ = time; }

  bool isTerminal() const { return terminal_; }
  // Whether a thread watches the input (Keys::kWatched, and it could be started).
  bool watched() const { return watcher_ != nullptr; }

  // How long a poll's "no key" is trusted.
  static constexpr std::int64_t kNoKeyTrustedNs = 5'000'000;

 private:
  struct Watcher;
  void enterRaw() noexcept;
  bool pollKey() const;
  std::int64_t nowNs() const;
  void startWatcher();
  void stopWatcher() noexcept;
  static void* watch(void* console);

  int fd_;
  std::unique_ptr<Watcher> watcher_;  // null: polled
  bool moreAfterRead_ = false;        // the last read left input waiting
  const TickTime* tickTime_ = nullptr;
  std::int64_t lastNoKey_ = -kNoKeyTrustedNs;  // when a poll last found no key
  bool terminal_ = false;
  volatile bool raw_ = false;
  volatile bool suspended_ = false;
  bool hinted_ = false;
  bool ended_ = false;
  termios saved_{};
};

}  // namespace machine
