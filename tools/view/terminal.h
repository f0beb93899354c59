// The terminal glove-view draws on, for one run: the alternate screen while it
// runs and the main screen back on every way out. A terminating signal restores
// the screen in its handler and then takes its former (default) action, so the
// exit status still says which signal it was; Ctrl+Z leaves the alternate screen
// before the stop and comes back to it on fg. The view never reads the terminal
// and never changes its line settings: those belong to the program whose output
// it shows, which shares the terminal and reads the keys.
#pragma once

#include <string>
#include <string_view>

namespace view {

struct TerminalSize {
  int width;
  int height;
};

class Terminal {
 public:
  // Where to draw: standard output when it is a terminal, else /dev/tty. -1 when
  // there is neither; why then says what went wrong.
  static int find(std::string& why);

  // Switches fd to the alternate screen and takes the signals. One at a time:
  // the signal handlers reach it through a single static slot.
  explicit Terminal(int fd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Writes all of text; false when the terminal has gone (the write failed).
  bool write(std::string_view text);
  TerminalSize size() const;

  // Taken by the loop after a signal interrupted its wait. Each returns whether
  // the event happened since the last call, and clears it.
  static bool takeResize();
  static bool takeSuspend();
  static bool takeContinue();

  // Ctrl+Z: main screen back, stop; on fg the alternate screen again (the caller
  // then repaints every cell).
  void suspend();

 private:
  int fd_;
};

}  // namespace view
