// The plug library, preloaded (LD_PRELOAD) into a program by glove-plug: every
// way a C library program opens a file (open, openat and their 64-bit and
// fortified forms) is answered for the paths in GLOVE_PLUG_DEVICE with a ppdev
// device that has a virtual glove behind it (tools/plug/plug.h); ioctl, read,
// write and close are answered for its descriptors. Every other path and
// descriptor goes on to the C library.
//
// ioctl may run inside a program's timer interrupt, so once a device is open the
// path to it only looks up fixed tables. The devices are made at their path's
// first open, which is when their motion and their unplug schedule start.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "tools/plug/plug.h"

namespace {

constexpr int kMaxDescriptors = 64;

struct Descriptor {
  int fd = -1;
  int device = -1;
  int file = -1;
};

struct Plug {
  plug::PlugSetup setup;
  devices::MonotonicClock clock;
  std::unique_ptr<plug::PpdevDevice> devices[plug::kMaxDevices];
  bool noted[plug::kMaxDevices]{};
  Descriptor descriptors[kMaxDescriptors];
  bool logged = false;
  bool complained = false;
};

std::atomic<Plug*> made{nullptr};
std::mutex making;
thread_local bool makingHere = false;

// The plug, made at the first open. Never destroyed: the log is written at exit,
// after other statics are gone. Null while this thread is making it, so that the
// set-up's own reads (a motion file) go on to the C library.
Plug* thePlug() {
  if (Plug* plug = made.load(std::memory_order_acquire)) return plug;
  if (makingHere) return nullptr;
  makingHere = true;
  const std::lock_guard<std::mutex> lock(making);
  Plug* plug = made.load(std::memory_order_acquire);
  if (!plug) {
    plug = new Plug;
    plug->setup = plug::readPlugSetup([](const char* name) { return std::getenv(name); });
    made.store(plug, std::memory_order_release);
  }
  makingHere = false;
  return plug;
}

// The plug if it is made; until then no descriptor can be a device's.
Plug* madePlug() {
  return made.load(std::memory_order_acquire);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);

// The path as the program means it: relative ones from the directory they are
// taken from.
std::string absolutePath(int dirfd, const char* path) {
  if (path[0] == '/') return path;
  std::string dir;
  if (dirfd == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    dir = cwd;
  } else {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return path;
    dir.assign(target, static_cast<std::size_t>(n));
  }
  std::string p = path;
  while (p.starts_with("./")) p.erase(0, 2);
  return dir == "/" ? "/" + p : dir + "/" + p;
}

int deviceIndexFor(Plug& plug, const std::string& path) {
  const std::vector<std::string>& paths = plug.setup.settings.devices;
  for (std::size_t i = 0; i < paths.size() && i < plug::kMaxDevices; ++i) {
    if (paths[i] == path) return static_cast<int>(i);
  }
  return -1;
}

Descriptor* descriptorFor(Plug& plug, int fd) {
  if (fd < 0) return nullptr;
  for (Descriptor& d : plug.descriptors) {
    if (d.fd == fd) return &d;
  }
  return nullptr;
}

void writeLog(Plug& plug) {
  const std::string& path = plug.setup.settings.logPath;
  if (plug.logged || path.empty() || !plug.devices[0]) return;  // only where it was opened
  plug.logged = true;
  std::FILE* log = std::fopen(path.c_str(), "w");
  if (!log) return;
  plug.devices[0]->writeLog(log);
  std::fclose(log);
}

void noteTiming(Plug& plug, int index) {
  if (plug.noted[index] || !plug.devices[index]) return;
  const std::string note = plug.devices[index]->timingNote();
  if (note.empty()) return;
  plug.noted[index] = true;
  std::fprintf(stderr, "glove-plug: virtual glove behind %s: %s\n",
               plug.devices[index]->path().c_str(), note.c_str());
}

// The device's descriptor: a real one, on /dev/null, so that whatever else the
// program does with it (fcntl, poll, dup for a child) works.
int openDevice(Plug& plug, int index, int flags) {
  if (!plug.setup.ok()) {
    if (!plug.complained) {
      plug.complained = true;
      for (const std::string& error : plug.setup.errors)
        std::fprintf(stderr, "glove-plug: %s\n", error.c_str());
    }
    errno = EINVAL;
    return -1;
  }
  if (!plug.devices[index]) {
    plug.devices[index] = std::make_unique<plug::PpdevDevice>(
        plug.setup.settings.devices[static_cast<std::size_t>(index)], plug.setup.settings,
        plug.clock);
  }
  Descriptor* slot = nullptr;
  for (Descriptor& d : plug.descriptors) {
    if (d.fd < 0) {
      slot = &d;
      break;
    }
  }
  const int file = slot ? plug.devices[index]->open() : plug::PpdevDevice::kNoFile;
  if (file == plug::PpdevDevice::kNoFile) {
    errno = ENFILE;
    return -1;
  }
  static const OpenFunction realOpen = next<OpenFunction>("open");
  const int fd = realOpen("/dev/null", O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
  if (fd < 0) {
    plug.devices[index]->close(file);
    return -1;
  }
  *slot = {fd, index, file};
  return fd;
}

bool creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The device for its path; any other path on to the C library's function of
// that name, with the mode that follows the flags when they create a file.
int openOrPass(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  Plug* plug = path ? thePlug() : nullptr;
  if (plug) {
    const int index = deviceIndexFor(*plug, absolutePath(dirfd, path));
    if (index >= 0) return openDevice(*plug, index, flags);
  }
  if (dirfd == AT_FDCWD && std::strncmp(name, "openat", 6) != 0) {
    static const OpenFunction open = next<OpenFunction>("open");
    static const OpenFunction open64 = next<OpenFunction>("open64");
    return (std::strcmp(name, "open64") == 0 ? open64 : open)(path, flags, mode);
  }
  static const OpenatFunction openat = next<OpenatFunction>("openat");
  static const OpenatFunction openat64 = next<OpenatFunction>("openat64");
  return (std::strcmp(name, "openat64") == 0 ? openat64 : openat)(dirfd, path, flags, mode);
}

mode_t modeArgument(int flags, va_list args) {
  return creates(flags) ? va_arg(args, mode_t) : 0;
}

// At exit, also when the program never closed the device.
[[gnu::destructor]] void atExit() {
  Plug* existing = madePlug();
  if (!existing) return;
  Plug& plug = *existing;
  for (std::size_t i = 0; i < plug::kMaxDevices; ++i) noteTiming(plug, static_cast<int>(i));
  writeLog(plug);
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openOrPass("open", AT_FDCWD, path, flags, mode);
}

[[gnu::visibility("default")]] int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openOrPass("open64", AT_FDCWD, path, flags, mode);
}

[[gnu::visibility("default")]] int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openOrPass("openat", dirfd, path, flags, mode);
}

