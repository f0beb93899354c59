// How the write-back replaces a file on disk: the order of its system calls, the
// mode and owner of the new file, symbolic links, what a killed write-back leaves,
// and a file the user running the program cannot read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::fileBytes;
using initest::message;
using initest::putFile;

namespace fs = std::filesystem;

// What the recording calls saw, in order: "open <name> <mode>", "fsync <name>", ...
// (one test's worth; a function-pointer table cannot carry its own state).
std::vector<std::string>* recorded = nullptr;
// Pairs of descriptor and name, one for each recorded open. Closing does not remove a pair, so a
// descriptor used twice has two, and the later one must win. TearDown clears the list for the next
// test.
std::vector<std::pair<int, std::string>> openFiles;

// The latest file opened as fd (numbers are reused once closed).
std::string nameOfFd(int fd) {
  for (auto it = openFiles.rbegin(); it != openFiles.rend(); ++it) {
    if (it->first == fd) return it->second;
  }
  return "?";
}

// Four digits leave room for the set-id and sticky bits before the usual three. 16 bytes are
// enough for a 32-bit value, which has at most 11 octal digits.
std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// A name without the writing process's number, so that the record can be compared.
std::string withoutPid(std::string name) {
  // The number is searched for together with the dashes on both sides, so that 12 is not found
  // inside "-123-". For process 4711, "glove.ini.tmp-4711-1" becomes "glove.ini.tmp-PID-1"; a name
  // without the number stays as it is.
  std::string pid = std::to_string(getpid());
  pid.insert(pid.begin(), '-');
  pid.push_back('-');
  const std::size_t at = name.find(pid);
  if (at != std::string::npos) name.replace(at, pid.size(), "-PID-");
  return name;
}

// Creating a file and opening a directory go into the record. A plain open for reading only notes
// the name of the descriptor, for later calls to look up. The mode can be passed on in every case,
// since open uses it only when it creates a file.
int recordOpen(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags, mode);
  if ((flags & O_CREAT) != 0) {
    recorded->push_back("create " + withoutPid(path) + " " + octal(mode));
  } else if ((flags & O_DIRECTORY) != 0) {
    recorded->push_back("open directory " + std::string(path));
  }
  openFiles.emplace_back(fd, withoutPid(path));
  return fd;
}
// One line for each call, so a write carried on after a short count would show up as a second
// line.
ssize_t recordWrite(int fd, const void* buffer, size_t n) {
  recorded->push_back("write " + nameOfFd(fd));
  return ::write(fd, buffer, n);
}
int recordFsync(int fd) {
  recorded->push_back("fsync " + nameOfFd(fd));
  return ::fsync(fd);
}
int recordClose(int fd) {
  // glove.ini itself is opened only to be read; its close is left out just as its opening is.
  if (nameOfFd(fd) != "glove.ini") recorded->push_back("close " + nameOfFd(fd));
  return ::close(fd);
}
int recordRename(const char* from, const char* to) {
  recorded->push_back("rename " + withoutPid(from) + " " + to);
  return std::rename(from, to);
}

// The initialisers go by position, so they must follow the order of the members: open, read,
// write, fsync, close, rename. Reading goes straight to the system and leaves no trace in the
// record.
const FileCalls kRecording = {recordOpen,  ::read,      recordWrite,
                              recordFsync, recordClose, recordRename};

class ReplaceTest : public initest::ScratchDirTest {
 protected:
  // recorded points at a vector inside the test body, which no longer exists when this runs, so
  // the pointer must not stay set for the next test.
  void TearDown() override {
    recorded = nullptr;
    openFiles.clear();
    ScratchDirTest::TearDown();
  }
};

