// What a program sees of the plug's device through the descriptors it makes of
// it, run with the plug library preloaded (tests/plug/descriptor_test.cpp):
//
//   plug-probe WAY DEVICE FILE
//
// opens DEVICE, claims it and sets a mode, then takes one way to close or to
// share the descriptor, and prints what it then finds, one "name value" a line.
// After a way that closes, FILE (a regular file) is opened and takes the same
// number: "same" says whether it did, "read" what read gave and "ioctl" what a
// status read answered there. After a way that shares, "mode" and "status" are
// what the shared descriptor answers, and "alone" its status once the first
// descriptor is closed. A value is a count, 0, or an errno name.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const char* name, long value) {
  if (value < 0) {
    std::printf("%s %s\n", name, strerrorname_np(errno));
  } else {
    std::printf("%s %ld\n", name, value);
  }
  std::fflush(stdout);
}

// A regular file where fd was: its number, its text and its answer to ioctl.
// Opened through fopen, the C library's open is its own, which the plug does
// not see either.
void lookAtFile(int fd, const char* file, bool unseen = false) {
  const int opened = unseen ? ::fileno(std::fopen(file, "r")) : ::open(file, O_RDONLY);
  std::printf("same %s\n", opened == fd ? "yes" : "no");
  char text[64];
  say("read", ::read(fd, text, sizeof text));
  unsigned char status = 0;
  say("ioctl", ::ioctl(fd, PPRSTATUS, &status));
}

// The device's answers on a descriptor that shares the first one's description.
void lookAtDevice(int fd) {
  int mode = 0;
  say("mode", ::ioctl(fd, PPGETMODE, &mode) == 0 ? mode : -1);
  unsigned char status = 0;
  say("status", ::ioctl(fd, PPRSTATUS, &status));
}

[[noreturn]] void execAgain(const char* way, const char* device, const char* file, int fd) {
  const std::string number = std::to_string(fd);
  ::execl("/proc/self/exe", "plug-probe", way, device, file, number.c_str(),
          static_cast<char*>(nullptr));
  std::perror("plug-probe: exec");
  std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: plug-probe WAY DEVICE FILE\n");
    return 2;
  }
  const std::string way = argv[1];
  const char* device = argv[2];
  const char* file = argv[3];
  // The program after an exec: what it inherited, by number.
  if (argc == 5) {
    const int fd = std::atoi(argv[4]);
    if (way == "after-exec-closed") lookAtFile(fd, file);
    if (way == "after-exec-shared") {
      lookAtDevice(fd);
      ::close(fd);
    }
    return 0;
  }

  const bool cloexec = way == "exec-cloexec";
  const int fd = ::open(device, O_RDWR | (cloexec ? O_CLOEXEC : 0));
  if (fd < 0 || ::ioctl(fd, PPCLAIM) != 0) {
    std::fprintf(stderr, "plug-probe: %s is no device: %s\n", device, std::strerror(errno));
    return 3;
  }
  int mode = IEEE1284_MODE_EPP;
  ::ioctl(fd, PPSETMODE, &mode);

  // Ways to close.
  if (way == "close") ::close(fd);
  if (way == "fclose") std::fclose(::fdopen(fd, "r+"));
  if (way == "close_range") ::close_range(static_cast<unsigned>(fd), ~0U, 0);
  if (way == "closefrom") ::closefrom(fd);
  if (way == "close" || way == "fclose" || way == "close_range" || way == "closefrom") {
    lookAtFile(fd, file);
    return 0;
  }
  if (way == "unseen") {  // closed and taken again where no call the plug has sees it
    ::syscall(SYS_close, fd);
    lookAtFile(fd, file, true);
    return 0;
  }
  if (way == "dup2-over" || way == "dup3-over") {
    const int other = ::open(file, O_RDONLY);
    if (way == "dup2-over") ::dup2(other, fd);
    if (way == "dup3-over") ::dup3(other, fd, 0);
    ::close(other);
    char text[64];
    say("read", ::read(fd, text, sizeof text));
    unsigned char status = 0;
    say("ioctl", ::ioctl(fd, PPRSTATUS, &status));
    return 0;
  }
  if (way == "exec-cloexec") execAgain("after-exec-closed", device, file, fd);
  if (way == "close_range-cloexec") {
    ::close_range(static_cast<unsigned>(fd), static_cast<unsigned>(fd), CLOSE_RANGE_CLOEXEC);
    execAgain("after-exec-closed", device, file, fd);
  }

  // Ways to share.
  if (way == "exec") execAgain("after-exec-shared", device, file, fd);
  if (way == "fork") {
    const pid_t child = ::fork();
    if (child == 0) {
      lookAtDevice(fd);
      ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ::close(fd);
    return 0;
  }
  int copy = -1;
  if (way == "dup") copy = ::dup(fd);
  if (way == "F_DUPFD") copy = ::fcntl(fd, F_DUPFD, 10);
  if (way == "F_DUPFD_CLOEXEC") copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (way == "dup2") copy = ::dup2(fd, 10);
  if (way == "dup3") copy = ::dup3(fd, 10, O_CLOEXEC);
  if (copy < 0) {
    std::fprintf(stderr, "plug-probe: no way called %s\n", way.c_str());
    return 2;
  }
  lookAtDevice(copy);
  ::close(fd);
  unsigned char status = 0;
  say("alone", ::ioctl(copy, PPRSTATUS, &status));
  ::close(copy);
  return 0;
}
