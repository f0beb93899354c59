// A real terminal for the view: a tmux server of its own (its own socket, no
// configuration file, a fixed size) running one shell command in one pane. The
// server is killed, and its socket removed, when the object goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "screen_text.h"

namespace view_test {

class Tmux {
 public:
  // Starts command (run by sh) in a width x height pane.
  Tmux(const std::string& command, int width = 80, int height = 24);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // The pane's text, one row per line; with escapes, the text with the
  // pane's colours and attributes as escape sequences.
  Rows capture() const;
  std::string captureWithEscapes() const;
  // Whether the pane shows its alternate screen.
  bool alternateOn() const;
  void sendKeys(const std::string& keys) const;
  void resize(int width, int height) const;
  // The process id of the shell running the command.
  int panePid() const;

  // Waits until ready(capture()) holds; false when the time runs out.
  bool waitFor(const std::function<bool(const Rows&)>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
  std::string socketPath_;
};

// The output of a shell command.
std::string shell(const std::string& command);

// Quotes text for sh.
std::string quoted(const std::string& text);

// Waits until path exists and holds a full line; its first line, or nothing.
std::optional<std::string> waitForLine(const std::filesystem::path& path,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace view_test
