// The plug library, preloaded (LD_PRELOAD) into a program by glove-plug: every
// way a C library program opens a file (open, openat and their 64-bit and
// fortified forms) is answered for the paths in GLOVE_PLUG_DEVICE with a ppdev
// device that has a virtual glove behind it (tools/plug/plug.h); ioctl, read
// and write are answered for its descriptors. Every other path and descriptor
// goes on to the C library.
//
// The descriptors follow the kernel's open file descriptions: each open of the
// device is a memfd of its own, whose inode tells its descriptors from whatever
// later takes their number, and whose contents carry the description's state
// (claim, mode) for a program this one execs. A dup, F_DUPFD or an inheritance
// shares the description; close, fclose, close_range, closefrom and dup2 or dup3
// over a descriptor end its tie, and a descriptor closed where no call of ours
// sees it is found out at its next use. After an exec the descriptors that
// survived it are found in /proc/self/fd by their memfd's name.
//
// ioctl may run inside a program's timer interrupt, so once a device is open the
// path to it only looks up fixed tables and makes async-signal-safe calls. The
// devices are made at their path's first open (or the exec that inherits one),
// which is when their motion and their unplug schedule start.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boards/setup_values.h"
#include "boards/watch_buffer.h"
#include "devices/clock.h"
#include "tools/plug/plug.h"