[[gnu::visibility("default")]] int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openOrPass("openat64", dirfd, path, flags, mode);
}

// The fortified forms (_FORTIFY_SOURCE), called where the flags are not known
// at compile time; they take no mode, since they refuse flags that create.
[[gnu::visibility("default")]] int __open_2(const char* path, int flags) {
  return openOrPass("open", AT_FDCWD, path, flags, 0);
}

[[gnu::visibility("default")]] int __open64_2(const char* path, int flags) {
  return openOrPass("open64", AT_FDCWD, path, flags, 0);
}

[[gnu::visibility("default")]] int __openat_2(int dirfd, const char* path, int flags) {
  return openOrPass("openat", dirfd, path, flags, 0);
}

[[gnu::visibility("default")]] int __openat64_2(int dirfd, const char* path, int flags) {
  return openOrPass("openat64", dirfd, path, flags, 0);
}

[[gnu::visibility("default")]] int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  Plug* plug = madePlug();
  const Descriptor* d = plug ? descriptorFor(*plug, fd) : nullptr;
  if (!d) {
    static const IoctlFunction real = next<IoctlFunction>("ioctl");
    return real(fd, request, argument);
  }
  const int error = plug->devices[d->device]->request(d->file, request, argument);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

[[gnu::visibility("default")]] ssize_t read(int fd, void* buffer, size_t count) {
  Plug* plug = madePlug();
  if (const Descriptor* d = plug ? descriptorFor(*plug, fd) : nullptr) {
    const ssize_t n = plug->devices[d->device]->transfer(d->file);
    if (n >= 0) return n;
    errno = static_cast<int>(-n);
    return -1;
  }
  static const ReadFunction real = next<ReadFunction>("read");
  return real(fd, buffer, count);
}

[[gnu::visibility("default")]] ssize_t write(int fd, const void* buffer, size_t count) {
  Plug* plug = madePlug();
  if (const Descriptor* d = plug ? descriptorFor(*plug, fd) : nullptr) {
    const ssize_t n = plug->devices[d->device]->transfer(d->file);
    if (n >= 0) return n;
    errno = static_cast<int>(-n);
    return -1;
  }
  static const WriteFunction real = next<WriteFunction>("write");
  return real(fd, buffer, count);
}

[[gnu::visibility("default")]] int close(int fd) {
  static const CloseFunction real = next<CloseFunction>("close");
  Plug* existing = madePlug();
  if (Descriptor* d = existing ? descriptorFor(*existing, fd) : nullptr) {
    Plug& plug = *existing;
    plug::PpdevDevice& device = *plug.devices[d->device];
    device.close(d->file);
    const int index = d->device;
    *d = Descriptor{};
    if (!device.anyOpen()) {
      noteTiming(plug, index);
      if (index == 0) writeLog(plug);
    }
  }
  return real(fd);
}

}  // extern "C"
