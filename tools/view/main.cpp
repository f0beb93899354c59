// glove-view: shows the program's output live, on the terminal's alternate
// screen: the hand's position, rotation, finger bends and keys, the sample rate,
// how long since the last sample, and the program's messages.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/signal_safe.h"
#include "cli/options.h"
#include "tools/view/layout.h"
#include "tools/view/model.h"
#include "tools/view/screen.h"
#include "tools/view/terminal.h"

namespace {

using view::Millis;

const cli::Program kProgram{
    "glove-view", "a live terminal view of the glove program's output", "glove-view [FILE]",
    "Reads the program's standard output (or FILE, a saved copy of it) and draws,\n"
    "on the terminal's alternate screen: the hand's X and Y as a marker in a box,\n"
    "Z as a depth bar, the rotation, the four finger bends, the keys byte, the\n"
    "sample rate and the time since the last sample (a STALE mark after a second\n"
    "without one), and every other line in a message area.\n"
    "\n"
    "  FILE   a saved run, played at about 14 samples a second; without FILE,\n"
    "         standard input, shown as it comes\n"
    "\n"
    "It never reads the terminal: keys go to the program. It draws on standard\n"
    "output when that is a terminal, else on /dev/tty, needs 80x24 or more and\n"
    "ends at the end of its input, on Ctrl+C or any other signal, with the screen\n"
    "restored. NO_COLOR set (and not empty) turns colour off. Pipe the program's\n"
    "standard error in too (2>&1), so that its messages there do not land on the\n"
    "view.\n"
    "\n"
    "  glove-sim 2>&1 | glove-view\n"
    "  glove 2>&1 | glove-view\n"
    "  glove-view saved-run.txt\n"};

constexpr Millis kFrameInterval = 34;   // at most 30 frames a second
constexpr Millis kClockInterval = 100;  // the time since the last sample ticks in tenths

Millis elapsed(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

bool colourWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour == nullptr || *noColour == '\0';
}

class View {
 public:
  View(int input, bool paced, view::Terminal& terminal)
      : input_(input), paced_(paced), terminal_(terminal), painter_(colourWanted()) {}

  // Runs to the end of the input; the exit status.
  int run();
  // Why run() failed, for the main screen once the view is gone.
  const std::string& error() const { return error_; }
  // What stays on the main screen after the end of the input: the program's
  // last lines, those after its last sample (its farewell banner).
  std::vector<std::string> farewell() const { return model_.linesAfterLastSample(); }

 private:
  void take(std::string line, Millis now);
  bool release(Millis now);
  bool paint(Millis now);

  int input_;
  bool paced_;
  view::Terminal& terminal_;
  view::Painter painter_;
  view::Model model_;
  view::LineSplitter splitter_;
  view::PacedLines waiting_;  // lines of a saved run not yet shown
  std::string error_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void View::take(std::string line, Millis now) {
  if (paced_)
    waiting_.push(std::move(line));
  else
    model_.addLine(line, now);
}

// A saved run's lines that are due; true when there were some.
bool View::release(Millis now) {
  const std::vector<std::string> due = waiting_.due(now);
  for (const std::string& line : due) model_.addLine(line, now);
  return !due.empty();
}

bool View::paint(Millis now) {
  const view::TerminalSize size = terminal_.size();
  view::Screen screen(size.width, size.height);
  view::draw(model_, now, screen);
  return terminal_.write(painter_.frame(screen));
}

int View::run() {
  bool inputOpen = true;
  bool dirty = true;
  Millis lastFrame = -kClockInterval;
  char buffer[4096];
  for (;;) {
    if (view::Terminal::takeSuspend()) {
      terminal_.suspend();
      painter_.invalidate();
      dirty = true;
    }
    const bool continued = view::Terminal::takeContinue();
    const bool resized = view::Terminal::takeResize();
    if (continued || resized) {
      painter_.invalidate();
      dirty = true;
    }
    Millis now = elapsed(start_);
    if (paced_) {
      dirty = release(now) || dirty;
    }
    if (!inputOpen && waiting_.empty()) return 0;
    const Millis nextFrame = lastFrame + (dirty ? kFrameInterval : kClockInterval);
    if (now >= nextFrame) {
      if (!paint(now)) {
        error_ = std::string("cannot draw on the terminal: ") + std::strerror(errno);
        return 1;
      }
      lastFrame = now;
      dirty = false;
      continue;
    }
    // A saved run is read ahead only while few of its lines wait.
    const bool reading = inputOpen && waiting_.wantsMore();
    Millis wakeAt = nextFrame;
    if (const auto due = waiting_.nextAt(); paced_ && due) wakeAt = std::min(wakeAt, *due);
    pollfd p{input_, POLLIN, 0};
    const int timeout = static_cast<int>(std::max<Millis>(wakeAt - now, 0));
    const int n = ::poll(&p, reading ? 1 : 0, timeout);
    if (n < 0 && errno != EINTR) {
      error_ = std::string("cannot wait for input: ") + std::strerror(errno);
      return 1;
    }
    if (n <= 0) continue;
    const ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    now = elapsed(start_);
    if (got <= 0) {
      if (got < 0) {
        error_ = std::string("cannot read the input: ") + std::strerror(errno);
        return 1;
      }
      if (auto last = splitter_.finish()) take(std::move(*last), now);
      inputOpen = false;
      continue;
    }
    for (std::string& line :
         splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(got))))
      take(std::move(line), now);
    dirty = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int input = STDIN_FILENO;
  if (argc > 2) return cli::usageError(kProgram, "takes at most one FILE");
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (const auto status = cli::helpOrVersion(kProgram, argument)) return *status;
    if (argument.size() > 1 && argument.front() == '-')
      return cli::usageError(kProgram, "unknown option '" + cli::shown(argument) + "'");
    if (argument != "-") {
      input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
      if (input < 0) {
        std::cerr << "glove-view: cannot open '" << cli::shown(argument)
                  << "': " << std::strerror(errno)
                  << " (give a file of the program's output, or none to read standard input)"
                  << std::endl;
        return 1;
      }
    }
  }
  struct stat info {};
  const bool paced = ::fstat(input, &info) == 0 && S_ISREG(info.st_mode);

  std::string why;
  const int fd = view::Terminal::find(why);
  if (fd < 0) {
    std::cerr << "glove-view: no terminal to draw on: " << why << std::endl;
    return 1;
  }
  std::string error;
  std::vector<std::string> farewell;
  int status;
  {
    view::Terminal terminal(fd);
    View viewer(input, paced, terminal);
    status = viewer.run();
    error = viewer.error();
    if (status == 0) farewell = viewer.farewell();
  }
  // The alternate screen has gone with the terminal; the program's last lines
  // stay on the main screen, as they would have without the view.
  std::string text;
  for (const std::string& line : farewell) text += line + "\n";
  if (!base::writeAll(fd, text) && error.empty()) {
    error = std::string("cannot leave the program's last lines on the terminal: ") +
            std::strerror(errno);
    status = 1;
  }
  if (!error.empty()) std::cerr << "glove-view: " << error << std::endl;
  return status;
}
