// The file side of the watchers: created at set-up, written while the program waits.
#include "boards/watch_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace boards {

WatchFile::~WatchFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool WatchFile::open(const std::string& path, std::string& error) {
  // Not blocking: a pipe with no reader fails at once rather than holding the start.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  path_ = path;
  return true;
}

bool WatchFile::flush() {
  if (fd_ < 0 || error_ != 0) {
    pending_.clear();
    return error_ == 0;
  }
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      pending_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return true;
}

}  // namespace boards
