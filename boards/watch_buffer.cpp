// The file side of the watchers: opened at set-up so that it can neither follow a
// planted link, nor hang on a pipe, nor overwrite a file that is not its own kind;
// written while the program waits, never blocking it.
#include "boards/watch_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace boards {

namespace {

constexpr std::size_t kHeadLength = 256;  // of an existing file, to tell ours

bool isDevNull(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// While it lives, a write into a pipe whose reader has gone fails with EPIPE
// instead of ending the program with SIGPIPE: a lost reader costs the stream, not
// the run. The signal the write raised is taken back before it is let through.
class PipeSignalHeldOff {
 public:
  PipeSignalHeldOff() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHeldOff() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalHeldOff(const PipeSignalHeldOff&) = delete;
  PipeSignalHeldOff& operator=(const PipeSignalHeldOff&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
  bool pendingBefore_ = false;
};

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace

WatchFile::~WatchFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool WatchFile::open(const std::string& path, std::string& error, const StreamRules& rules) {
  const std::string elsewhere = "give the path of a file in a directory you can write";
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  if (existed && S_ISLNK(before.st_mode)) {
    error = "is a symbolic link, which a stream does not follow: give the path of the file "
            "itself";
    return false;
  }
  if (existed && !S_ISREG(before.st_mode) && !S_ISFIFO(before.st_mode) && !isDevNull(before)) {
    error = std::string("is ") + kindOf(before.st_mode) +
            ", which a stream does not write, and is left as it is: " + elsewhere;
    return false;
  }
  // A pipe is opened for writing only, so that one nobody reads fails at once
  // (ENXIO) instead of holding the start; a file for reading too, to tell ours.
  const bool pipe = existed && S_ISFIFO(before.st_mode);
  const int flags = (pipe ? O_WRONLY : O_RDWR | O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                    O_NOCTTY;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error = std::string("cannot create it: ") + std::strerror(errno) + "; " + elsewhere;
    return false;
  }
  const auto refuse = [&](const std::string& why) {
    ::close(fd);
    error = why;
    return false;
  };
  struct stat now {};
  if (::fstat(fd, &now) != 0) return refuse(std::string("cannot create it: ") + std::strerror(errno));
  if (existed && !sameFile(before, now)) {
    return refuse("was replaced by another file while it was opened: run again");
  }
  if (!isDevNull(now)) {
    for (const StreamRules::Other& other : rules.others) {
      struct stat st {};
      if (!other.path.empty() && ::stat(other.path.c_str(), &st) == 0 && sameFile(st, now)) {
        return refuse("is " + other.what + ", which a stream would destroy: give it a file of "
                      "its own");
      }
    }
  }
  if (S_ISREG(now.st_mode) && now.st_size > 0) {
    char head[kHeadLength];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    const std::string_view begins(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    const bool ours = std::any_of(rules.ours.begin(), rules.ours.end(),
                                  [&](const std::string& o) { return begins.starts_with(o); });
    if (!ours) {
      return refuse("exists and is not " + rules.oursCalled +
                    ", so it is left as it is: remove it first if it may go, or give another "
                    "name");
    }
    if (::ftruncate(fd, 0) != 0) {
      return refuse(std::string("cannot empty it: ") + std::strerror(errno) + "; " + elsewhere);
    }
  }
  fd_ = fd;
  path_ = path;
  pipe_ = S_ISFIFO(now.st_mode);
  return true;
}

bool WatchFile::flush(bool atEnd) {
  if (fd_ < 0 || error_ != 0) {
    pending_.clear();
    return error_ == 0;
  }
  std::optional<PipeSignalHeldOff> held;
  if (pipe_ && !pending_.empty()) held.emplace();
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!atEnd) break;  // the rest waits for the next flush
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, kEndStallMs) > 0) continue;
      unwritten_ += pending_.size() - done;  // the reader stopped reading
      pending_.clear();
      return true;
    }
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      pending_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.erase(0, done);
  return true;
}

}  // namespace boards