TEST_F(ReplaceTest, TheNewFileIsOnDiskBeforeTheRenameAndTheRenameAfterIt) {
  putFile("glove.ini", "[S]\nk=v\n");
  fs::permissions("glove.ini", fs::perms(0640));
  std::vector<std::string> calls;
  // This is set before the InitFile is made, because reading uses the same table and the recording
  // calls follow the pointer without checking it. calls is declared before file and so outlives
  // it.
  recorded = &calls;
  InitFile file("glove.ini", kRecording);
  // The key is missing, so find enters it with the given value. That leaves something to write
  // back.
  file.find("S", "j", "w");
  // What the reading recorded is dropped, so that only the write-back is compared.
  calls.clear();
  file.write();
  // The data is synced before the rename; otherwise a crash could leave the final name on a file
  // without its contents. The directory is synced after the rename, because the rename is a change
  // to the directory and may itself still be only in memory.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "create glove.ini.tmp-PID-1 0640",  // the final mode from the start
                       "write glove.ini.tmp-PID-1",
                       "fsync glove.ini.tmp-PID-1",
                       "close glove.ini.tmp-PID-1",
                       "rename glove.ini.tmp-PID-1 glove.ini",
                       "open directory .",
                       "fsync .",
                       "close .",
                   }));
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"glove.ini"});
}

TEST_F(ReplaceTest, TheModeIsKeptWithoutSetIdOrStickyBits) {
  // The written mode is the old one and 0777: 04755 becomes 0755. In the last row a umask of 077
  // would cut 0644 to 0600 when the file is created, yet 0644 is expected.
  const struct {
    unsigned mode;
    mode_t umask;
    unsigned written;
  } cases[] = {
      {0600, 022, 0600},  {0644, 022, 0644}, {04755, 022, 0755},
      {07777, 022, 0777}, {0644, 077, 0644},  // a narrower umask does not narrow it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(octal(c.mode) + " with umask " + octal(c.umask));
    putFile("glove.ini", "[S]\nk=v\n");
    ASSERT_EQ(chmod("glove.ini", c.mode), 0);
    // The umask belongs to the whole process, so it is put back before the checks. The inner block
    // makes sure that the InitFile is gone by then.
    const mode_t saved = umask(c.umask);
    {
      InitFile file("glove.ini");
      file.find("S", "j", "w");
      file.write();
    }
    umask(saved);
    struct stat status {};
    ASSERT_EQ(stat("glove.ini", &status), 0);
    EXPECT_EQ(octal(status.st_mode & 07777), octal(c.written));
    EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
    ASSERT_EQ(chmod("glove.ini", 0600), 0);
    fs::remove("glove.ini");
  }
}

TEST_F(ReplaceTest, TheOwnerAndGroupAreKeptWhereThatIsAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  putFile("glove.ini", "[S]\nk=v\n");
  // The replacement is created by root, so it would belong to root unless the owner and group are
  // carried over from the old file.
  ASSERT_EQ(chown("glove.ini", nobody->pw_uid, nobody->pw_gid), 0);
  InitFile file("glove.ini");
  file.find("S", "j", "w");
  file.write();
  struct stat status {};
  ASSERT_EQ(stat("glove.ini", &status), 0);
  EXPECT_EQ(status.st_uid, nobody->pw_uid);
  EXPECT_EQ(status.st_gid, nobody->pw_gid);
}

TEST_F(ReplaceTest, ALinkedFileIsWrittenThroughAndTheLinkStays) {
  // In the last row the link dangles: reading finds no file, and writing must create the target
  // rather than put a file where the link is.
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // link, what it points to
    const char* target;
    bool exists;
  } cases[] = {
      {"a link into another directory",
       {{"glove.ini", "settings/real.ini"}},
       "settings/real.ini",
       true},
      {"a link to a link",
       {{"glove.ini", "middle.ini"}, {"middle.ini", "settings/real.ini"}},
       "settings/real.ini",
       true},
      {"a link whose target is missing",
       {{"glove.ini", "settings/real.ini"}},
       "settings/real.ini",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory("settings");
    if (c.exists) putFile(c.target, "[S]\nk=v\n");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
    {
      CapturedOutput output;
      InitFile file("glove.ini");
      file.find("S", "j", "w");
      file.write();
    }
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), to);
    }
    EXPECT_EQ(fileBytes(c.target), c.exists ? "[S]\nj=w\nk=v\n\n" : "[S]\nj=w\n\n");
    // The directory of the target is checked as well, since a temporary file could have been left
    // there.
    std::vector<std::string> inSettings;
    for (const auto& e : fs::directory_iterator("settings")) {
      inSettings.push_back(e.path().filename().string());
    }
    EXPECT_EQ(inSettings, std::vector<std::string>{"real.ini"});
    // The next case starts from an empty directory. remove_all on a symbolic link removes the link
    // and does not follow it.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }
}

