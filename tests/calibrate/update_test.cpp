// The calibration written into glove.ini: only the six values change, a missing
// file is created, and a file the store could not keep whole is left alone.
#include "tools/calibrate/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "calibrate/calibrate_support.h"

namespace {

using calibrate::Outcome;
using calibrate::Ratio;
using calibrate::updateIni;
using calibrate_test::exampleIni;
using initest::fileBytes;
using initest::putFile;

const Ratio kRatio{18059, 7, 0};

// text with each "key=old" line made "key=new".
std::string withValues(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& lines) {
  for (const auto& [from, to] : lines) {
    const std::size_t at = text.find("\n" + from + "\n");
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at + 1, from.size(), to);
  }
  return text;
}

class UpdateTest : public initest::ScratchDirTest {};

TEST_F(UpdateTest, OnTheExampleOnlyTheSixValuesChange) {
  const std::string before = exampleIni();
  ASSERT_FALSE(before.empty());
  putFile("glove.ini", before);

  const calibrate::Update u = updateIni("glove.ini", kRatio, false);
  ASSERT_EQ(u.outcome, Outcome::kWritten) << u.problem;
  EXPECT_EQ(fileBytes("glove.ini"), withValues(before, {{"D2BITS.D=1", "D2BITS.D=7"},
                                                        {"D2BITS.N=1", "D2BITS.N=18059"},
                                                        {"D2BYTES.D=1", "D2BYTES.D=7"},
                                                        {"D2BYTES.N=1", "D2BYTES.N=18059"},
                                                        {"D2SLOW.D=1", "D2SLOW.D=7"},
                                                        {"D2SLOW.N=1", "D2SLOW.N=18059"}}));
  ASSERT_EQ(u.settings.size(), 6u);
  for (const auto& s : u.settings) {
    EXPECT_EQ(s.was, "1") << s.key;
    EXPECT_EQ(s.value, s.key.ends_with(".N") ? "18059" : "7") << s.key;
  }
  ASSERT_EQ(u.units.size(), 3u);
  EXPECT_EQ(u.units[0].units, 15);
  EXPECT_EQ(u.units[1].units, 100);
  EXPECT_EQ(u.units[2].units, 1000);
  for (const auto& c : u.units) EXPECT_TRUE(c.fromFile) << c.wait;
  EXPECT_EQ(entries(), std::vector<std::string>{"glove.ini"}) << "no temporary file is left";

  // The same calibration again writes nothing.
  EXPECT_EQ(updateIni("glove.ini", kRatio, false).outcome, Outcome::kUnchanged);
}

TEST_F(UpdateTest, ADryRunChangesNothing) {
  putFile("glove.ini", exampleIni());
  const calibrate::Update u = updateIni("glove.ini", kRatio, true);
  EXPECT_EQ(u.outcome, Outcome::kDryRun);
  EXPECT_EQ(u.settings.size(), 6u);
  EXPECT_EQ(fileBytes("glove.ini"), exampleIni());

  const calibrate::Update none = updateIni("new.ini", kRatio, true);
  EXPECT_EQ(none.outcome, Outcome::kDryRun);
  EXPECT_FALSE(none.existed);
  EXPECT_FALSE(std::filesystem::exists("new.ini"));
}

// Without a file, the calibration alone; the counts are the defaults and are not
// added (the program adds them, with the rest, on its first run).
TEST_F(UpdateTest, AMissingFileIsCreatedWithTheCalibrationAlone) {
  initest::CapturedOutput output;
  const calibrate::Update u = updateIni("glove.ini", kRatio, false);
  EXPECT_EQ(u.outcome, Outcome::kCreated) << u.problem;
  EXPECT_EQ(fileBytes("glove.ini"),
            "[Timings]\nD2BITS.D=7\nD2BITS.N=18059\nD2BYTES.D=7\nD2BYTES.N=18059\n"
            "D2SLOW.D=7\nD2SLOW.N=18059\n\n");
  for (const auto& c : u.units) EXPECT_FALSE(c.fromFile) << c.wait;
  EXPECT_EQ(u.units[0].units, 15);
  EXPECT_EQ(u.units[1].units, 100);
  EXPECT_EQ(u.units[2].units, 1000);
  EXPECT_EQ(output.err(), "") << "a missing file is no error here";
}

// Only the values change, whatever they were; counts are read as the program
// reads them (16 bits, unsigned), and a count the file lacks is not added.
TEST_F(UpdateTest, OtherValuesAndCountsAreTakenAsTheProgramTakesThem) {
  putFile("glove.ini",
          "[Timings]\nD2BITS=-1\nD2BITS.D=3\nD2BITS.N=abc\nD2BYTES.N=9\nD2SLOW=70000\n\n");
  const calibrate::Update u = updateIni("glove.ini", kRatio, false);
  ASSERT_EQ(u.outcome, Outcome::kWritten) << u.problem;
  EXPECT_EQ(fileBytes("glove.ini"),
            "[Timings]\nD2BITS=-1\nD2BITS.D=7\nD2BITS.N=18059\nD2BYTES.D=7\nD2BYTES.N=18059\n"
            "D2SLOW=70000\nD2SLOW.D=7\nD2SLOW.N=18059\n\n");
  EXPECT_EQ(u.units[0].units, 65535);  // -1
  EXPECT_TRUE(u.units[0].fromFile);
  EXPECT_EQ(u.units[1].units, 100);  // none in the file
  EXPECT_FALSE(u.units[1].fromFile);
  EXPECT_EQ(u.units[2].units, 70000 - 65536);
  EXPECT_EQ(u.settings[0].was, "abc");
  EXPECT_EQ(u.settings[1].was, "3");
  EXPECT_EQ(u.settings[2].was, "9");
  EXPECT_FALSE(u.settings[3].was);
}

