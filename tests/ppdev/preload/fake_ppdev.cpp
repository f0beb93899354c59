// A stand-in for the kernel's ppdev device, preloaded (LD_PRELOAD) into the
// built `glove` executable: it answers open, ioctl and close for the one path
// named in GLOVE_FAKE_PPDEV and passes every other path and descriptor through
// to the C library. Behind the device sits a virtual parallel port with the
// virtual glove on it, playing GLOVE_FAKE_PPDEV_MOTION (or the demo) with a
// packet ready at every poll. As the kernel does, it refuses register access
// before PPCLAIM (EINVAL).
//
//   GLOVE_FAKE_PPDEV_FAIL_AFTER=N  once the glove has sent N packet headers,
//                                  every request fails with EIO (the port is gone)
//   GLOVE_FAKE_PPDEV_REFUSE=NAME   the set-up request NAME (PPCLAIM, PPSETMODE,
//                                  PPDATADIR) fails with ENXIO
//   GLOVE_FAKE_PPDEV_LOG=FILE      written when the device is closed, or at exit:
//                                  the requests other than register accesses, in
//                                  order, then the count of each register access
//
// ioctl runs inside the program's timer interrupt: it only counts and stores
// into fixed arrays; the log is written from close or at exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/clock.h"
#include "devices/motion.h"
#include "devices/parallel_port.h"
#include "devices/virtual_glove.h"

namespace {

constexpr std::uint16_t kBase = 0x378;  // any base: the port only sees offsets from it
constexpr int kMaxSetUpRequests = 64;

struct SetUpRequest {
  unsigned long request;
  int value;  // the int passed with PPSETMODE and PPDATADIR, else -1
};

// Everything the device is, made at first open.
struct Device {
  devices::MonotonicClock clock;
  std::unique_ptr<devices::MotionPlayer> player;
  std::unique_ptr<devices::VirtualGlove> glove;
  devices::ParallelPort port{kBase};
};

struct Fake {
  std::string path;
  std::string logPath;
  std::string motionPath;
  std::string refuse;
  long failAfterHeaders = -1;

