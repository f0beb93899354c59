// Starts a child process, the one way the tests and the benchmarks do: a program
// (or code of the test's own, forked), with arguments, with variables set or
// removed, in a directory, its standard streams each from /dev/null, a pipe, the
// caller's own or a given descriptor. A ChildProcess keeps it and its pipes and
// never leaves it running; runToEnd runs one to its end and keeps what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

// The build's executables, "name=path|name=path..." as CMake lists them for a
// test: name -> the file the build made.
std::map<std::string, std::filesystem::path> programList(const std::string& list);

// Where one of the child's standard streams goes: one of these, or a descriptor
// of the caller's (0 and up), which the child gets as that stream.
inline constexpr int kNull = -1;      // /dev/null
inline constexpr int kPipe = -2;      // a pipe whose other end the caller keeps
inline constexpr int kInherit = -3;   // the caller's own stream
inline constexpr int kToOutput = -4;  // standard error only: where standard output goes

struct Child {
  // A path; a name without a slash is looked up in PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path dir;                 // the working directory; empty: the caller's
  std::map<std::string, std::string> set;    // variables set
  std::vector<std::string> unset;            // variables removed
  std::chrono::milliseconds timeout{30000};  // for runToEnd
  int in = kNull;
  int out = kPipe;
  int err = kPipe;
  // Run in the child once its streams are in place, just before the program
  // replaces it (a process group of its own, another user); it must only make
  // system calls. A child that cannot do what it must ends with _exit.
  std::function<void()> beforeExec;
  // Instead of a program: code of this process, run in the forked copy, whose
  // return value is its exit status (for a test that must see its own code
  // killed, run as another user, or end). program is then not used.
  std::function<int()> run;
};

// Forks and starts child; the pid (-1 when fork failed), and through the given
// pointers the caller's ends of the pipes asked for (else -1). For a caller that
// keeps the process itself (a job-control shell does); everyone else holds a
// ChildProcess. Sets execFailed when the program could not be started.
pid_t startChild(const Child& child, int* in, int* out, int* err, bool* execFailed);

class ChildProcess {
 public:
  explicit ChildProcess(const Child& child);
  // Kills a child that still runs and waits for it; closes the pipes.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when fork failed or the program could not be run at all.
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  // The caller's ends of the pipes asked for; -1 for the others.
  int in() const { return in_; }
  int out() const { return out_; }
  int err() const { return err_; }
  void closeInput();
  void closeOutput();
  void closeErrors();

  void signal(int number);
  // The wait status once it has ended, without waiting; nothing while it runs.
  std::optional<int> poll();
  // Waits for it to end and gives the wait status.
  int wait();
  // The same, at most until timeout: then it is killed and nothing is returned
  // (the status of the kill is kept: status()). whileWaiting is called between
  // looks, with the milliseconds it may take, so the caller can empty its pipes.
  std::optional<int> waitFor(std::chrono::milliseconds timeout,
                             const std::function<void(int)>& whileWaiting = {});
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
};

// Reads what is there on fd into into, waiting at most timeoutMs for something
// to come; false once the other end has closed (or on an error).
bool readSome(int fd, std::string& into, int timeoutMs);

struct Finished {
  bool started = true;  // false: the program could not be run at all
  int status = -1;      // the wait status
  bool ended = true;    // false: killed after the time-out
  std::chrono::steady_clock::duration took{};
  std::string out;
  std::string err;  // empty when standard error was not a pipe
  // The exit status, or nothing when a signal ended it.
  std::optional<int> exitStatus() const;
};

// Runs child to its end (or its time-out), keeping what it printed on the
// streams that are pipes.
Finished runToEnd(const Child& child);

// A command run by sh -c as popen runs one: its standard input and error the
// caller's, its standard output kept.
Finished shellCommand(const std::string& command,
                      std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace support