namespace {

using plug::PpdevDevice;

constexpr int kMaxDescriptors = 64;

// An open of the device is a memfd of this name; /proc/self/fd shows it as
// "/memfd:NAME (deleted)".
constexpr const char* kMemfdName = "glove-plug-device";
constexpr const char* kMemfdLink = "/memfd:glove-plug-device";

// What an open file description of the device holds in its memfd, for the
// program an exec puts in this one's place.
struct Record {
  char magic[16];
  PpdevDevice::FileState state;
  char path[PATH_MAX];
};
constexpr char kMagic[16] = "glove-plug 1";

// A descriptor tied to one open file of a device; the descriptors that share a
// description share the file.
struct Descriptor {
  int fd = -1;
  int device = -1;
  int file = -1;
  dev_t dev = 0;  // of the memfd
  ino_t ino = 0;
};

struct Plug {
  plug::PlugSetup setup;
  devices::MonotonicClock clock;
  std::unique_ptr<PpdevDevice> devices[plug::kMaxDevices];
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
using FcloseFunction = int (*)(std::FILE*);
using CloseRangeFunction = int (*)(unsigned, unsigned, int);
using ClosefromFunction = void (*)(int);
using DupFunction = int (*)(int);
using Dup2Function = int (*)(int, int);
using Dup3Function = int (*)(int, int, int);
using FcntlFunction = int (*)(int, int, ...);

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

// Whether fd is still the descriptor the plug tied: its number may have been
// closed where no call of ours saw it and taken by another file since.
bool stillTied(const Descriptor& d) {
  struct stat now {};
  return ::fstat(d.fd, &now) == 0 && now.st_ino == d.ino && now.st_dev == d.dev;
}

// The device's descriptor fd, or null. One found closed is let go at once (only
// its number is cleared: this may run in the timer interrupt); settle() closes
// the file it held.
Descriptor* tiedDescriptor(Plug* plug, int fd) {
  Descriptor* d = plug ? descriptorFor(*plug, fd) : nullptr;
  if (d && !stillTied(*d)) {
    d->fd = -1;
    return nullptr;
  }
  return d;
}

void writeLog(Plug& plug) {
  const std::string& path = plug.setup.settings.logPath;
  if (plug.logged || path.empty() || !plug.devices[0]) return;  // only where it was opened
  plug.logged = true;
  boards::StreamRules rules;
  rules.ours = {plug::kLogBegins};
  rules.oursCalled = "a log of glove-plug's";
  rules.others = {{"glove.ini", "glove.ini, the program's settings"},
                  {plug.setup.settings.glove.motionFile, "the motion file being played"}};
  boards::WatchFile log;
  std::string error;
  if (!log.open(path, error, rules)) {
    std::fprintf(stderr, "glove-plug: %s\n",
                 boards::problem(plug::kLogVariable, path, error).c_str());
    return;
  }
  log.append(std::string(plug::kLogBegins) + plug.devices[0]->path() + "\n" +
             plug.devices[0]->log());
  log.flush(true);
}

void noteTiming(Plug& plug, int index) {
  if (plug.noted[index] || !plug.devices[index]) return;
  const std::string note = plug.devices[index]->timingNote();
  if (note.empty()) return;
  plug.noted[index] = true;
  std::fprintf(stderr, "glove-plug: virtual glove behind %s: %s\n",
               plug.devices[index]->path().c_str(), note.c_str());
}

// Closes every open file of a device that no descriptor holds any more, as the
// kernel releases a description with its last descriptor; from the foreground
// (report), a device with no open file left says what its glove missed and
// writes the log.
void settle(Plug& plug, bool report) {
  for (int index = 0; index < static_cast<int>(plug::kMaxDevices); ++index) {
    PpdevDevice* device = plug.devices[index].get();
    if (!device) continue;
    for (int file = 0; file < PpdevDevice::kMaxOpen; ++file) {
      if (!device->isOpen(file)) continue;
      bool held = false;
      for (const Descriptor& d : plug.descriptors)
        held = held || (d.fd >= 0 && d.device == index && d.file == file);
      if (!held) device->close(file);
    }
    if (report && !device->anyOpen()) {
      noteTiming(plug, index);
      if (index == 0) writeLog(plug);
    }
  }
}

// Every descriptor checked, so that one closed unseen holds no claim.
void recheck(Plug& plug) {
  for (Descriptor& d : plug.descriptors) {
    if (d.fd >= 0 && !stillTied(d)) d.fd = -1;
  }
  settle(plug, false);
}

// Descriptor fd is closed, or another file's now: its tie ends.
void untie(Plug* plug, int fd) {
  Descriptor* d = plug ? descriptorFor(*plug, fd) : nullptr;
  if (!d) return;
  *d = Descriptor{};
  settle(*plug, true);
}

void untieFrom(Plug* plug, unsigned first, unsigned last) {
  if (!plug) return;
  bool any = false;
  for (Descriptor& d : plug->descriptors) {
    if (d.fd >= 0 && static_cast<unsigned>(d.fd) >= first && static_cast<unsigned>(d.fd) <= last) {
      d = Descriptor{};
      any = true;
    }
  }
  if (any) settle(*plug, true);
}

// The new descriptor fd (from dup, F_DUPFD, dup2 or dup3) is tied to what from
// is tied to, sharing its description; fd, when the plug cannot hold one more
// descriptor, is closed again and the call fails with EMFILE.
int share(Plug* plug, int from, int fd) {
  if (fd < 0 || !plug) return fd;
  untie(plug, fd);  // a number closed unseen and now taken again
  const Descriptor* original = tiedDescriptor(plug, from);
  if (!original) return fd;
  for (Descriptor& d : plug->descriptors) {
    if (d.fd < 0) {
      d = *original;
      d.fd = fd;
      return fd;
    }
  }
  static const CloseFunction realClose = next<CloseFunction>("close");
  realClose(fd);
  errno = EMFILE;
  return -1;
}

// The description's state into its memfd, for an exec; a system call only after
// a request that may change it, never after a register access.
void keep(Plug& plug, const Descriptor& d) {
  const PpdevDevice::FileState state = plug.devices[d.device]->state(d.file);
  ::pwrite(d.fd, &state, sizeof state, offsetof(Record, state));
}

bool registerAccess(unsigned long request) {
  return request == PPRDATA || request == PPWDATA || request == PPRSTATUS ||
         request == PPRCONTROL || request == PPWCONTROL;
}

// Requests the kernel answers for every file before its driver sees them.
bool forEveryFile(unsigned long request) {
  return request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
}

// A memfd for a new description of device index, its record written and its
// size sealed (so that nothing can take the record away), read as an empty
// file by whatever reaches it without the plug.
int makeDescription(Plug& plug, int index, int flags, int file) {
  const unsigned memfdFlags = MFD_ALLOW_SEALING | ((flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  const int fd = ::memfd_create(kMemfdName, memfdFlags);
  if (fd < 0) return -1;
  Record record{};
  std::memcpy(record.magic, kMagic, sizeof kMagic);
  record.state = plug.devices[index]->state(file);
  std::snprintf(record.path, sizeof record.path, "%s", plug.devices[index]->path().c_str());
  static const CloseFunction realClose = next<CloseFunction>("close");
  if (::ftruncate(fd, sizeof record) != 0 ||
      ::pwrite(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
      ::lseek(fd, 0, SEEK_END) < 0 ||
      ((flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0)) {
    const int error = errno;
    realClose(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool tie(Plug& plug, int fd, int index, int file) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  for (Descriptor& d : plug.descriptors) {
    if (d.fd < 0) {
      d = {fd, index, file, status.st_dev, status.st_ino};
      return true;
    }
  }
  return false;
}

PpdevDevice& deviceAt(Plug& plug, int index) {
  if (!plug.devices[index]) {
    plug.devices[index] =
        std::make_unique<PpdevDevice>(plug.setup.settings.devices[static_cast<std::size_t>(index)],
                                      plug.setup.settings, plug.clock);
  }
  return *plug.devices[index];
}

bool complainedAbout(Plug& plug) {
  if (plug.setup.ok()) return false;
  if (!plug.complained) {
    plug.complained = true;
    for (const std::string& error : plug.setup.errors)
      std::fprintf(stderr, "glove-plug: %s\n", error.c_str());
  }
  return true;
}

int openDevice(Plug& plug, int index, int flags) {
  if (complainedAbout(plug)) {
    errno = EINVAL;
    return -1;
  }
  PpdevDevice& device = deviceAt(plug, index);
  recheck(plug);  // descriptors closed unseen give their slots back
  const int file = device.open();
  if (file == PpdevDevice::kNoFile) {
    errno = ENFILE;
    return -1;
  }
  const int fd = makeDescription(plug, index, flags, file);
  if (fd < 0) {
    device.close(file);
    return -1;
  }
  if (!tie(plug, fd, index, file)) {
    static const CloseFunction realClose = next<CloseFunction>("close");
    realClose(fd);
    device.close(file);
    errno = ENFILE;
    return -1;
  }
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
  int fd = -1;
  if (dirfd == AT_FDCWD && std::strncmp(name, "openat", 6) != 0) {
    static const OpenFunction open = next<OpenFunction>("open");
    static const OpenFunction open64 = next<OpenFunction>("open64");
    fd = (std::strcmp(name, "open64") == 0 ? open64 : open)(path, flags, mode);
  } else {
    static const OpenatFunction openat = next<OpenatFunction>("openat");
    static const OpenatFunction openat64 = next<OpenatFunction>("openat64");
    fd = (std::strcmp(name, "openat64") == 0 ? openat64 : openat)(dirfd, path, flags, mode);
  }
  if (fd >= 0) {
    const int error = errno;
    untie(madePlug(), fd);  // a number closed unseen and now another file's
    errno = error;
  }
  return fd;
}

mode_t modeArgument(int flags, va_list args) {
  return creates(flags) ? va_arg(args, mode_t) : 0;
}

int fcntlOrShare(const char* name, int fd, int command, void* argument) {
  static const FcntlFunction fcntl = next<FcntlFunction>("fcntl");
  static const FcntlFunction fcntl64 = next<FcntlFunction>("fcntl64");
  const FcntlFunction real = std::strcmp(name, "fcntl64") == 0 && fcntl64 ? fcntl64 : fcntl;
  const int result = real(fd, command, argument);
  if (command != F_DUPFD && command != F_DUPFD_CLOEXEC) return result;
  const int error = errno;
  const int shared = share(madePlug(), fd, result);
  if (shared == result) errno = error;
  return shared;
}

// The descriptors an exec left this program: memfds of the plug's name whose
// record names a device of this plug. Those of one description share a file.
void adoptInherited() {
  std::vector<int> found;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[128];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strncmp(target, kMemfdLink, std::strlen(kMemfdLink)) == 0)
        found.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  if (found.empty()) return;
  Plug* plug = thePlug();
  if (!plug || complainedAbout(*plug)) return;
  for (const int fd : found) {
    struct stat status {};
    Record record{};
    if (::fstat(fd, &status) != 0 ||
        ::pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) ||
        std::memcmp(record.magic, kMagic, sizeof kMagic) != 0) {
      continue;
    }
    record.path[sizeof record.path - 1] = '\0';
    const Descriptor* sibling = nullptr;
    for (const Descriptor& d : plug->descriptors) {
      if (d.fd >= 0 && d.ino == status.st_ino && d.dev == status.st_dev) sibling = &d;
    }
    if (sibling) {
      tie(*plug, fd, sibling->device, sibling->file);
      continue;
    }
    const int index = deviceIndexFor(*plug, record.path);
    if (index < 0) continue;  // a path this program's plug does not answer
    PpdevDevice& device = deviceAt(*plug, index);
    const int file = device.open(record.state);
    if (file != PpdevDevice::kNoFile && !tie(*plug, fd, index, file)) device.close(file);
  }
}

// Run at load, after the static constructors of the library's other parts
// (preload.cpp is the last of its sources, and so of its .init_array).
[[gnu::constructor]] void atLoad() {
  adoptInherited();
}

// At exit, also when the program never closed the device.
[[gnu::destructor]] void atExit() {
  Plug* existing = madePlug();
  if (!existing) return;
  Plug& plug = *existing;
  recheck(plug);  // a descriptor closed unseen is closed in the log too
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
  // A register access, the hot path, is answered from the table alone: one
  // fstat would make it some 70 times dearer. Only a program that closed the
  // device where no call of ours saw it and then asked the number for a register
  // gets the plug's answer instead of ENOTTY; any other use finds it out.
  const Descriptor* d = registerAccess(request) && plug ? descriptorFor(*plug, fd)
                                                        : tiedDescriptor(plug, fd);
  if (!d || forEveryFile(request)) {
    static const IoctlFunction real = next<IoctlFunction>("ioctl");
    return real(fd, request, argument);
  }
  if (request == PPCLAIM) recheck(*plug);  // a holder closed unseen holds nothing
  const int error = plug->devices[d->device]->request(d->file, request, argument);
  if (!registerAccess(request)) keep(*plug, *d);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

[[gnu::visibility("default")]] ssize_t read(int fd, void* buffer, size_t count) {
  Plug* plug = madePlug();
  if (const Descriptor* d = tiedDescriptor(plug, fd)) {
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
  if (const Descriptor* d = tiedDescriptor(plug, fd)) {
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
  untie(madePlug(), fd);
  return real(fd);
}

// The C library closes a stream's descriptor with a call of its own.
[[gnu::visibility("default")]] int fclose(std::FILE* stream) {
  static const FcloseFunction real = next<FcloseFunction>("fclose");
  const int fd = stream ? ::fileno(stream) : -1;
  const int result = real(stream);
  const int error = errno;
  untie(madePlug(), fd);
  errno = error;
  return result;
}

[[gnu::visibility("default")]] int close_range(unsigned first, unsigned last, int flags) noexcept {
  static const CloseRangeFunction real = next<CloseRangeFunction>("close_range");
  const int result = real(first, last, flags);
  // With CLOSE_RANGE_CLOEXEC nothing closes now; an exec closes them later.
  if (result == 0 && (flags & CLOSE_RANGE_CLOEXEC) == 0) untieFrom(madePlug(), first, last);
  return result;
}

[[gnu::visibility("default")]] void closefrom(int lowest) noexcept {
  static const ClosefromFunction real = next<ClosefromFunction>("closefrom");
  real(lowest);
  untieFrom(madePlug(), static_cast<unsigned>(std::max(lowest, 0)), UINT_MAX);
}

[[gnu::visibility("default")]] int dup(int fd) noexcept {
  static const DupFunction real = next<DupFunction>("dup");
  const int copy = real(fd);
  return share(madePlug(), fd, copy);
}

[[gnu::visibility("default")]] int dup2(int fd, int copy) noexcept {
  static const Dup2Function real = next<Dup2Function>("dup2");
  const int result = real(fd, copy);
  return fd == copy ? result : share(madePlug(), fd, result);
}

[[gnu::visibility("default")]] int dup3(int fd, int copy, int flags) noexcept {
  static const Dup3Function real = next<Dup3Function>("dup3");
  return share(madePlug(), fd, real(fd, copy, flags));
}

[[gnu::visibility("default")]] int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntlOrShare("fcntl", fd, command, argument);
}

[[gnu::visibility("default")]] int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntlOrShare("fcntl64", fd, command, argument);
}

}  // extern "C"
