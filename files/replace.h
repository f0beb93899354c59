// Files that users own, written and read as careful programs do. A whole file is
// never overwritten in place: the new text goes to a fresh file beside it, created
// exclusively (never through a link someone planted), given the old file's mode and
// owner, put on disk, and renamed over the old one, whose directory is then put on
// disk too; so the target is at every moment either the old file or the whole new
// one. A settings file is read only when it is a regular file, without blocking and
// up to a bound, so a device, a pipe or a file that never ends cannot hang the
// reader or fill its memory.
//
// This is a layer of its own, below everything else, because the program's settings
// store (src/), the boards (boards/) and the tools (tools/) all write files this
// way, and each of them may only include what lies below it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The system calls through which a file is read and replaced: one table, so that a
// test can make any step fail, or watch the order of the steps.
struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t n);
  ssize_t (*write)(int fd, const void* buffer, size_t n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);

  // The calls of this system.
  static const Calls& system();
};

// The steps of a replacement, for a test that makes one fail as if the system had
// refused it: kFlush is the fsync of the new file, kSyncDirectory the fsync after
// the rename.
enum class Step { kNone, kCreate, kWrite, kFlush, kClose, kRename, kSyncDirectory };

struct Replacement {
  const Calls* calls = &Calls::system();
  // The files the new text was made from: a target that is one of them (the same
  // file, by whatever name or link) is refused, since replacing it would destroy
  // the input.
  std::vector<std::string> inputs;
  // Create the target, never replace one: refused when anything has the name
  // (a dangling link too), and the new file is linked into place, so a file
  // someone made meanwhile is never replaced either.
  bool create = false;
  Step failAt = Step::kNone;
};

// Replaces target with bytes (or creates it, with how.create). A symbolic link is followed to the
// file it names, which is replaced, and the link stays a link. A target that exists and is not a
// regular file (a directory, a device, a pipe) is refused, as is one of the inputs.
// False, with problem saying what failed and what to do, when target is left as it
// was; also false when the new file is in place but the directory could not be put
// on disk (problem then says so).
bool replaceWhole(const std::string& target, std::string_view bytes, std::string& problem,
                  const Replacement& how = {});

// The most a settings file can hold: far beyond what the store can keep, and
// small enough to read whole before a run.
inline constexpr std::size_t kLargestSettingsFile = std::size_t{16} << 20;

// How reading a whole file ended: kRead, or why nothing was read (error holds the
// system's errno for kFailed).
enum class ReadResult { kRead, kFailed, kNotRegular, kTooLarge };

// Reads all of path into text when it is a regular file of at most limit bytes,
// opening it so that the open cannot block (a FIFO, a device) and reading no more
// than limit + 1 bytes whatever the file does meanwhile. type, when given, gets
// the kind of file that was opened (its st_mode), for a message about it.
ReadResult readRegular(const Calls& calls, const char* path, std::size_t limit, std::string& text,
                       int& error, mode_t* type = nullptr);

// A file's kind in words for a message: "a directory", "a device", "a pipe", "a
// socket", or "not a regular file".
const char* kindOf(mode_t mode);

// What the user can do about a step that failed with error.
const char* remedyFor(int error);

}  // namespace files
