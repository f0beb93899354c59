// Write-back: what is written and when, and that a write which cannot complete
// leaves the old file exactly as it was, no temporary behind, and says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::dataFile;
using initest::dumped;
using initest::fileBytes;
using initest::message;
using initest::putFile;
using initest::readText;

namespace fs = std::filesystem;

// First line of each message a refused or failed write-back prints; the tests compare the captured
// text whole, so its wording must match the store's exactly.
const std::string kCannotWrite = "Cannot write ini file.";
const std::vector<std::string> kOnlyGloveIni = {"glove.ini"};

// "Cannot write ini file." and its detail, for a write-back that failed at one step.
std::string failedAt(const std::string& file, const std::string& step, const std::string& error,
                     const std::string& remedy = "check the disk and its directory") {
  // With step "cannot close its replacement" and error "Input/output error", the detail line reads
  // "glove.ini: cannot close its replacement: Input/output error; the file is left as it was:
  // check the disk and its directory".
  return message(kCannotWrite,
                 file + ": " + step + ": " + error + "; the file is left as it was: " + remedy);
}

// Each test starts in its own empty working directory, so relative names such as glove.ini land
// there and entries() can prove that no stray file remains.
class WriteTest : public initest::ScratchDirTest {};

// Both runs ask the same questions, so whatever the first adds, the second must find. The null
// default adds nothing when its key is absent.
void workedExampleLookups(InitFile& file) {
  file.find("Smoothing", "smoothingEnabled", "True");
  file.find("Parallel Port", "HexAlternatePort", "0x3BC");
  file.find("Timings", "MillisecsPerSample", 100);
  file.find("Timings", "D2BITS.N", nullptr);
}

TEST_F(WriteTest, TheWorkedExampleIsWrittenBackByteForByte) {
  const std::string input = dataFile("worked_example.ini");
  // Cuts at the last occurrence. If the marker were absent, rfind would give npos, the whole input
  // would stay and the second case would just repeat the first.
  const std::string withoutLastLine = input.substr(0, input.rfind("; last line"));
  const struct {
    const char* what;
    std::string input;
    std::string written;
  } cases[] = {
      {"as given: its last comment kept at the end", input, initest::workedExampleWritten()},
      {"without the comment after the last setting: the fourteen lines alone", withoutLastLine,
       dataFile("worked_example_written.ini")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("glove.ini", c.input);
    CapturedOutput output;
    {
      // The inner block destroys this object before glove.ini is read again, so the two runs never
      // share the store's static registries.
      InitFile file("glove.ini");
      workedExampleLookups(file);
      file.write();
    }
    EXPECT_EQ(fileBytes("glove.ini"), c.written);
    EXPECT_EQ(entries(), kOnlyGloveIni);

    // A second run on the written file finds everything and writes nothing.
    InitFile again("glove.ini");
    workedExampleLookups(again);
    EXPECT_EQ(again.modified, 0);
    EXPECT_EQ(again.keptBecause(), "");
    EXPECT_EQ(dumped(again), c.written);
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(output.out(), "");
  }
}

TEST_F(WriteTest, WithoutANameOnlyAModifiedFileIsWritten) {
  putFile("glove.ini", "[S]\n  k=v\n");
  InitFile file("glove.ini");
  // Differs from what the model would write, so an unwanted write-back shows up as a changed file.
  putFile("glove.ini", "changed on disk");
  file.write();  // nothing was added
  EXPECT_EQ(fileBytes("glove.ini"), "changed on disk");

  file.write("copy.ini");  // with a name: always
  // The two spaces before k are gone: the copy is generated from the model, not copied from the
  // input.
  EXPECT_EQ(fileBytes("copy.ini"), "[S]\nk=v\n\n");

  // The missing key is added with its default, which sets the modified flag; the next write()
  // therefore replaces the text changed on disk.
  file.find("S", "j", "w");
  file.write();
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");

  fs::remove("glove.ini");
  file.write();  // writing does not clear the flag
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"copy.ini", "glove.ini"}));
}

