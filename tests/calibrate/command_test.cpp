// glove-calibrate as a command: its arguments, its report, its progress line and
// its refusals, on a loop of known speed; and the built executable once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "calibrate/calibrate_support.h"
#include "ini/store_support.h"
#include "support/child_process.h"
#include "tools/calibrate/calibrate.h"

namespace {

using calibrate::MeasureSettings;
using calibrate_test::exampleIni;
using calibrate_test::FakeLoop;
using calibrate_test::loopOf;
using initest::fileBytes;
using initest::putFile;

// Six timed runs sharing 0.06 s, so 10 ms each. That time passes on the fake's own clock, so the
// tests on FakeLoop do not wait for it.
const MeasureSettings kQuick{6, 0.06};

// Takes the words by value because argv needs writable char pointers; they point into this copy,
// which lives until the call has returned.
std::variant<calibrate::Options, int> parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return calibrate::parseArguments(argv);
}

TEST(Arguments, AreReadOrRefusedWithTheReason) {
  struct Row {
    std::vector<std::string> words;
    int status;           // -1: the options are read
    double unitUs;        // when read
    bool dryRun;          // when read
    const char* message;  // part of what is said on standard error (refusals)
  };
  // The units that are accepted, 2.5 and 0.5, are exact in binary, so they can be compared with
  // plain equality. The row with an escape character expects it back as the visible text \x1B, so
  // a bad argument cannot drive the terminal through the error message.
  const Row rows[] = {
      {{}, -1, 1.0, false, ""},
      {{"--dry-run"}, -1, 1.0, true, ""},
      {{"--unit-us", "2.5"}, -1, 2.5, false, ""},
      {{"--unit-us=0.5", "--dry-run"}, -1, 0.5, true, ""},
      {{"--help"}, 0, 0, false, ""},
      {{"--version"}, 0, 0, false, ""},
      {{"--unit-us"}, 2, 0, false, "--unit-us needs a number"},
      {{"--unit-us", "0"}, 2, 0, false, "above 0"},
      {{"--unit-us", "-1"}, 2, 0, false, "not '-1'"},
      {{"--unit-us", "2us"}, 2, 0, false, "not '2us'"},
      {{"--unit-us", "inf"}, 2, 0, false, "not 'inf'"},
      {{"--unit-us", "1e999"}, 2, 0, false, "not '1e999'"},
      {{"--unit-us=\x1b[2J"}, 2, 0, false, "not '\\x1B[2J'"},
      {{"--fast"}, 2, 0, false, "unknown option '--fast'"},
      {{"glove.ini"}, 2, 0, false, "takes no file names"},
  };
  for (const Row& row : rows) {
    const std::string what = row.words.empty() ? "(none)" : row.words.front();
    // A new capture for each row, so a message from one refusal cannot satisfy the check of the
    // next.
    initest::CapturedOutput output;
    const auto parsed = parse(row.words);
    if (row.status < 0) {
      // get_if gives null when the variant holds the other alternative, and the assertion then
      // ends the test before the pointer is used.
      const auto* options = std::get_if<calibrate::Options>(&parsed);
      ASSERT_NE(options, nullptr) << what;
      EXPECT_EQ(options->unitUs, row.unitUs) << what;
      EXPECT_EQ(options->dryRun, row.dryRun) << what;
      continue;
    }
    const int* status = std::get_if<int>(&parsed);
    ASSERT_NE(status, nullptr) << what;
    EXPECT_EQ(*status, row.status) << what;
    // An empty message is found in any text, so the --help and --version rows check the status
    // alone.
    EXPECT_NE(output.err().find(row.message), std::string::npos) << what << ": " << output.err();
  }
}

