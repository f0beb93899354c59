// The crash-safe replacement of a whole file and the bounded reading of a regular
// one (files/replace.h).
#include "files/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace files {

namespace {

constexpr int kTemporaryAttempts = 100;
constexpr int kLinkDepth = 40;  // as the kernel's limit on nested links
constexpr std::size_t kReadChunk = 65536;

int openSystem(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

std::string errorText(int error) {
  return std::strerror(error);
}

// The file a name finally stands for: a symbolic link is followed to its target, so
// the replacement replaces the target and the link stays a link.
bool resolveLinks(std::string& path) {
  for (int depth = 0; depth < kLinkDepth; ++depth) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::string target(static_cast<std::size_t>(status.st_size) + 256, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (!target.empty() && target.front() != '/' && slash != std::string::npos) {
      target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  errno = ELOOP;
  return false;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names a replacement gives its own files beside path: path + kind + "-" + the
// writing process + "-" + a number, so no file of another program is ever taken.
constexpr const char* kTemporaryKind = ".tmp-";
constexpr const char* kBackupKind = ".bak-";

std::string ownName(const std::string& path, const char* kind, int number) {
  return path + kind + std::to_string(getpid()) + "-" + std::to_string(number);
}

// The process that made a file of the replacement's own naming, or 0 when the name
// is not of that form.
pid_t makerOf(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

// Removes what an earlier replacement of path left behind when it was killed: its
// temporary and backup files, named after a process that no longer runs.
void removeStale(const std::string& path) {
  const std::string base = baseNameOf(path);
  const std::string directory = directoryOf(path);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    for (const char* kind : {kTemporaryKind, kBackupKind}) {
      const pid_t maker = makerOf(entry->d_name, base + kind);
      if (maker > 0 && maker != getpid() && kill(maker, 0) != 0 && errno == ESRCH) {
        stale.emplace_back(entry->d_name);
      }
    }
  }
  closedir(dir);
  // Removed once the listing is done: a removal during it may hide other entries.
  for (const std::string& name : stale) unlink((directory + "/" + name).c_str());
}

// While it lives, a file-size limit makes a write fail with EFBIG instead of
// killing the program with SIGXFSZ.
class SizeLimitIsAnError {
 public:
  SizeLimitIsAnError() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_);
  }
  ~SizeLimitIsAnError() { sigaction(SIGXFSZ, &previous_, nullptr); }
  SizeLimitIsAnError(const SizeLimitIsAnError&) = delete;
  SizeLimitIsAnError& operator=(const SizeLimitIsAnError&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

const Calls& Calls::system() {
  static const Calls calls{openSystem, ::read, ::write, ::fsync, ::close, std::rename};
  return calls;
}

const char* remedyFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "let this user write in its directory";
    case ENOSPC:
    case EDQUOT:
      return "free some disk space";
    case EFBIG:
      return "raise the file-size limit (ulimit -f)";
    case EROFS:
      return "run where the file system can be written";
    case ENOENT:
    case ENOTDIR:
      return "check that its directory exists";
    case ELOOP:
      return "check where its symbolic links lead";
    default:
      return "check the disk and its directory";
  }
}

ReadResult readRegular(const Calls& calls, const char* path, std::size_t limit, std::string& text,
                       int& error, mode_t* type) {
  error = 0;
  const int fd = calls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return ReadResult::kFailed;
  }
  ReadResult result = ReadResult::kRead;
  struct stat status {};
  const bool known = fstat(fd, &status) == 0;
  if (known && type != nullptr) *type = status.st_mode;
  if (!known) {
    error = errno;
    result = ReadResult::kFailed;
  } else if (!S_ISREG(status.st_mode)) {
    result = ReadResult::kNotRegular;
  } else {
    std::vector<char> chunk(kReadChunk);
    for (;;) {
      // One byte more than the limit tells a file at the limit from a longer one.
      const std::size_t room = limit + 1 - text.size();
      const ssize_t n = calls.read(fd, chunk.data(), std::min(chunk.size(), room));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        result = ReadResult::kFailed;
      }
      if (n <= 0) break;
      text.append(chunk.data(), static_cast<std::size_t>(n));
      if (text.size() > limit) {
        result = ReadResult::kTooLarge;
        break;
      }
    }
  }
  if (result != ReadResult::kRead) text.clear();
  calls.close(fd);
  return result;
}

// Writes bytes to a new file beside the target, puts it on disk, and renames it
// over the target, so the target is either the old file or the whole new one. The
// new file has the old one's owner and mode from its creation (never set-ID or
// sticky bits).
bool replaceWhole(const std::string& target, std::string_view bytes, std::string& problem,
                  const Replacement& how) {
  const Calls& system = *how.calls;
  const auto fails = [&how](Step step) {
    if (how.failAt != step) return false;
    errno = EIO;
    return true;
  };
  const auto failed = [&problem](const std::string& what) {
    problem = what + ": " + errorText(errno) + "; the file is left as it was: " + remedyFor(errno);
    return false;
  };

  std::string path = target;
  struct stat old {};
  if (how.create && lstat(path.c_str(), &old) == 0) {
    problem = "it exists already, and is left as it is";
    return false;
  }
  if (!how.create && !resolveLinks(path)) return failed("cannot follow its symbolic link");
  const bool replacing = !how.create && stat(path.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) {
    problem = std::string("it is ") + kindOf(old.st_mode) +
              ", not a regular file, and is left as it is: give the name of a regular file, or "
              "of one that does not exist yet";
    return false;
  }
  for (const std::string& input : how.inputs) {
    struct stat in {};
    if (replacing && stat(input.c_str(), &in) == 0 && in.st_dev == old.st_dev &&
        in.st_ino == old.st_ino) {
      problem = "it is the file that is being read from, and would be lost; it is left as it "
                "is: give another name";
      return false;
    }
  }
  removeStale(path);
  mode_t mode = replacing ? (old.st_mode & 0777) : 0666;

  const SizeLimitIsAnError sizeLimit;
  std::string temporary;
  int fd = -1;
  for (int attempt = 1; attempt <= kTemporaryAttempts && fd < 0; ++attempt) {
    temporary = ownName(path, kTemporaryKind, attempt);
    if (fails(Step::kCreate)) break;
    // O_NOFOLLOW as well as O_EXCL: a link planted at the temporary name is never
    // written through.
    fd = system.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed("cannot create its replacement");
  const auto abandon = [&](const std::string& what) {
    const int error = errno;
    if (fd >= 0) system.close(fd);
    unlink(temporary.c_str());
    errno = error;
    return failed(what);
  };

  if (replacing) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_IRWXG);  // the old group's access is not given to another
    }
    fchmod(fd, mode);  // exactly the old mode, where the umask narrowed it
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        fails(Step::kWrite) ? -1 : system.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("cannot write its replacement");
    done += static_cast<std::size_t>(n);
  }
  if (fails(Step::kFlush) || system.fsync(fd) != 0) {
    return abandon("cannot put its replacement on disk");
  }
  const int closed = fails(Step::kClose) ? -1 : system.close(fd);
  fd = -1;
  if (closed != 0) return abandon("cannot close its replacement");

  // A second name for the old file, so that it can come back if the rename cannot
  // be made to last.
  std::string backup;
  for (int attempt = 1; replacing && backup.empty() && attempt <= kTemporaryAttempts; ++attempt) {
    const std::string name = ownName(path, kBackupKind, attempt);
    if (link(path.c_str(), name.c_str()) == 0) backup = name;
    if (errno != EEXIST) break;
  }
  if (how.create) {
    // link() never replaces what has the name by now; the rename would.
    const bool linked = !fails(Step::kRename) && link(temporary.c_str(), path.c_str()) == 0;
    if (!linked) {
      if (errno == EEXIST) {
        unlink(temporary.c_str());
        problem = "it was made meanwhile, and is left as it is";
        return false;
      }
      return abandon("cannot link the new file into place");
    }
    unlink(temporary.c_str());
  } else if (fails(Step::kRename) || system.rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    if (!backup.empty()) unlink(backup.c_str());
    errno = error;
    return abandon("cannot rename its replacement over it");
  }

  const std::string directory = directoryOf(path);
  const int dir = system.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  bool lasting = dir >= 0 && !fails(Step::kSyncDirectory) && system.fsync(dir) == 0;
  const int error = errno;
  if (dir >= 0) system.close(dir);
  if (!lasting) {
    // Back to the old state: the old file under its name, or no file at all.
    const bool restored = !backup.empty() ? system.rename(backup.c_str(), path.c_str()) == 0
                                          : !replacing && unlink(path.c_str()) == 0;
    if (!restored && !backup.empty()) unlink(backup.c_str());
    errno = error;
    failed("cannot put the directory " + cli::shown(directory) + " on disk");
    if (!restored) {
      problem = "cannot put the directory " + cli::shown(directory) + " on disk: " + errorText(error) +
                "; the new file is in place, but may not survive a power loss: " +
                remedyFor(error);
    }
    return false;
  }
  if (!backup.empty()) unlink(backup.c_str());
  return true;
}

}  // namespace files