TEST_F(WriteTest, AMissingFileIsCreatedFromTheDefaultsAsked) {
  CapturedOutput output;
  InitFile file("glove.ini");
  EXPECT_EQ(output.err(), message("Cannot open ini file.", "glove.ini: " + initest::kMissing));
  file.write();
  EXPECT_TRUE(entries().empty());  // nothing added yet: nothing written

  // The lookups run in a different order from the expected file, which is sorted by section and
  // key. Comparison is by character code, so XmaxAccel precedes smoothingEnabled.
  EXPECT_STREQ(file.find("Parallel Port", "HexAlternatePort", "0x3BC"), "0x3BC");
  // A null default only asks: it returns null and adds nothing, so neither this key nor D2BITS.N
  // appears in the file below.
  EXPECT_EQ(file.find("Timings", "D2BYTES.D", nullptr), nullptr);
  EXPECT_EQ(file.find("Timings", "D2BYTES", 100), 100);
  EXPECT_EQ(file.find("Timings", "D2BITS.N", nullptr), nullptr);
  EXPECT_EQ(file.find("Timings", "D2BITS", 15), 15);
  EXPECT_EQ(file.find("Timings", "D2SLOW", 1000), 1000);
  EXPECT_EQ(file.find("Timings", "MillisecsPerSample", 100), 100);
  EXPECT_STREQ(file.find("Smoothing", "smoothingEnabled", "True"), "True");
  EXPECT_EQ(file.find("Smoothing", "XmaxAccel", 8), 8);
  file.write();
  EXPECT_EQ(fileBytes("glove.ini"),
            "[Parallel Port]\nHexAlternatePort=0x3BC\n\n"
            "[Smoothing]\nXmaxAccel=8\nsmoothingEnabled=True\n\n"
            "[Timings]\nD2BITS=15\nD2BYTES=100\nD2SLOW=1000\nMillisecsPerSample=100\n\n");
  EXPECT_EQ(entries(), kOnlyGloveIni);
  EXPECT_EQ(output.err(), message("Cannot open ini file.", "glove.ini: " + initest::kMissing));
}

TEST_F(WriteTest, AFailedStepLeavesTheOldFileAsItWas) {
  using Step = InitFile::WriteStep;
  // Each text serves twice, as the trace label and as the step named in the expected message, so
  // it must match the store's wording.
  const struct {
    const char* what;
    Step step;
  } cases[] = {
      {"cannot create its replacement", Step::kCreate},
      {"cannot write its replacement", Step::kWrite},
      {"cannot put its replacement on disk", Step::kFlush},
      {"cannot close its replacement", Step::kClose},
      {"cannot rename its replacement over it", Step::kRename},
      {"cannot put the directory . on disk", Step::kSyncDirectory},
  };
  const std::string old = dataFile("worked_example.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("glove.ini", old);
    InitFile file("glove.ini");
    // This lookup has to add its default, because write() without a name does nothing for an
    // unmodified file.
    file.find("Smoothing", "smoothingEnabled", "True");
    {
      CapturedOutput output;
      file.failWriteStepForTesting(c.step);
      file.write();
      const std::string failure = failedAt("glove.ini", c.what, "Input/output error");
      EXPECT_EQ(output.err(), failure);
      // Holds for the directory step too: even when that one fails, the old bytes must be in
      // place.
      EXPECT_EQ(fileBytes("glove.ini"), old);
      EXPECT_EQ(entries(), kOnlyGloveIni);

      // The chosen failure stays in force until it is reset, so this second write fails at the
      // same step without being armed again.
      file.write("fresh.ini");  // a file that did not exist is not created either
      EXPECT_FALSE(fs::exists("fresh.ini"));
      EXPECT_EQ(entries(), kOnlyGloveIni);
      EXPECT_EQ(output.err(), failure + failedAt("fresh.ini", c.what, "Input/output error"));
    }
    // A fresh capture, so the final check sees only what the successful write prints.
    CapturedOutput output;
    file.failWriteStepForTesting(Step::kNone);
    file.write();  // the model is untouched by the failure
    EXPECT_EQ(fileBytes("glove.ini"), dumped(file));
    EXPECT_EQ(entries(), kOnlyGloveIni);
    EXPECT_EQ(output.err(), "");
  }
}