// A copy of this process that runs fn with the test's own streams.
support::Child forked(std::function<int()> fn) {
  support::Child child;
  child.in = child.out = child.err = support::kInherit;
  child.run = std::move(fn);
  return child;
}

pid_t aProcessThatHasEnded() {
  support::ChildProcess child(forked([] { return 0; }));
  // Until it is waited for, an ended child still counts as an existing process. After this its
  // number names none, unless the system hands it out again.
  child.wait();
  return child.pid();
}

// Files of the write-back's own naming that a killed run left are cleaned up;
// files of any other naming, and those of a process still running, stay.
TEST_F(ReplaceTest, WhatAKilledWriteBackLeftNeverBlocksTheNext) {
  const std::string dead = std::to_string(aProcessThatHasEnded());
  // Both kinds of leftover are covered, temporary and backup files. The loop adds a hundred more
  // counters, so that a write-back trying one name after another would find many of them taken.
  std::vector<std::string> stale = {"glove.ini.tmp-" + dead + "-1", "glove.ini.bak-" + dead + "-7"};
  for (int n = 1; n <= 100; ++n) {
    stale.push_back("glove.ini.tmp-" + dead + "-" + std::to_string(n));
  }
  // Each name misses the pattern in one way: no process number, no counter, a counter that is not
  // a number, or another file's name. "glove.ini.tmp-1-1" fits the pattern, but process 1 is
  // always running.
  const std::vector<std::string> others = {"glove.ini.tmp",
                                           "glove.ini.tmp1",
                                           "glove.ini.tmp99",
                                           "glove.ini.tmp-1-1",
                                           "glove.ini.tmp-" + dead,
                                           "glove.ini.tmp-" + dead + "-x",
                                           "other.ini.tmp-" + dead + "-1"};
  for (const auto& name : stale) putFile(name, "stale");
  for (const auto& name : others) putFile(name, "someone else's");
  putFile("glove.ini", "[S]\nk=v\n");
  CapturedOutput output;
  InitFile file("glove.ini");
  file.find("S", "j", "w");
  file.write();
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  for (const auto& name : others) EXPECT_EQ(fileBytes(name), "someone else's") << name;
}

std::string settingsOfSize(int keys, const char* value) {
  std::string text = "[Smoothing]\n";
  // Counting from 100000 gives all keys six digits, so their order in the file is also their
  // sorted order. With 3000 keys and "old" this makes 12 + 3000 * 14 = 42012 bytes.
  for (int i = 0; i < keys; ++i) text += "key" + std::to_string(100000 + i) + "=" + value + "\n";
  return text;
}

