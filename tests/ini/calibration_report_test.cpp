// The calibration report: its two fixed lines on standard output, and on standard
// error the one setting of glove.ini that keeps the delay timers from working.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/hardware.h"
#include "tests/ini/store_support.h"
#include "tests/support/manual_pc.h"

namespace {

using initest::CapturedOutput;
using initest::readText;

// Every calibration setting present and usable.
const std::string kComplete =
    "[Timings]\n"
    "D2BITS.N=1\nD2BITS.D=1\n"
    "D2BYTES.N=1\nD2BYTES.D=1\n"
    "D2SLOW.N=1\nD2SLOW.D=1\n";

TEST(CalibrationReport, NamesTheFirstSettingThatStopsTheTimers) {
  const struct {
    const char* from;
    const char* to;
    const char* detail;
  } cases[] = {
      {"D2BITS.N=1\n", "", "D2BITS.N is missing: add it"},
      {"D2SLOW.D=1\n", "", "D2SLOW.D is missing: add it"},
      {"D2BYTES.D=1\n", "D2BYTES.D=0\n", "D2BYTES.D=0 is not a whole number from 1 to 2147483647"},
      {"D2BITS.D=1\n", "D2BITS.D=abc\n", "D2BITS.D=abc is not a whole number from 1 to 2147483647"},
      {"D2SLOW.D=1\n", "D2SLOW.D=2147483648\n",
       "D2SLOW.D=2147483648 is not a whole number from 1 to 2147483647"},
      {"D2BITS.D=1\n", "D2BITS.D=\x1b[2J\n",
       "D2BITS.D=\\x1B[2J is not a whole number from 1 to 2147483647"},
      // Both parts of one timer wrong: the first of them is named.
      {"D2BYTES.N=1\nD2BYTES.D=1\n", "D2BYTES.D=0\n", "D2BYTES.N is missing: add it"},
  };
  testpc::ManualPc pc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    std::string text = kComplete;
    text.replace(text.find(c.from), std::string(c.from).size(), c.to);
    auto ini = readText(text);
    CapturedOutput output;
    auto driver = std::make_unique<gloveDriver>(*ini);
    EXPECT_EQ(driver->driverReady(), 0);
    EXPECT_EQ(output.out(),
              "All timing parameters must be specified in GLOVE.INI.\n"
              "Please read DRVNOTES.DOC for more information.\n");
    EXPECT_EQ(output.err(), std::string("glove.ini [Timings]: ") + c.detail + "\n");
    driver.reset();
  }
}

}  // namespace
