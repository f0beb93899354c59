// glove-sim as a user runs it: in a pseudo-terminal, as the foreground job of a
// session whose leader does what a job-control shell does (puts the job in a
// process group of its own, hands it the terminal, takes the terminal back when
// the job stops, and fg). The test types on the terminal, reads what it shows,
// reads the terminal's settings with stty -g and learns how each job ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace exits {

// How the job changed, as waitpid reports it to the leader.
struct JobEvent {
  pid_t pid = 0;
  int status = 0;
};

class PtySession {
 public:
  // A terminal in the settings a new pseudo-terminal has (canonical, echo, signal
  // keys on): what a user's shell gives a program.
  PtySession();
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts glove-sim in dir with these GLOVE_SIM_* variables as the foreground
  // job. throughHead: the job is `glove-sim | head -7`, with head on the terminal.
  void start(const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
             bool throughHead = false);
  pid_t program() const { return program_; }

  // Reads the terminal until what it has shown since the last call holds text;
  // false on a time-out.
  bool waitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the terminal showed since the last waitFor that found its text.
  const std::string& shown() const { return output_; }
  // Everything the terminal has shown so far.
  const std::string& transcript() const { return transcript_; }

  // Types on the terminal (Ctrl+C is "\x03", Ctrl+Z "\x1a", Ctrl+S "\x13").
  void type(const std::string& keys);

  // What `stty -g` prints for this terminal, and its settings as they are.
  std::string settings() const;
  termios attributes() const;

  // The next change of a job (stopped, continued, ended); nothing on a time-out.
  std::optional<JobEvent> nextEvent(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // fg: the leader gives the terminal back to the job and continues it.
  void foreground();

 private:
  void drain(int timeoutMs);

  int master_ = -1;
  int slave_ = -1;
  pid_t leader_ = -1;
  pid_t program_ = -1;
  int events_ = -1;    // the leader's reports
  int commands_ = -1;  // to the leader
  std::string output_;
  std::string transcript_;
};

}  // namespace exits