TEST_F(WriteTest, AMissingDirectoryIsReported) {
  // The text comes from a string and the path is only a name here, so the absent directory first
  // matters when writing.
  auto file = readText("[S]\nk=v\n", "missing/glove.ini");
  file->find("S", "j", "w");
  CapturedOutput output;
  file->write();
  EXPECT_EQ(output.err(), failedAt("missing/glove.ini", "cannot create its replacement",
                                   "No such file or directory", "check that its directory exists"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(WriteTest, ADirectoryInTheWayIsLeftAlone) {
  fs::create_directory("glove.ini");
  // Something inside the directory lets the test notice if it were emptied or replaced.
  putFile("glove.ini/inside", "kept");
  CapturedOutput output;
  InitFile file("glove.ini");
  // Adds a setting, so that write() has a reason to write and must report its refusal as the
  // second message.
  file.find("S", "k", "v");
  file.write();
  EXPECT_EQ(output.err(),
            message("Cannot open ini file.",
                    "glove.ini: it is not a regular file; its settings are not used, and it is "
                    "not written back") +
                message(kCannotWrite,
                        "glove.ini: left as it is, so that none of its lines is lost: it could "
                        "not be read (it is not a regular file): make it a readable file and run "
                        "again; until then the missing settings take their defaults"));
  EXPECT_TRUE(fs::is_directory("glove.ini"));
  EXPECT_EQ(fileBytes("glove.ini/inside"), "kept");
  EXPECT_EQ(entries(), kOnlyGloveIni);
}

TEST_F(WriteTest, AFileThatHappensToHaveTheTemporaryNameIsNotTouched) {
  putFile("glove.ini", "[S]\nk=v\n");
  putFile("glove.ini.tmp", "someone else's");
  InitFile file("glove.ini");
  file.find("S", "j", "w");
  file.write();
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
  EXPECT_EQ(fileBytes("glove.ini.tmp"), "someone else's");
  EXPECT_EQ(entries(), (std::vector<std::string>{"glove.ini", "glove.ini.tmp"}));
}

TEST_F(WriteTest, TheReplacementKeepsThePermissions) {
  putFile("glove.ini", "[S]\nk=v\n");
  // Mode 0640 differs from both the 0600 of mkstemp and the 0644 a usual umask of 022 gives, so it
  // can't match by accident.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions("glove.ini", mode);
  InitFile file("glove.ini");
  file.find("S", "j", "w");
  file.write();
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
  EXPECT_EQ(fs::status("glove.ini").permissions(), mode);
}

// A suite of its own, since googletest runs suites whose names end in DeathTest before the others.
class WriteDeathTest : public initest::ScratchDirTest {};

// A file-size limit makes the system refuse the bytes, as a full disk would; the
// signal it sends would kill the program, unless the store holds it off.
TEST_F(WriteDeathTest, AWriteTheSystemRefusesLeavesTheOldFile) {
  const struct {
    const char* what;
    rlim_t limit;
    std::size_t valueLength;
  } cases[] = {
      {"no byte allowed", 0, 10},
      {"refused part-way", 100, 20000},
  };
  const std::string old = dataFile("worked_example.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("glove.ini", old);
    // Runs in the child process that EXPECT_EXIT starts, so the lowered limit ends with that
    // child. Results can leave only through the exit code.
    auto writeUnderLimit = [&] {
      InitFile file("glove.ini");
      file.find("S", "k", std::string(c.valueLength, 'v').c_str());
      const rlimit limit{c.limit, c.limit};
      // Set only once the file is read and the setting added, so that the write-back is what meets
      // the limit.
      setrlimit(RLIMIT_FSIZE, &limit);
      // The captured standard error of this child is a file too: collect it here.
      int failures = 0;
      {
        CapturedOutput output;
        file.write();
        if (output.err() != failedAt("glove.ini", "cannot write its replacement", "File too large",
                                     "raise the file-size limit (ulimit -f)"))
          failures |= 1;
      }
      if (fileBytes("glove.ini") != old) failures |= 2;
      // The bits add up: exit code 6 would mean the old file changed and a temporary remained.
      if (entries() != kOnlyGloveIni) failures |= 4;
      struct sigaction after {};
      // A null new action only queries the current disposition.
      sigaction(SIGXFSZ, nullptr, &after);
      if (after.sa_handler != SIG_DFL) failures |= 8;
      // Ends the child at once, without running destructors or exit handlers under the limit.
      _exit(failures);
    };
    // Exit code bits: 1 wrong message, 2 old file changed, 4 a temporary left behind,
    // 8 the signal's disposition not given back.
    EXPECT_EXIT(writeUnderLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fileBytes("glove.ini"), old);
  }
}

}  // namespace
