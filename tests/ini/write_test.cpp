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
using initest::putFile;
using initest::readText;

namespace fs = std::filesystem;

const std::string kCannotWrite = "Cannot write ini file.\n";
const std::vector<std::string> kOnlyGloveIni = {"glove.ini"};

class WriteTest : public initest::ScratchDirTest {};

TEST_F(WriteTest, TheWorkedExampleIsWrittenBackByteForByte) {
  putFile("glove.ini", dataFile("worked_example.ini"));
  CapturedOutput output;
  InitFile file("glove.ini");
  file.find("Smoothing", "smoothingEnabled", "True");
  file.find("Parallel Port", "HexAlternatePort", "0x3BC");
  file.find("Timings", "MillisecsPerSample", 100);
  file.find("Timings", "D2BITS.N", nullptr);
  file.write();
  EXPECT_EQ(fileBytes("glove.ini"), dataFile("worked_example_written.ini"));
  EXPECT_EQ(entries(), kOnlyGloveIni);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
}

TEST_F(WriteTest, WithoutANameOnlyAModifiedFileIsWritten) {
  putFile("glove.ini", "[S]\n  k=v\n");
  InitFile file("glove.ini");
  putFile("glove.ini", "changed on disk");
  file.write();  // nothing was added
  EXPECT_EQ(fileBytes("glove.ini"), "changed on disk");

  file.write("copy.ini");  // with a name: always
  EXPECT_EQ(fileBytes("copy.ini"), "[S]\nk=v\n\n");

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
  EXPECT_EQ(output.err(), "Cannot open ini file.\n");
  file.write();
  EXPECT_TRUE(entries().empty());  // nothing added yet: nothing written

  EXPECT_STREQ(file.find("Parallel Port", "HexAlternatePort", "0x3BC"), "0x3BC");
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
  EXPECT_EQ(output.err(), "Cannot open ini file.\n");
}

TEST_F(WriteTest, AFailedStepLeavesTheOldFileAsItWas) {
  using Step = InitFile::WriteStep;
  const struct {
    const char* what;
    Step step;
  } cases[] = {
      {"creating the temporary", Step::kCreate},
      {"writing", Step::kWrite},
      {"flushing", Step::kFlush},
      {"closing", Step::kClose},
      {"renaming", Step::kRename},
  };
  const std::string old = dataFile("worked_example.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("glove.ini", old);
    InitFile file("glove.ini");
    file.find("Smoothing", "smoothingEnabled", "True");
    {
      CapturedOutput output;
      file.failWriteStepForTesting(c.step);
      file.write();
      EXPECT_EQ(output.err(), kCannotWrite);
      EXPECT_EQ(fileBytes("glove.ini"), old);
      EXPECT_EQ(entries(), kOnlyGloveIni);

      file.write("fresh.ini");  // a file that did not exist is not created either
      EXPECT_FALSE(fs::exists("fresh.ini"));
      EXPECT_EQ(entries(), kOnlyGloveIni);
      EXPECT_EQ(output.err(), kCannotWrite + kCannotWrite);
    }
    CapturedOutput output;
    file.failWriteStepForTesting(Step::kNone);
    file.write();  // the model is untouched by the failure
    EXPECT_EQ(fileBytes("glove.ini"), dumped(file));
    EXPECT_EQ(entries(), kOnlyGloveIni);
    EXPECT_EQ(output.err(), "");
  }
}

TEST_F(WriteTest, AMissingDirectoryIsReported) {
  auto file = readText("[S]\nk=v\n", "missing/glove.ini");
  file->find("S", "j", "w");
  CapturedOutput output;
  file->write();
  EXPECT_EQ(output.err(), kCannotWrite);
  EXPECT_TRUE(entries().empty());
}

TEST_F(WriteTest, ADirectoryInTheWayIsLeftAlone) {
  fs::create_directory("glove.ini");
  putFile("glove.ini/inside", "kept");
  CapturedOutput output;
  InitFile file("glove.ini");
  file.find("S", "k", "v");
  file.write();
  EXPECT_EQ(output.err(), "Cannot open ini file.\n" + kCannotWrite);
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
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions("glove.ini", mode);
  InitFile file("glove.ini");
  file.find("S", "j", "w");
  file.write();
  EXPECT_EQ(fileBytes("glove.ini"), "[S]\nj=w\nk=v\n\n");
  EXPECT_EQ(fs::status("glove.ini").permissions(), mode);
}

class WriteDeathTest : public initest::ScratchDirTest {};

// A file-size limit makes the system refuse the bytes, as a full disk would.
TEST_F(WriteDeathTest, AWriteTheSystemRefusesLeavesTheOldFile) {
  const struct {
    const char* what;
    rlim_t limit;
    std::size_t valueLength;
  } cases[] = {
      {"refused when flushed", 0, 10},
      {"refused while written", 100, 20000},
  };
  const std::string old = dataFile("worked_example.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putFile("glove.ini", old);
    auto writeUnderLimit = [&] {
      signal(SIGXFSZ, SIG_IGN);
      InitFile file("glove.ini");
      file.find("S", "k", std::string(c.valueLength, 'v').c_str());
      const rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      // The captured standard error of this child is a file too: collect it here.
      int failures = 0;
      {
        CapturedOutput output;
        file.write();
        if (output.err() != kCannotWrite) failures |= 1;
      }
      if (fileBytes("glove.ini") != old) failures |= 2;
      if (entries() != kOnlyGloveIni) failures |= 4;
      _exit(failures);
    };
    // Exit code bits: 1 wrong message, 2 old file changed, 4 a temporary left behind.
    EXPECT_EXIT(writeUnderLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fileBytes("glove.ini"), old);
  }
}

}  // namespace
