// The DOS console as the program sees it: a key test that never waits and a key
// read that waits, consumes the key and shows nothing. Text output is the
// program's own business (iostreams).
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

namespace machine {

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
  // From the host's start of a run to its end: the console takes the terminal
  // (and whatever watches it) only for the run.
  virtual void begin() {}
  virtual void end() noexcept {}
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
// trusted for kNoKeyTrustedNs. Both begin with the run (begin()): until then
// the terminal is as the user left it.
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
  void begin() override;
  void end() noexcept override;

  bool isTerminal() const { return terminal_; }
  // Whether a thread watches the input (Keys::kWatched, and it could be started).
  bool watched() const { return watcher_ != nullptr; }

  // How long a poll's "no key" is trusted.
  static constexpr std::int64_t kNoKeyTrustedNs = 5'000'000;

 private:
  struct Watcher;
  void enterRaw() noexcept;
  bool pollKey() const;
  void startWatcher();
  void stopWatcher() noexcept;
  static void* watch(void* console);

  int fd_;
  std::unique_ptr<Watcher> watcher_;  // null: polled
  bool moreAfterRead_ = false;        // the last read left input waiting
  const Keys keys_;
  std::int64_t lastNoKey_ = -kNoKeyTrustedNs;  // when a poll last found no key
  bool terminal_ = false;
  volatile bool raw_ = false;
  volatile bool suspended_ = false;
  bool hinted_ = false;
  bool ended_ = false;
  termios saved_{};
};

}  // namespace machine