  Device* device = nullptr;
  int fd = -1;
  bool claimed = false;
  bool failing = false;
  bool logged = false;
  SetUpRequest setUp[kMaxSetUpRequests]{};
  int setUpCount = 0;
  unsigned long reads[3]{};   // data, status, control
  unsigned long writes[3]{};  // data, -, control
  unsigned long beforeClaim = 0;
  unsigned long unknown = 0;
  unsigned long failed = 0;
};

// Never destroyed: the log is written at exit, after other statics are gone.
Fake& fake() {
  static Fake& f = *[] {
    auto* made = new Fake;
    if (const char* p = std::getenv("GLOVE_FAKE_PPDEV")) made->path = p;
    if (const char* p = std::getenv("GLOVE_FAKE_PPDEV_LOG")) made->logPath = p;
    if (const char* p = std::getenv("GLOVE_FAKE_PPDEV_MOTION")) made->motionPath = p;
    if (const char* p = std::getenv("GLOVE_FAKE_PPDEV_REFUSE")) made->refuse = p;
    if (const char* p = std::getenv("GLOVE_FAKE_PPDEV_FAIL_AFTER"))
      made->failAfterHeaders = std::atol(p);
    return made;
  }();
  return f;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);
using CloseFunction = int (*)(int);

int realOpen(const char* name, const char* path, int flags, mode_t mode) {
  static const OpenFunction open = next<OpenFunction>("open");
  static const OpenFunction open64 = next<OpenFunction>("open64");
  return (std::strcmp(name, "open64") == 0 ? open64 : open)(path, flags, mode);
}

const char* requestName(unsigned long request) {
  switch (request) {
    case PPCLAIM:
      return "PPCLAIM";
    case PPRELEASE:
      return "PPRELEASE";
    case PPEXCL:
      return "PPEXCL";
    case PPSETMODE:
      return "PPSETMODE";
    case PPDATADIR:
      return "PPDATADIR";
    default:
      return "unknown";
  }
}

void writeLog(Fake& f) {
  if (f.logged || f.logPath.empty() || !f.device) return;  // only the process that opened it
  f.logged = true;
  FILE* log = std::fopen(f.logPath.c_str(), "w");
  if (!log) return;
  for (int i = 0; i < f.setUpCount; ++i) {
    std::fprintf(log, "%s", requestName(f.setUp[i].request));
    if (f.setUp[i].value >= 0) std::fprintf(log, "(%d)", f.setUp[i].value);
    std::fprintf(log, "\n");
  }
  std::fprintf(log, "PPRDATA %lu\nPPWDATA %lu\nPPRSTATUS %lu\nPPRCONTROL %lu\nPPWCONTROL %lu\n",
               f.reads[0], f.writes[0], f.reads[1], f.reads[2], f.writes[2]);
  std::fprintf(log, "before claim %lu\nunknown %lu\nfailed %lu\nclosed %s\n", f.beforeClaim,
               f.unknown, f.failed, f.fd < 0 ? "yes" : "no");
  std::fclose(log);
}

int openDevice(Fake& f, const char* name, int flags) {
  if (!f.device) {
    auto* device = new Device;
    devices::Motion motion = devices::demoMotion();
    if (!f.motionPath.empty()) {
      devices::MotionParse parse = devices::loadMotion(f.motionPath);
      if (!parse.ok()) {
        std::fprintf(stderr, "fake ppdev: %s: %s\n", f.motionPath.c_str(), parse.error.c_str());
        errno = EIO;
        return -1;
      }
      motion = std::move(parse.packets);
    }
    device->player = std::make_unique<devices::MotionPlayer>(
        std::move(motion), devices::MotionPlayer::kOnDemand, device->clock, device->clock.now());
    device->glove = std::make_unique<devices::VirtualGlove>(*device->player);
    device->port.plug(*device->glove);
    f.device = device;
  }
  // A real descriptor, so that whatever else is done with it (fcntl, close) works.
  f.fd = realOpen(name, "/dev/null", flags & (O_RDWR | O_CLOEXEC), 0);
  return f.fd;
}

int answer(Fake& f, unsigned long request, void* argument) {
  if (f.failing ||
      (f.failAfterHeaders >= 0 &&
       f.device->glove->headersPresented() >= static_cast<unsigned long>(f.failAfterHeaders))) {
    f.failing = true;
    ++f.failed;
    return EIO;
  }
  auto* byte = static_cast<unsigned char*>(argument);
  const auto registerAccess = [&](unsigned long* count, std::uint16_t offset, bool write) {
    if (!f.claimed) {
      ++f.beforeClaim;
      return EINVAL;
    }
    ++count[offset];
    if (write) {
      f.device->port.write(static_cast<std::uint16_t>(kBase + offset), *byte);
    } else {
      *byte = f.device->port.read(static_cast<std::uint16_t>(kBase + offset));
    }
    return 0;
  };
  switch (request) {
    case PPRDATA:
      return registerAccess(f.reads, devices::parallel::kData, false);
    case PPRSTATUS:
      return registerAccess(f.reads, devices::parallel::kStatus, false);
    case PPRCONTROL:
      return registerAccess(f.reads, devices::parallel::kControl, false);
    case PPWDATA:
      return registerAccess(f.writes, devices::parallel::kData, true);
    case PPWCONTROL:
      return registerAccess(f.writes, devices::parallel::kControl, true);
    default:
      break;
  }
  if (f.setUpCount < kMaxSetUpRequests) {
    const bool withInt = request == PPSETMODE || request == PPDATADIR;
    f.setUp[f.setUpCount++] = {request, withInt ? *static_cast<int*>(argument) : -1};
  }
  if (f.refuse == requestName(request)) return ENXIO;
  switch (request) {
    case PPCLAIM:
      f.claimed = true;
      return 0;
    case PPRELEASE:
      if (!f.claimed) return EINVAL;
      f.claimed = false;
      return 0;
    case PPSETMODE:
    case PPDATADIR:
      return f.claimed ? 0 : EINVAL;
    default:
      ++f.unknown;
      return ENOTTY;
  }
}

// The device for its path; any other path opened by the C library's function
// of that name, with the mode that follows the flags when they create a file.
int openOrPass(const char* name, const char* path, int flags, va_list args) {
  Fake& f = fake();
  if (!f.path.empty() && f.path == path) return openDevice(f, name, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  return realOpen(name, path, flags, mode);
}

// At exit, also when the program never closed the device.
[[gnu::destructor]] void logAtExit() {
  writeLog(fake());
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = openOrPass("open", path, flags, args);
  va_end(args);
  return fd;
}

[[gnu::visibility("default")]] int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = openOrPass("open64", path, flags, args);
  va_end(args);
  return fd;
}

[[gnu::visibility("default")]] int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  Fake& f = fake();
  if (fd < 0 || fd != f.fd) {
    static const IoctlFunction real = next<IoctlFunction>("ioctl");
    return real(fd, request, argument);
  }
  const int error = answer(f, request, argument);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

[[gnu::visibility("default")]] int close(int fd) {
  static const CloseFunction real = next<CloseFunction>("close");
  Fake& f = fake();
  if (fd >= 0 && fd == f.fd) {
    f.fd = -1;
    writeLog(f);
  }
  return real(fd);
}

}  // extern "C"
