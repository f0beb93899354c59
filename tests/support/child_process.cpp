// Starting a child process; see child_process.h.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace support {

// Splits the list at '|' and each entry at its first '=', so "a=/x|b=/y=z" gives a -> /x and b ->
// /y=z. An empty list gives an empty map, and a name listed twice keeps its last path.
std::map<std::string, std::filesystem::path> programList(const std::string& list) {
  std::map<std::string, std::filesystem::path> found;
  std::istringstream entries(list);
  for (std::string entry; std::getline(entries, entry, '|');) {
    const std::size_t equals = entry.find('=');
    found[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return found;
}

namespace {

using Clock = std::chrono::steady_clock;

// Resetting fd to -1 makes a second close harmless, which the cleanup paths rely on: they may run
// over descriptors already closed or handed on.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's side of one stream: puts what was asked for in place as target.
// False when it cannot.
bool wire(int how, int target, const int pipe[2], bool childReads) {
  switch (how) {
    case kInherit:
      return true;
    case kToOutput:
      // Standard output is wired before standard error, so this copies the child's new standard
      // output, not the caller's.
      return ::dup2(STDOUT_FILENO, target) == target;
    case kNull: {
      const int null = ::open("/dev/null", childReads ? O_RDONLY : O_WRONLY);
      if (null < 0) return false;
      const bool ok = ::dup2(null, target) == target;
      ::close(null);
      return ok;
    }
    case kPipe:
      // The pipes are close-on-exec, but the copy dup2 makes is not: only the stream itself
      // survives the exec.
      return ::dup2(pipe[childReads ? 0 : 1], target) == target;
    default:
      // dup2 of a descriptor onto itself changes nothing and would leave a close-on-exec flag set,
      // so the flag is cleared directly.
      if (how == target) return ::fcntl(target, F_SETFD, 0) == 0;  // kept across exec
      return ::dup2(how, target) == target;
  }
}

}  // namespace

pid_t startChild(const Child& child, int* in, int* out, int* err, bool* execFailed) {
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const int how[3] = {child.in, child.out, child.err};
  int failed[2] = {-1, -1};  // the child writes its errno here only when exec fails
  const auto closeAll = [&] {
    for (auto& p : pipes)
      for (int& fd : p) closeIfOpen(fd);
    for (int& fd : failed) closeIfOpen(fd);
  };
  for (int s = 0; s < 3; ++s) {
    if (how[s] == kPipe && ::pipe2(pipes[s], O_CLOEXEC) != 0) {
      closeAll();
      return -1;
    }
  }
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    closeAll();
    return -1;
  }
  // Everything the child needs is made before the fork: it only makes system calls.
  std::vector<std::string> argv{child.program.string()};
  argv.insert(argv.end(), child.arguments.begin(), child.arguments.end());
  // These pointers point into the strings of argv, which must not change from here on.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // execvpe looks in the PATH of the calling process, so a PATH in child.set does not affect where
  // the program is found.
  const bool search = child.program.string().find('/') == std::string::npos;
  std::vector<std::string> environment;
  // Inherited variables named in set or unset are dropped first and those of set added after, so a
  // name in both ends up set, and none appears twice.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool keep = child.set.count(name) == 0;
    for (const std::string& gone : child.unset) keep = keep && gone != name;
    if (keep) environment.push_back(entry);
  }
  for (const auto& [name, value] : child.set) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = true;
    for (int s = 0; s < 3 && ok; ++s) ok = wire(how[s], s, pipes[s], s == 0);
    if (ok) {
      // This runs before the chdir, so the directory is entered with whatever user or limits
      // beforeExec has set up. A relative program path is then resolved from that directory.
      if (child.beforeExec) child.beforeExec();
      ok = child.dir.empty() || ::chdir(child.dir.c_str()) == 0;
    }
    if (ok && child.run) {
      ::close(failed[1]);  // nothing is executed: "started" is the fork itself
      for (const std::string& name : child.unset) ::unsetenv(name.c_str());
      for (const auto& [name, value] : child.set) ::setenv(name.c_str(), value.c_str(), 1);
      ::_exit(child.run());
    }
    if (ok) {
      if (search) {
        ::execvpe(args[0], args.data(), envp.data());
      } else {
        ::execve(args[0], args.data(), envp.data());
      }
    }
    // Also reached when a stream could not be wired or the directory not entered; the caller sees
    // these as execFailed too. errno is saved before write can change it.
    const int error = errno;
    (void)!::write(failed[1], &error, sizeof error);
    ::_exit(127);
  }
  // The parent must drop its own writing end, or the read below would never see the end of the
  // pipe.
  closeIfOpen(failed[1]);
  if (pid < 0) {
    closeAll();
    return -1;
  }
  int* mine[3] = {in, out, err};
  for (int s = 0; s < 3; ++s) {
    // The child reads standard input: the caller keeps the writing end.
    closeIfOpen(pipes[s][s == 0 ? 0 : 1]);
    int& kept = pipes[s][s == 0 ? 1 : 0];
    // Ownership of the descriptor passes to the caller here; a stream that is not a pipe hands
    // over -1.
    if (mine[s]) {
      *mine[s] = kept;
      kept = -1;
    } else {
      closeIfOpen(kept);
    }
  }
  // Blocks until the child has executed its program or failed. A successful exec closes the
  // writing end, so read gives 0; a failure delivers an errno, so got is positive. The pid is
  // returned either way and still has to be waited for.
  int error = 0;
  ssize_t got;
  while ((got = ::read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  closeIfOpen(failed[0]);
  if (execFailed) *execFailed = got > 0;
  return pid;
}

ChildProcess::ChildProcess(const Child& child) {
  bool execFailed = false;
  pid_ = startChild(child, &in_, &out_, &err_, &execFailed);
  started_ = pid_ > 0 && !execFailed;
}

ChildProcess::~ChildProcess() {
  // Once the status is known the pid has been reaped and may belong to another process, so it must
  // not be signalled again.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  closeIfOpen(in_);
  closeIfOpen(out_);
  closeIfOpen(err_);
}

void ChildProcess::closeInput() {
  closeIfOpen(in_);
}

void ChildProcess::closeOutput() {
  closeIfOpen(out_);
}

void ChildProcess::closeErrors() {
  closeIfOpen(err_);
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

// waitpid hands out a status only once, so it is stored, and later calls answer from status_.
std::optional<int> ChildProcess::poll() {
  if (pid_ <= 0 || status_) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_;
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout,
                                         const std::function<void(int)>& whileWaiting) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looking before checking the deadline means that even a timeout of 0 reports a child that has
    // already ended.
    if (const auto ended = poll()) return ended;
    if (pid_ <= 0) return std::nullopt;
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      wait();
      return std::nullopt;
    }
    if (whileWaiting) {
      whileWaiting(10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

bool readSome(int fd, std::string& into, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  // A time-out says nothing about the other end, so the stream still counts as open.
  if (n <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

std::optional<int> Finished::exitStatus() const {
  if (!ended || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

Finished runToEnd(const Child& child) {
  Finished result;
  const auto started = Clock::now();
  const auto deadline = started + child.timeout;
  ChildProcess process(child);
  result.started = process.started();
  if (process.pid() <= 0) {
    result.started = false;
    return result;
  }
  process.closeInput();  // a child that reads a pipe given nothing sees its end
  bool outOpen = process.out() >= 0;
  bool errOpen = process.err() >= 0;
  while (outOpen || errOpen) {
    // Recomputed each round, so output that keeps trickling in cannot extend the time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // Both pipes at once, so a child that fills one while the other waits never blocks.
    pollfd fds[2] = {{outOpen ? process.out() : -1, POLLIN, 0},
                     {errOpen ? process.err() : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    // revents is also set when the other end hangs up, so readSome gets to read the end of the
    // stream and clears the flag. A closed stream is passed to poll as -1, which it ignores.
    if (outOpen && fds[0].revents) outOpen = readSome(process.out(), result.out, 0);
    if (errOpen && fds[1].revents) errOpen = readSome(process.err(), result.err, 0);
  }
  // The child may close its streams and run on, so it gets the rest of its time; with none left,
  // waitFor looks once and then kills it.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const std::optional<int> status = process.waitFor(std::max(left, std::chrono::milliseconds(0)));
  result.ended = status.has_value();
  result.status = process.status().value_or(-1);
  result.took = Clock::now() - started;
  return result;
}

Finished shellCommand(const std::string& command, std::chrono::milliseconds timeout) {
  Child child;
  child.program = "/bin/sh";
  child.arguments = {"-c", command};
  child.in = kInherit;
  child.err = kInherit;
  child.timeout = timeout;
  return runToEnd(child);
}

}  // namespace support