TEST_F(UpdateTest, ALinkIsWrittenThroughAndStaysALink) {
  std::filesystem::create_directory("real");
  putFile("real/glove.ini", exampleIni());
  std::filesystem::create_symlink("real/glove.ini", "glove.ini");
  ASSERT_EQ(updateIni("glove.ini", kRatio, false).outcome, Outcome::kWritten);
  EXPECT_TRUE(std::filesystem::is_symlink("glove.ini"));
  EXPECT_NE(fileBytes("real/glove.ini").find("\nD2SLOW.N=18059\n"), std::string::npos);
  EXPECT_EQ(entries(), (std::vector<std::string>{"glove.ini", "real"}));
}

// Files the store must not rewrite: nothing changes and the reason is given.
TEST_F(UpdateTest, AFileTheStoreCannotKeepWholeIsLeftAsItWas) {
  struct Row {
    const char* what;
    std::function<void()> make;  // leaves glove.ini in the scratch directory
    int fileMode;                // then given to glove.ini (0: left as made)
    int directoryMode;           // and to the directory (0: left as made)
    const char* reason;          // part of the problem
  };
  const std::string malformed = "[Smoothing\nXmaxAccel=8\n[Timings]\nD2BITS.N=1\n";
  const auto example = [] { putFile("glove.ini", exampleIni()); };
  const Row rows[] = {
      {"a header without its ]", [&] { putFile("glove.ini", malformed); }, 0, 0,
       "keeps this file as it is, because line 1 holds a section header"},
      {"a file that cannot be read", example, 0200, 0, "could not be read (Permission denied)"},
      {"a directory", [] { std::filesystem::create_directory("glove.ini"); }, 0, 0,
       "not a regular file"},
      {"a link to nothing", [] { std::filesystem::create_symlink("nowhere.ini", "glove.ini"); }, 0,
       0, "does not exist"},
      {"a directory the store cannot write in", example, 0, 0555, "did not write it"},
  };
  for (const Row& row : rows) {
    // Root reads and writes whatever the modes say.
    if ((row.fileMode != 0 || row.directoryMode != 0) && geteuid() == 0) continue;
    row.make();
    const bool regular = std::filesystem::is_regular_file("glove.ini");
    const std::string before = regular ? fileBytes("glove.ini") : "";
    if (row.fileMode != 0) chmod("glove.ini", static_cast<mode_t>(row.fileMode));
    if (row.directoryMode != 0) chmod(".", static_cast<mode_t>(row.directoryMode));
    calibrate::Update u;
    {
      initest::CapturedOutput output;
      u = updateIni("glove.ini", kRatio, false);
    }
    chmod(".", 0755);
    if (regular) chmod("glove.ini", 0644);

    EXPECT_EQ(u.outcome, Outcome::kRefused) << row.what;
    EXPECT_NE(u.problem.find(row.reason), std::string::npos) << row.what << ": " << u.problem;
    EXPECT_NE(u.problem.find("glove.ini"), std::string::npos) << row.what << ": " << u.problem;
    if (regular) {
      EXPECT_EQ(fileBytes("glove.ini"), before) << row.what;
    }
    std::filesystem::remove_all("glove.ini");
    EXPECT_EQ(entries(), std::vector<std::string>{}) << row.what << ": nothing else was made";
  }
}

// Lines a write-back of the store may not keep: the calibration is written with
// them kept, or not at all, and then the message names the line.
TEST_F(UpdateTest, NoLineOfTheFileIsLost) {
  struct Row {
    const char* what;
    std::string text;
    std::string line;
    const char* reason;  // part of the problem, when the file is kept as it was
  };
  const std::string longComment = "; " + std::string(300, 'x');
  const Row rows[] = {
      {"a comment after the last setting", "[Timings]\nD2BITS.N=1\n; keep me\n", "; keep me", ""},
      {"a line longer than the store reads", "[Timings]\n" + longComment + "\nD2BITS.N=1\n\n",
       longComment, "line 2 is longer than 254 characters"},
      {"a setting given twice", "[Timings]\nXmaxAccel=1\nXmaxAccel=2\nD2BITS.N=1\n\n",
       "XmaxAccel=2", "gives [Timings] XmaxAccel a second time"},
  };
  for (const Row& row : rows) {
    putFile("glove.ini", row.text);
    calibrate::Update u;
    {
      initest::CapturedOutput output;
      u = updateIni("glove.ini", kRatio, false);
    }
    const std::string after = fileBytes("glove.ini");
    EXPECT_NE(after.find("\n" + row.line + "\n"), std::string::npos) << row.what << ":\n" << after;
    if (u.outcome == Outcome::kRefused) {
      EXPECT_EQ(after, row.text) << row.what;
      EXPECT_NE(u.problem.find(row.reason), std::string::npos) << row.what << ": " << u.problem;
    } else {
      EXPECT_EQ(u.outcome, Outcome::kWritten) << row.what;
      EXPECT_NE(after.find("D2BITS.N=18059"), std::string::npos) << row.what;
    }
    // A dry run says the same before anything is written.
    putFile("glove.ini", row.text);
    const calibrate::Update dry = updateIni("glove.ini", kRatio, true);
    EXPECT_EQ(dry.outcome == Outcome::kRefused, u.outcome == Outcome::kRefused) << row.what;
  }
}

}  // namespace