class CommandTest : public initest::ScratchDirTest {
 protected:
  // Runs the command in-process against glove.ini in the working directory, on a loop that repeats
  // the given rates. Each call replaces fake_, out_ and err_, so said and warned look at the
  // latest run only.
  int runAt(std::vector<double> rates, const calibrate::Options& options, bool terminal = false) {
    std::ostringstream out;
    std::ostringstream err;
    fake_ = FakeLoop::at(std::move(rates));
    const int status = calibrate::run(options, loopOf(fake_), kQuick, "glove.ini",
                                      calibrate::Console{out, err, terminal});
    out_ = out.str();
    err_ = err.str();
    return status;
  }
  bool said(const std::string& text) const { return out_.find(text) != std::string::npos; }
  bool warned(const std::string& text) const { return err_.find(text) != std::string::npos; }

  std::shared_ptr<FakeLoop> fake_;
  std::string out_;
  std::string err_;
};

// The report: the speed, the ratio, the six values and the waits in µs, for a
// unit of 1 µs and of other lengths.
TEST_F(CommandTest, ReportsTheRatioAndTheWaitsInMicroseconds) {
  struct Row {
    double rate;
    double unitUs;
    const char* ratio;
    const char* bits;  // the D2BITS line (15 units)
    const char* slow;  // the D2SLOW line (1000 units)
  };
  // The waits follow from the ratio, rounded up to whole passes. At 0.75 passes per µs the ratio
  // is 3/4, so 15 units need 11.25 passes; 12 are run, and 12 / 0.75 gives the 16.0 µs expected
  // instead of 15.0.
  const Row rows[] = {
      {100, 1, "N/D = 100/1", "D2BITS     15 units =      15.0 µs (1500 loop passes)",
       "D2SLOW   1000 units =    1000.0 µs (100000 loop passes)"},
      {100, 2.5, "N/D = 250/1", "D2BITS     15 units =      37.5 µs (3750 loop passes)",
       "D2SLOW   1000 units =    2500.0 µs (250000 loop passes)"},
      // 12579/5 is a hair short of the rate: no "-0.0000 %".
      {2515.8001, 1, "N/D = 12579/5 (+0.0000 %)",
       "D2BITS     15 units =      15.0 µs (37737 loop passes)",
       "D2SLOW   1000 units =    1000.0 µs (2515800 loop passes)"},
      {100.2, 1, "N/D = 501/5 (+0.0000 %)", "D2BITS     15 units =      15.0 µs (1503 loop passes)",
       "D2SLOW   1000 units =    1000.0 µs (100200 loop passes)"},
      {0.75, 1, "N/D = 3/4", "D2BITS     15 units =      16.0 µs (12 loop passes)",
       "D2SLOW   1000 units =    1000.0 µs (750 loop passes)"},
  };
  for (const Row& row : rows) {
    // Put back for every row, because the run before has written its calibration into it. It holds
    // D2BITS but not D2SLOW, so the report must mention a default count for the second and not for
    // the first.
    putFile("glove.ini", "[Timings]\nD2BITS=15\n\n");
    ASSERT_EQ(runAt({row.rate}, calibrate::Options{row.unitUs, false}), 0) << err_;
    EXPECT_TRUE(said(row.ratio)) << out_;
    EXPECT_TRUE(said(row.bits)) << out_;
    EXPECT_TRUE(said(row.slow)) << out_;
    EXPECT_TRUE(said("the default count: glove.ini has no D2SLOW")) << out_;
    EXPECT_FALSE(said("glove.ini has no D2BITS")) << out_;
    EXPECT_TRUE(said("wrote the calibration")) << out_;
    EXPECT_TRUE(said("D2BYTES.N=")) << out_;
  }
  // The last row's ratio is 3/4, hence a D of 4, and the file put in place had no D2BITS.D, hence
  // "new".
  EXPECT_TRUE(said("D2BITS.D=4 (new)")) << out_ << ": the last row's";
}

