// The tmux terminal of the view's tests; see tmux.h.
#include "tmux.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"

namespace view_test {

// Runs a program inside a private tmux server and reads back what the terminal shows, by building
// shell command lines and polling their output. The Tmux methods send their arguments through
// tmux(), which adds the object's socket name and returns standard output and standard error as
// one text. The constructor picks that socket and starts the session "view", which the later calls
// name as their target. waitFor and waitForLine poll alike: look, sleep 50 ms, and give up at a
// deadline on the steady clock.
std::string shell(const std::string& command) {
  return support::shellCommand(command).out;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // Inside single quotes sh has no escape, so a quote closes the string, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

Tmux::Tmux(const std::string& command, int width, int height) {
  static std::atomic<int> count{0};
  // The process id keeps test processes running side by side apart, the counter the objects within
  // one process.
  socket_ = "glove-view-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  tmux("new-session -d -s view -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " " + quoted(command));
  socketPath_ = tmux("display-message -p '#{socket_path}'");
  if (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
}

Tmux::~Tmux() {
  tmux("kill-server");
  // The server leaves its socket behind.
  if (socketPath_.find(socket_) != std::string::npos) {
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove(socketPath_, ignored);
  }
}

std::string Tmux::tmux(const std::string& arguments) const {
  // Not nested in the tmux a developer may run the tests from.
  return shell("env -u TMUX tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
}

Rows Tmux::capture() const {
  std::istringstream text(tmux("capture-pane -p -t view"));
  Rows rows;
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  return rows;
}

std::string Tmux::captureWithEscapes() const { return tmux("capture-pane -p -e -t view"); }

bool Tmux::alternateOn() const {
  return tmux("display-message -p -t view '#{alternate_on}'").rfind("1", 0) == 0;
}

// The keys reach sh unquoted, so one call can send several, and the caller quotes whatever sh
// would interpret.
void Tmux::sendKeys(const std::string& keys) const { tmux("send-keys -t view " + keys); }

void Tmux::resize(int width, int height) const {
  tmux("resize-window -t view -x " + std::to_string(width) + " -y " + std::to_string(height));
}

// stoi stops at the newline after the number; it throws if the answer does not start with one, as
// with an error message.
int Tmux::panePid() const { return std::stoi(tmux("display-message -p -t view '#{pane_pid}'")); }

bool Tmux::waitFor(const std::function<bool(const Rows&)>& ready,
                   std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (ready(capture())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::optional<std::string> waitForLine(const std::filesystem::path& path,
                                       std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A line counts only once its newline is there, so a half-written one is read again in the
    // next round. A file that does not exist yet reads as empty text.
    if (const auto line = text.find('\n'); line != std::string::npos) return text.substr(0, line);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

}  // namespace view_test
