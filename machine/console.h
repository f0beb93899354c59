// The DOS console as the program sees it: a key test that never waits and a key
// read that waits, consumes the key and shows nothing. Text output is the
// program's own business (iostreams).
#pragma once

#include <termios.h>

#include <cstddef>
#include <deque>
#include <functional>

namespace machine {

class Console {
 public:
  virtual ~Console() = default;
  virtual bool keyWaiting() = 0;
  virtual int readKey() = 0;
  // Puts the terminal back; must be async-signal-safe.
  virtual void restore() noexcept {}
};

// Standard input of this process. On a terminal the line discipline is switched to
// non-canonical, silent input for the run and restored by restore(). Anything else
// (a pipe, a file) is a stream of keys, one byte each; at its end a key counts as
// waiting and reading it returns at once, so a scripted run never hangs.
class TerminalConsole final : public Console {
 public:
  static constexpr int kEndOfInput = -1;

  explicit TerminalConsole(int fd = 0);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool keyWaiting() override;
  int readKey() override;
  void restore() noexcept override;

  bool isTerminal() const { return terminal_; }

 private:
  int fd_;
  bool terminal_ = false;
  volatile bool raw_ = false;
  bool ended_ = false;
  termios saved_{};
};

// Keys queued by a test. Reading with nothing queued is a test error unless an
// empty-read handler supplies what happens (it may queue a key or end the test).
class ScriptedConsole final : public Console {
 public:
  static constexpr int kNoKey = -1;

  void press(int key) { keys_.push_back(key); }
  std::size_t pending() const { return keys_.size(); }
  std::size_t keyTests() const { return keyTests_; }
  std::size_t keysRead() const { return keysRead_; }
  void onEmptyRead(std::function<void()> handler) { emptyRead_ = std::move(handler); }

  bool keyWaiting() override;
  int readKey() override;

 private:
  std::deque<int> keys_;
  std::size_t keyTests_ = 0;
  std::size_t keysRead_ = 0;
  std::function<void()> emptyRead_;
};

}  // namespace machine