// Killed at any moment of a write-back, the file is the old one or the new one,
// whole, and the next write-back succeeds and leaves nothing behind.
TEST_F(ReplaceTest, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
  const std::string old = settingsOfSize(3000, "old");
  // Written even when nothing is added: a killed run may have left the new file.
  const auto writeBack = [] {
    InitFile file("glove.ini");
    file.find("Smoothing", "added", "new");
    file.write("glove.ini");
  };
  // How long one write-back takes here, so the kills spread over all of it.
  putFile("glove.ini", old);
  std::chrono::steady_clock::duration span{};
  {
    InitFile file("glove.ini");
    file.find("Smoothing", "added", "new");
    const auto start = std::chrono::steady_clock::now();
    file.write();
    span = std::chrono::steady_clock::now() - start;
  }
  // The timed run also supplies the expected new contents. The same old file and the same added
  // key give the same bytes each time, so a kill may leave only old or fresh.
  std::string fresh = fileBytes("glove.ini");
  ASSERT_NE(fresh, old);

  std::mt19937 random(12345);
  const auto spanMicros = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  // The range goes a quarter beyond the measured time, so that some kills come after the
  // write-back has ended: 8000 microseconds give delays from 0 to 10000.
  std::uniform_int_distribution<long> moment(0, spanMicros + spanMicros / 4);
  int oldSeen = 0;
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    putFile("glove.ini", old);
    // The child writes one byte once it has read the file, so the delay is counted from the start
    // of the write-back and not from the fork.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    support::ChildProcess writer(forked([&]() -> int {
      close(ready[0]);
      InitFile file("glove.ini");
      file.find("Smoothing", "added", "new");
      const char go = 1;
      if (::write(ready[1], &go, 1) != 1) _exit(3);
      file.write();
      // _exit skips the destructors and exit handlers that the child copied from the test process.
      _exit(0);
    }));
    const pid_t child = writer.pid();
    // The parent's write end must be closed. If the child died before writing, the read below
    // would otherwise wait forever; now it returns 0 and the assertion fails.
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    // The child may have finished already. Its number stays reserved until wait, so the signal
    // cannot hit another process.
    writer.signal(SIGKILL);
    writer.wait();

    const std::string left = fileBytes("glove.ini");
    ASSERT_TRUE(left == old || left == fresh) << left.size() << " bytes";
    for (const std::string& name : entries()) {
      // Leftovers are allowed at this point, but only under the number of the killed child. The
      // write-back below must clear them away.
      EXPECT_TRUE(name == "glove.ini" ||
                  name.starts_with("glove.ini.tmp-" + std::to_string(child)) ||
                  name.starts_with("glove.ini.bak-" + std::to_string(child)))
          << name;
    }
    // This is only reported, not checked, since the share of old files depends on the speed of the
    // machine.
    oldSeen += left == old ? 1 : 0;
    CapturedOutput output;
    writeBack();
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(fileBytes("glove.ini"), fresh);
    EXPECT_EQ(entries(), std::vector<std::string>{"glove.ini"});
  }
  RecordProperty("trials_that_left_the_old_file", oldSeen);
}

// Runs fn in a child process as the user nobody (when this is root, who can read
// any file) and returns its exit status.
template <typename Fn>
int asAnotherUser(const fs::path& dir, Fn fn) {
  const passwd* nobody = getpwnam("nobody");
  support::ChildProcess child(forked([&] {
    if (geteuid() == 0) {
      // The directory is opened up while the child is still root and allowed to do so. The group
      // is changed before the user, because setgid would be refused afterwards.
      if (nobody == nullptr || chmod(dir.c_str(), 0777) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0) {
        return 100;
      }
    }
    return static_cast<int>(fn());
  }));
  const int status = child.wait();
  // 100 and 200 lie outside the 0 to 3 that the function below can return, so a failed switch or a
  // killed child cannot pass for a result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(ReplaceTest, AFileTheUserCannotReadIsNeitherUsedNorReplaced) {
  const std::string calibration = "; an evening's work\n[Timings]\nD2BITS.N=7\nD2BITS.D=3\n";
  putFile("glove.ini", calibration);
  ASSERT_EQ(chmod("glove.ini", 0), 0);
  const int failures = asAnotherUser(dir_, [] {
    // A failed expectation in the child would not reach the test in the parent, so the outcome
    // travels as bits in the exit status; 3 means that both checks failed.
    int failures = 0;
    CapturedOutput output;
    InitFile file("glove.ini");
    // No default is given, so a result other than null could only be a value taken from the file.
    if (file.find("Timings", "D2BITS.N", nullptr) != nullptr) failures |= 1;
    // This gives the write-back something to write, so that the refusal is tested and not merely a
    // lack of changes.
    file.find("Timings", "D2BITS", 15);
    file.write();
    if (output.err() !=
        message("Cannot open ini file.",
                "glove.ini: Permission denied; its settings are not used, and it is not written "
                "back") +
            message("Cannot write ini file.",
                    "glove.ini: left as it is, so that none of its lines is lost: it could not "
                    "be read (Permission denied): make it a readable file and run again; until "
                    "then the missing settings take their defaults")) {
      failures |= 2;
    }
    return failures;
  });
  if (failures == 100) GTEST_SKIP() << "cannot become the user nobody";
  // Exit code bits: 1 a value was read, 2 the wrong messages.
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(chmod("glove.ini", 0600), 0);
  EXPECT_EQ(fileBytes("glove.ini"), calibration);
  EXPECT_EQ(entries(), std::vector<std::string>{"glove.ini"});
}

}  // namespace