TEST_F(CommandTest, SaysWhatChangedAndWhatADryRunWouldWrite) {
  putFile("glove.ini", "[Timings]\nD2BITS.D=1\nD2BITS.N=1\n\n");
  // At 100 passes per µs and a unit of 1 µs the ratio is 100/1, so N changes from 1 to 100 while D
  // stays 1.
  ASSERT_EQ(runAt({100}, calibrate::Options{1, true}), 0) << err_;
  EXPECT_TRUE(said("not changed (--dry-run)")) << out_;
  EXPECT_TRUE(said("D2BITS.N=100 (was 1)")) << out_;
  // The newline is part of the search: it proves that no "(was" follows the value.
  EXPECT_TRUE(said("D2BITS.D=1\n")) << out_ << ": an unchanged value says nothing more";
  EXPECT_EQ(fileBytes("glove.ini"), "[Timings]\nD2BITS.D=1\nD2BITS.N=1\n\n");

  // The first of these runs writes the values; the second finds them in place, and its output is
  // the one checked.
  ASSERT_EQ(runAt({100}, calibrate::Options{}), 0) << err_;
  ASSERT_EQ(runAt({100}, calibrate::Options{}), 0) << err_;
  EXPECT_TRUE(said("already holds this calibration")) << out_;
}

// A unit too long or too short for N/D on this loop is refused, named as it was
// given (a unit of 1e-9 µs is no "0.000 µs"), with the range that would do.
TEST_F(CommandTest, AUnitTheRatioCannotGiveIsRefused) {
  // At 100 passes per µs, 1000 µs need 100000 passes, while N ends at 32767. That bound divided by
  // 100 is 327.67, which the message shows as 328. The other row needs 1e-07 passes, far below the
  // smallest ratio, 1/32767.
  const struct {
    double unitUs;
    const char* said;
    const char* warned;
  } rows[] = {
      // 100000 passes per unit: more than N can be.
      {1000, "one delay unit = 1000.000 µs = 100000.0000 passes",
       "a unit of 1000.000 µs cannot be given"},
      {1e-9, "one delay unit = 1e-09 µs = 1e-07 passes", "a unit of 1e-09 µs cannot be given"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.unitUs);
    putFile("glove.ini", exampleIni());
    EXPECT_EQ(runAt({100}, calibrate::Options{row.unitUs, false}), 1);
    EXPECT_TRUE(said(row.said)) << out_;
    EXPECT_TRUE(warned(row.warned)) << err_;
    EXPECT_TRUE(warned("give a --unit-us between 3.05e-05 and 328")) << err_;
    EXPECT_TRUE(warned("nothing was written")) << err_;
    // Byte for byte the example again, so the refusal came before any write.
    EXPECT_EQ(fileBytes("glove.ini"), exampleIni());
  }
}

TEST_F(CommandTest, ARefusedFileGivesStatusOneAndTheReason) {
  // The section header lacks its closing bracket, which the store answers by leaving the whole
  // file as it is.
  putFile("glove.ini", "[Timings\nD2BITS.N=1\n");
  {
    // The capture ends with this block, before the checks; the command's own message goes to err_
    // through the Console and is not affected.
    initest::CapturedOutput store;  // the store's own message
    EXPECT_EQ(runAt({100}, calibrate::Options{}), 1);
  }
  EXPECT_TRUE(
      warned("glove-calibrate: glove.ini: nothing was written: the settings store keeps "
             "this file as it is, because line 1 holds a section header"))
      << err_;
  EXPECT_FALSE(said("wait lengths")) << out_;
  // The fake records each run it is asked for, so an empty list shows that not even a sizing run
  // took place.
  EXPECT_TRUE(fake_->runs.empty()) << "refused before the measuring";
  EXPECT_EQ(fileBytes("glove.ini"), "[Timings\nD2BITS.N=1\n");
}

