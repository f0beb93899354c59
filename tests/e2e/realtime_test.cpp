// GLOVE_REALTIME end to end: where the system refuses the policy, glove-sim
// says why and what to do and stops before the program starts (status 2); where
// it grants it, the process runs under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e/example_ini.h"
#include "e2e/sim_process.h"

namespace {

using namespace std::chrono_literals;

// glove-sim with GLOVE_SIM_PORT=none (the program then looks for the glove
// until a key comes) and GLOVE_REALTIME=value; lowered, the child first gives up
// every way to a real-time policy: CAP_SYS_NICE, for good, and the rtprio limit.
class Child {
 public:
  Child(const std::filesystem::path& dir, const char* value, bool lowered) {
    int err[2], in[2];
    if (::pipe(err) != 0 || ::pipe(in) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(err[1], 2);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      if (lowered) {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_RTPRIO, &none);
        ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
      }
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::setenv("GLOVE_SIM_PORT", "none", 1);
      ::setenv("GLOVE_REALTIME", value, 1);
      const std::string program = std::string(GLOVE_BINARY_DIR) + "/glove-sim";
      ::execl(program.c_str(), "glove-sim", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    ::close(in[0]);
    err_ = err[0];
    keys_ = in[1];
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
    ::close(keys_);
  }
  pid_t pid() const { return pid_; }

  // Standard error until it holds text, ends, or the time runs out.
  std::string errorsUntil(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (errors_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n <= 0) break;
      errors_.append(buffer, static_cast<std::size_t>(n));
    }
    return errors_;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }
  void pressKey() {
    if (::write(keys_, " ", 1) != 1) ADD_FAILURE() << "the program's input is closed";
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int keys_ = -1;
  bool ended_ = false;
  std::string errors_;
};

TEST(Realtime, APolicyTheSystemRefusesStopsTheRunWithWhatToDo) {
  e2e::ScratchDir dir;
  Child child(dir.path(), "fifo:10", true);
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(child.errorsUntil("\n"),
            "glove-sim: GLOVE_REALTIME=fifo:10: the system refused SCHED_FIFO at priority 10 "
            "(Operation not permitted); run as root, give the program CAP_SYS_NICE (setcap "
            "cap_sys_nice+ep), or raise the real-time priority limit to at least 10 (ulimit -r, "
            "or rtprio in limits.conf), or unset GLOVE_REALTIME\n");
}

TEST(Realtime, APolicyTheSystemGrantsIsTheProcesssAndNamedAtStart) {
  // Whether this host grants one at all: a throwaway child asks for it.
  const pid_t probe = ::fork();
  if (probe == 0) {
    const sched_param param{1};
    ::_exit(sched_setscheduler(0, SCHED_RR, &param) == 0 ? 0 : 1);
  }
  int probed = 0;
  ::waitpid(probe, &probed, 0);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
    GTEST_SKIP() << "this host refuses SCHED_RR to the tests";
  }
  e2e::ScratchDir dir;
  dir.write("glove.ini", e2e::exampleIni());
  Child child(dir.path(), "rr:1", false);
  const std::string errors = child.errorsUntil("priority 1\n");
  EXPECT_NE(errors.find("; real-time policy SCHED_RR at priority 1"), std::string::npos) << errors;
  EXPECT_EQ(sched_getscheduler(child.pid()), SCHED_RR);
  sched_param param{};
  ASSERT_EQ(sched_getparam(child.pid(), &param), 0);
  EXPECT_EQ(param.sched_priority, 1);
  child.pressKey();  // ends the search for the glove: the program ends
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
