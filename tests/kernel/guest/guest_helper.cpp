// What the kernel tests run beside glove inside the guest:
//
//   guest-helper hold DEVICE    claims the ppdev port, says "holding DEVICE" on
//                               standard output, and keeps it until killed
//   guest-helper claim DEVICE   claims it within a second or says why not
//                               (status 0 claimed, 1 not)
//   guest-helper accesses DEVICE N
//                               claims the port, reads its status register N
//                               times and says how many reads a second that was
//   guest-helper pty DEVICE -- COMMAND...
//                               runs COMMAND in a pseudo-terminal as a user at
//                               it would: waits for "Press any keyboard key to
//                               begin.", presses a key, waits for three sample
//                               lines, types Ctrl+C; then says how COMMAND
//                               ended, whether the terminal's settings are
//                               those it had before, and whether DEVICE can be
//                               claimed right away
#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void onAlarm(int) {}

// A claim that waits at most a second for a holder to let go.
int claimWithin(const char* device) {
  const int fd = ::open(device, O_RDWR);
  if (fd < 0) return errno;
  struct sigaction action {};
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART: the claim comes back
  ::alarm(1);
  const int result = ::ioctl(fd, PPCLAIM);
  const int error = result == 0 ? 0 : errno;
  ::alarm(0);
  if (result == 0) ::ioctl(fd, PPRELEASE);
  ::close(fd);
  return error;
}

int hold(const char* device) {
  const int fd = ::open(device, O_RDWR);
  if (fd < 0 || ::ioctl(fd, PPCLAIM) != 0) {
    std::cout << "cannot claim " << device << ": " << std::strerror(errno) << std::endl;
    return 1;
  }
  std::cout << "holding " << device << std::endl;
  for (;;) ::pause();
}

int claim(const char* device) {
  const int error = claimWithin(device);
  if (error == 0) {
    std::cout << "claimed " << device << std::endl;
    return 0;
  }
  std::cout << "cannot claim " << device << ": " << std::strerror(error) << std::endl;
  return 1;
}

int accesses(const char* device, long count) {
  const int fd = ::open(device, O_RDWR);
  if (fd < 0 || ::ioctl(fd, PPCLAIM) != 0) {
    std::cout << "cannot claim " << device << ": " << std::strerror(errno) << std::endl;
    return 1;
  }
  unsigned char status = 0;
  const auto began = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) ::ioctl(fd, PPRSTATUS, &status);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  ::ioctl(fd, PPRELEASE);
  ::close(fd);
  std::cout << "reads " << count << " seconds " << took.count() << " per-second "
            << static_cast<long>(static_cast<double>(count) / took.count()) << std::endl;
  return 0;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal's output until it holds what, or nothing came for seconds.
bool readUntil(int master, std::string& seen, const auto& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done(seen)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Lines of six numbers after the prompt.
int sampleLines(const std::string& seen) {
  const std::size_t start = seen.find("Press any keyboard key to begin.");
  if (start == std::string::npos) return 0;
  int count = 0;
  std::size_t at = seen.find('\n', start);
  while (at != std::string::npos) {
    const std::size_t end = seen.find('\n', at + 1);
    if (end == std::string::npos) break;
    const std::string line = seen.substr(at + 1, end - at - 1);
    int numbers = 0;
    bool digit = false;
    for (const char c : line) {
      const bool d = (c >= '0' && c <= '9');
      if (d && !digit) ++numbers;
      digit = d;
    }
    if (numbers == 6) ++count;
    at = end;
  }
  return count;
}

int pty(const char* device, char** command) {
  int master = -1;
  termios initial{};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    std::cout << "forkpty: " << std::strerror(errno) << std::endl;
    return 1;
  }
  if (pid == 0) {
    ::execvp(command[0], command);
    ::_exit(127);
  }
  ::tcgetattr(master, &initial);
  std::string seen;
  const bool prompted = readUntil(
      master, seen,
      [](const std::string& s) { return s.find("key to begin.") != std::string::npos; }, 60);
  std::cout << "prompted: " << (prompted ? "yes" : "no") << std::endl;
  if (prompted) {
    ::write(master, "x", 1);
    const bool sampling = readUntil(
        master, seen, [](const std::string& s) { return sampleLines(s) >= 3; }, 30);
    std::cout << "sampling: " << (sampling ? "yes" : "no") << std::endl;
  }
  termios during{};
  ::tcgetattr(master, &during);
  std::cout << "raw while running: " << (sameSettings(initial, during) ? "no" : "yes") << std::endl;
  const char interrupt = static_cast<char>(initial.c_cc[VINTR]);
  ::write(master, &interrupt, 1);
  // Whatever it still prints is read, so that it never blocks on a full terminal.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buffer[512];
      if (::read(master, buffer, sizeof buffer) <= 0) ::usleep(10000);
    }
  }
  // Claimed before anything else runs: the port must be free the moment it ended.
  const int claimError = ended == pid ? claimWithin(device) : -1;
  if (ended != pid) {
    std::cout << "ended: no" << std::endl;
    ::kill(pid, SIGKILL);
    return 1;
  }
  if (WIFSIGNALED(status)) {
    std::cout << "ended: by signal " << WTERMSIG(status) << std::endl;
  } else {
    std::cout << "ended: with status " << WEXITSTATUS(status) << std::endl;
  }
  termios after{};
  ::tcgetattr(master, &after);
  std::cout << "terminal restored: " << (sameSettings(initial, after) ? "yes" : "no") << std::endl;
  std::cout << "claimed right after: "
            << (claimError == 0 ? std::string("yes")
                                : std::string("no, ") + std::strerror(claimError))
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[1] : "";
  if (what == "hold" && argc == 3) return hold(argv[2]);
  if (what == "claim" && argc == 3) return claim(argv[2]);
  if (what == "accesses" && argc == 4) return accesses(argv[2], std::atol(argv[3]));
  if (what == "pty" && argc > 4 && std::strcmp(argv[3], "--") == 0) return pty(argv[2], argv + 4);
  std::cerr << "usage: guest-helper hold DEVICE | claim DEVICE | accesses DEVICE N | pty DEVICE -- "
               "COMMAND..."
            << std::endl;
  return 2;
}