TEST_F(CommandTest, WarnsWhenTheRunsSpreadWidely) {
  // Six timed runs over a cycle of three rates contain each rate twice, wherever in the cycle the
  // sizing runs stopped: four runs at 100 and two at 150. The second call alternates 100 and 101,
  // about 1 % apart, which must stay below the warning.
  ASSERT_EQ(runAt({100, 100, 150}, calibrate::Options{1, true}), 0) << err_;
  EXPECT_TRUE(warned("the runs spread by")) << err_;
  ASSERT_EQ(runAt({100, 101}, calibrate::Options{1, true}), 0) << err_;
  EXPECT_FALSE(warned("spread")) << err_;
}

TEST_F(CommandTest, TheProgressIsOneRedrawnLineOnATerminalElsePlainLines) {
  ASSERT_EQ(runAt({100}, calibrate::Options{1, true}, true), 0);
  // One carriage return per timed run redraws the line, and a single newline ends it. The rate is
  // constant, so no spread warning adds a line of its own to the count.
  EXPECT_EQ(std::count(err_.begin(), err_.end(), '\r'), kQuick.runs) << err_;
  EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
  EXPECT_NE(err_.find("run 6 of 6, 100.00 passes/µs"), std::string::npos) << err_;

  ASSERT_EQ(runAt({100}, calibrate::Options{1, true}, false), 0);
  // Without a terminal, neither carriage returns nor escape sequences may appear, so a log file
  // stays readable.
  EXPECT_EQ(err_.find('\r'), std::string::npos) << err_;
  EXPECT_EQ(err_.find('\x1b'), std::string::npos) << err_;
  EXPECT_NE(err_.find("measuring the delay loop: run 6 of 6, 100.00 passes/µs\n"),
            std::string::npos)
      << err_;
}

// The built executable on a copy of the example: a few seconds of real measuring.
TEST_F(CommandTest, TheExecutableCalibratesTheExampleInTheWorkingDirectory) {
  const std::string before = exampleIni();
  ASSERT_FALSE(before.empty());
  putFile("glove.ini", before);
  support::Child child;
  child.program = std::string(GLOVE_BINARY_DIR) + "/tools/calibrate/glove-calibrate";
  child.in = support::kInherit;
  child.err = support::kNull;
  // Far more than the few seconds needed, so that a loaded host does not fail the test.
  child.timeout = std::chrono::minutes(5);
  const support::Finished run = support::runToEnd(child);
  const std::string& out = run.out;
  ASSERT_TRUE(run.started);
  // First that the child ended with an exit status at all, then that the status is 0.
  ASSERT_TRUE(run.exitStatus()) << out;
  EXPECT_EQ(run.exitStatus(), 0) << out;
  EXPECT_NE(out.find("glove.ini: wrote the calibration into [Timings]"), std::string::npos) << out;
  EXPECT_NE(out.find(" units = "), std::string::npos) << out;

  // What it wrote is what it said, and nothing else of the file changed.
  const std::string after = fileBytes("glove.ini");
  std::istringstream was(before);
  std::istringstream now(after);
  std::string a;
  std::string b;
  int changed = 0;
  // Both files are read in step. When the old one ends first, the && stops before reading from the
  // new one, so an added last line is still there for the check after the loop.
  while (std::getline(was, a) && std::getline(now, b)) {
    if (a == b) continue;
    ++changed;
    const std::string key = b.substr(0, b.find('='));
    // A line inserted further up would shift the rest out of step and bring lines with other keys
    // here, where they fail.
    EXPECT_TRUE(key.ends_with(".N") || key.ends_with(".D")) << b;
    // The report shows a changed value as two spaces, the new line of the file and its old value,
    // as in "  D2BITS.N=100 (was 1)".
    EXPECT_NE(out.find("  " + b + " (was "), std::string::npos) << b << " is not in:\n" << out;
  }
  EXPECT_FALSE(std::getline(now, b)) << "no line was added";
  // Three waits with an N and a D each make six values at most; three is the count when just one
  // term of each pair differs from the example.
  EXPECT_GE(changed, 3);
  EXPECT_LE(changed, 6);
}

}  // namespace
