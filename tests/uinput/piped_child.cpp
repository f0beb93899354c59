// The child process with three pipes; see piped_child.h.
#include "piped_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child_process.h"

namespace uinput_test {

namespace {

// Builds the whole description before the process starts, as the constructor passes it straight to
// process_. The lambda takes asUser by value because it is called after this function has
// returned.
support::Child childOf(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables, bool asUser) {
  support::Child child;
  child.program = program;
  child.arguments = arguments;
  child.set = variables;
  child.in = support::kPipe;
  child.beforeExec = [asUser] {
    // The child starts as a shell's would: no signal ignored or blocked.
    sigset_t none;
    // Ignored signals and the signal mask survive exec. A child that inherited an ignored SIGPIPE
    // would see a failed write instead of ending by the signal.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    constexpr uid_t kNobody = 65534;
    // Groups and group id go first: once setuid has given up root, neither could be changed. If a
    // step fails the child leaves with 126 rather than run on as root. When the tests do not run
    // as root, nothing is changed.
    if (asUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
  };
  return child;
}

}  // namespace

PipedChild::PipedChild(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables, bool asUser)
    : process_(childOf(program, arguments, variables, asUser)) {
  if (process_.pid() <= 0) throw std::runtime_error("cannot start " + program);
}

// No status yet means the child was not reaped, as when an ASSERT leaves a test early. A time-out
// of zero then has finish kill it at once if its streams are still open.
PipedChild::~PipedChild() {
  if (!process_.status()) finish(std::chrono::milliseconds(0));
}

void PipedChild::write(const std::string& bytes) {
  // The test's own SIGPIPE would end the test; a child that went away is told
  // by its status.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  // A pipe may take only part of the bytes, so the loop goes on from done. An error ends it
  // quietly and the rest is dropped.
  while (done < bytes.size()) {
    const ssize_t put = ::write(process_.in(), bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::signal(SIGPIPE, previous);
}

void PipedChild::closeInput() {
  process_.closeInput();
}

void PipedChild::closeOutput() {
  process_.closeOutput();
}

bool PipedChild::pump(std::chrono::milliseconds timeout) {
  pollfd p[2] = {{process_.out(), POLLIN, 0}, {process_.err(), POLLIN, 0}};
  // poll skips an entry whose descriptor is negative and clears its revents, so one closed stream
  // may stay in the array. Only when both are closed is there nothing left to wait for.
  if (process_.out() < 0 && process_.err() < 0) return false;
  // A time-out is not the end of the streams: it returns true, and the callers look at their own
  // deadlines.
  if (::poll(p, 2, static_cast<int>(timeout.count())) <= 0) return true;
  const int fds[2] = {process_.out(), process_.err()};
  std::string* texts[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    // Any event counts, not just POLLIN: a writer that has gone may show as POLLHUP alone, and
    // only the read of 0 bytes that follows closes the stream.
    if (fds[i] < 0 || p[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
    if (got > 0) {
      texts[i]->append(buffer, static_cast<std::size_t>(got));
    } else if (i == 0) {
      process_.closeOutput();
    } else {
      process_.closeErrors();
    }
  }
  return true;
}

bool PipedChild::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The search covers everything collected so far, so text that an earlier round read is found
  // without waiting.
  while (out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(50)))) return false;
  }
  return true;
}

void PipedChild::signal(int number) {
  process_.signal(number);
}

// Reads both streams to their end before it waits, since a child blocked on a full pipe would
// never exit. The input is closed only after that, so a caller whose child runs until end of input
// must call closeInput first or meet the time-out.
int PipedChild::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  while (process_.out() >= 0 || process_.err() >= 0) {
    // The kill is sent once; the loop then goes on until both pipes end, which keeps what the
    // child had already printed.
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      process_.signal(SIGKILL);
      killed = true;
    }
    pump(std::chrono::milliseconds(50));
  }
  closeInput();
  const int status = process_.wait();
  return killed ? -1 : status;
}

}  // namespace uinput_test
