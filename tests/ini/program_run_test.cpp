// The program itself (glove-sim) on a user's glove.ini without a calibration: its
// not-ready path writes the settings back, and must never lose the user's lines.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "tests/ini/store_support.h"

namespace {

using initest::fileBytes;
using initest::message;
using initest::putFile;

namespace fs = std::filesystem;

// The two streams are kept apart because the tests expect the not-ready text on out and the
// messages about the file on err.
struct ProgramRun {
  int status;  // the exit status; 100 when the child could not become nobody
  std::string out;
  std::string err;
};

// Runs glove-sim in dir with no key waiting, as the user nobody when asked to.
ProgramRun runProgram(const fs::path& dir, bool asNobody) {
  support::Child child;
  child.program = std::string(GLOVE_BINARY_DIR) + "/glove-sim";
  child.dir = dir;
  child.set = {{"GLOVE_SIM_PORT", "none"}};
  // The entry is looked up before the child starts, so the hook only reads it; getpwnam is not
  // among the functions that may be called safely between fork and exec in a process with threads.
  const passwd* nobody = getpwnam("nobody");
  // Only root can switch user. Anybody else runs the program as themselves, and a file of mode 0
  // shuts them out just as well.
  if (asNobody && geteuid() == 0) {
    child.beforeExec = [nobody] {
      // The group goes first: once setuid has given up root, setgid to another group would be
      // refused. On failure _exit leaves without flushing stdio buffers or running exit handlers
      // copied from the test process.
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
        _exit(100);
      }
    };
  }
  const support::Finished run = support::runToEnd(child);
  // 200 stands for a run that has no exit status to report, so a check for status 0 fails on it.
  return {run.exitStatus().value_or(200), run.out, run.err};
}

const char* const kNotReady =
    "All timing parameters must be specified in GLOVE.INI.\n"
    "Please read DRVNOTES.DOC for more information.\n";

class ProgramRunTest : public initest::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    fs::create_directory(dir_ / "run");
    // The user nobody must reach the working directory.
    fs::permissions(dir_, fs::perms::all);
    // Both levels are opened, since nobody needs search permission on dir_ to get to run at all.
    // Setting the permissions after the creation also keeps the umask from narrowing them.
    fs::permissions(dir_ / "run", fs::perms::all);
  }
};

TEST_F(ProgramRunTest, AnUnreadableFileIsLeftAsItIs) {
  const std::string calibration = "; an evening's work\n[Timings]\nD2BITS.N=7\nD2BITS.D=3\n";
  const fs::path ini = dir_ / "run" / "glove.ini";
  putFile(ini, calibration);
  // Mode 0 shuts out the owner but not root, which is why the program is then run as nobody.
  ASSERT_EQ(chmod(ini.c_str(), 0), 0);
  const ProgramRun run = runProgram(dir_ / "run", true);
  if (run.status == 100) GTEST_SKIP() << "cannot become the user nobody";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(kNotReady), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(message("Cannot open ini file.",
                                 "glove.ini: Permission denied; its settings are not used, and "
                                 "it is not written back")),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Cannot write ini file.\nglove.ini: left as it is"), std::string::npos)
      << run.err;
  // Without root, the test could not read the file back either until its mode is restored.
  ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
  EXPECT_EQ(fileBytes(ini), calibration);
}

TEST_F(ProgramRunTest, AFileReadWithAnErrorIsLeftAsItIs) {
  const std::string settings =
      "; smoothing tuned by hand\n[Smoothing\nXmaxAccel=4\nYmaxAccel=5\n[Timings]\nD2BITS=15\n";
  const fs::path ini = dir_ / "run" / "glove.ini";
  putFile(ini, settings);
  const ProgramRun run = runProgram(dir_ / "run", false);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(kNotReady), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Error in ini file.\nglove.ini:2: the section header \"[Smoothing\""),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("glove.ini [Timings]: D2BITS.N is missing: add it\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(message(
                "Cannot write ini file.",
                "glove.ini: left as it is, so that none of its lines is lost: line 2 holds a "
                "section header that does not end with \"]\": mend it; until then the missing "
                "settings take their defaults")),
            std::string::npos)
      << run.err;
  EXPECT_EQ(fileBytes(ini), settings);
}

TEST_F(ProgramRunTest, AWellFormedFileGetsItsDefaultsOnceAndKeepsItsComments) {
  const fs::path ini = dir_ / "run" / "glove.ini";
  putFile(ini, "; my port\n[Parallel Port]\nHexAlternatePort=0x278\n; the end\n");
  const ProgramRun first = runProgram(dir_ / "run", false);
  EXPECT_EQ(first.status, 0) << first.err;
  const std::string written = fileBytes(ini);
  // Only the beginning and the end of the written file are compared: the user's own section comes
  // first, unchanged, and the closing comment stays behind the last setting. The defaults in
  // between may change without touching this test.
  const std::string head = "; my port\n[Parallel Port]\nHexAlternatePort=0x278\n\n";
  const std::string tail = "MillisecsPerSample=100\n\n; the end\n";
  // This check goes first because written.size() - tail.size() would wrap around for a shorter
  // file. It also makes sure that head and tail do not overlap.
  ASSERT_GT(written.size(), head.size() + tail.size());
  EXPECT_EQ(written.substr(0, head.size()), head);
  EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
  EXPECT_NE(written.find("smoothingEnabled=True\n"), std::string::npos);

  struct stat before {};
  ASSERT_EQ(stat(ini.c_str(), &before), 0);
  const ProgramRun second = runProgram(dir_ / "run", false);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err.find("Cannot write"), std::string::npos) << second.err;
  struct stat after {};
  ASSERT_EQ(stat(ini.c_str(), &after), 0);
  // A write-back puts a new file in place by renaming, which changes the inode number. The same
  // number shows that the second run wrote nothing, which equal bytes alone would not prove.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the second run replaced the file";
  EXPECT_EQ(fileBytes(ini), written);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "run")) names.push_back(e.path().filename());
  // Neither run may leave a temporary or backup file next to the settings.
  EXPECT_EQ(names, std::vector<std::string>{"glove.ini"});
}

}  // namespace
