// The sixteen [Smoothing] settings: their keys and defaults, the order of the
// lookups, which channel field each one sets, and that they are read whether or
// not a glove was found.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filter_fixture.h"

namespace filtertest {
namespace {

using SettingsTest = FilterTest;

// The member pointer lets one table serve all the tests: channels[s.axis]->*s.field reads
// whichever field a row names, so a new check needs no code per key.
struct Setting {
  const char* key;
  int defaultValue;
  dimensions axis;
  std::int16_t Channel::*field;
};
// In the order the constructor looks them up.
const Setting kLookups[16] = {
    {"XmaxPixelJump", 50, xDim, &Channel::maxPixelJump},
    {"XhystQuanta", 2, xDim, &Channel::hystQuanta},
    {"XextendTime", 3, xDim, &Channel::extendTime},
    {"XmaxAccel", 8, xDim, &Channel::maxAccel},
    {"YmaxPixelJump", 50, yDim, &Channel::maxPixelJump},
    {"YhystQuanta", 2, yDim, &Channel::hystQuanta},
    {"YextendTime", 3, yDim, &Channel::extendTime},
    {"YmaxAccel", 8, yDim, &Channel::maxAccel},
    {"ZmaxPixelJump", 0, zDim, &Channel::maxPixelJump},
    {"ZhystQuanta", 0, zDim, &Channel::hystQuanta},
    {"ZextendTime", 3, zDim, &Channel::extendTime},
    {"ZmaxAccel", 8, zDim, &Channel::maxAccel},
    {"RotMaxPixelJump", 0, rotationDim, &Channel::maxPixelJump},
    {"RotHystQuanta", 0, rotationDim, &Channel::hystQuanta},
    {"RotExtendTime", 3, rotationDim, &Channel::extendTime},
    {"RotMaxAccel", 2, rotationDim, &Channel::maxAccel},
};

// The driver's own settings, complete except for the calibration ratios (which
// have no default): the driver adds nothing and refuses to probe.
const char* const kDriverSettings =
    "[Parallel Port]\nHexAlternatePort=0x3BC\n"
    "[Timings]\nD2BITS=1\nD2BYTES=1\nD2SLOW=1\nMillisecsPerSample=100\n";
// Number of keys in kDriverSettings: one port, three delays and the sample interval. The lookup
// order test subtracts it when it sizes the filler, so it has to change along with that text.
constexpr int kDriverKeys = 5;

// Cuts one section out of the file's dump, from its header through the blank line that closes it,
// or to the end of the text if no blank line follows. A missing section gives an empty string.
std::string sectionOf(InitFile& ini, const std::string& name) {
  std::ostringstream out;
  ini.dump(out);
  const std::string text = out.str();
  const std::size_t start = text.find("[" + name + "]\n");
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
}

// Redirects standard error while it lives.
class CapturedErrors {
 public:
  // rdbuf installs the new buffer and returns the old one, which is kept for the destructor. text_
  // has to be declared before saved_, because the initializer of saved_ already uses it.
  CapturedErrors() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cerr never points at a dead
  // buffer.
  ~CapturedErrors() { std::cerr.rdbuf(saved_); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

// The caller owns the file, so a test can choose when its keys enter the shared registry and when
// they leave it. The stream is gone on return.
std::unique_ptr<InitFile> fileFrom(const char* name, const std::string& text) {
  std::istringstream in(text);
  return std::make_unique<InitFile>(name, in);
}

// Builds a section of n different keys: prefix "p" and n = 2 give p100000=0 and p100001=0. With n
// = 0 only the header remains, which is what the pad needs when there is room for all sixteen
// keys.
std::string numberedKeys(const char* section, const char* prefix, int n) {
  std::string text = "[";
  text.append(section).append("]\n");
  for (int i = 0; i < n; ++i) text.append(prefix).append(std::to_string(100000 + i)).append("=0\n");
  return text;
}

// The expected dump is in alphabetical order, not lookup order, so this test says nothing about
// the sequence of lookups.
TEST_F(SettingsTest, AFileWithoutTheSectionGetsTheSixteenKeysWithTheirDefaults) {
  InitFile& ini = settings(kDriverSettings);
  smooth subject(ini);
  EXPECT_EQ(sectionOf(ini, "Smoothing"),
            "[Smoothing]\n"
            "RotExtendTime=3\nRotHystQuanta=0\nRotMaxAccel=2\nRotMaxPixelJump=0\n"
            "XextendTime=3\nXhystQuanta=2\nXmaxAccel=8\nXmaxPixelJump=50\n"
            "YextendTime=3\nYhystQuanta=2\nYmaxAccel=8\nYmaxPixelJump=50\n"
            "ZextendTime=3\nZhystQuanta=0\nZmaxAccel=8\nZmaxPixelJump=0\n\n");
  // Sixteen keys were added and the value is still 1: it is a flag, not a count.
  EXPECT_EQ(ini.modified, 1);
  for (const Setting& s : kLookups) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(subject.channels[s.axis]->*s.field, s.defaultValue);
  }
}

// The values 11 to 26 are all different and none equals a default, so a key wired to the wrong
// field or axis, or ignored, fails the comparison.
TEST_F(SettingsTest, EachKeySetsItsOwnChannelFieldAndACompleteFileIsNotModified) {
  std::string lines;
  for (int i = 0; i < 16; ++i) {
    lines += std::string(kLookups[i].key) + "=" + std::to_string(11 + i) + "\n";
  }
  InitFile& ini = settings(std::string(kDriverSettings) + "[Smoothing]\n" + lines);
  smooth subject(ini);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(kLookups[i].key);
    EXPECT_EQ(subject.channels[kLookups[i].axis]->*kLookups[i].field, 11 + i);
  }
  EXPECT_EQ(ini.modified, 0);
  for (Channel* channel : subject.channels) EXPECT_EQ(channel->hystCenter, -1000);
}

TEST_F(SettingsTest, KeysAreMatchedCaseSensitively) {
  InitFile& ini = settings(std::string(kDriverSettings) +
                           "[Smoothing]\nxmaxAccel=1\nXMAXACCEL=1\nRotmaxAccel=1\n"
                           "rotMaxAccel=1\nZHystQuanta=5\n");
  smooth subject(ini);
  EXPECT_EQ(subject.channels[xDim]->maxAccel, 8);
  EXPECT_EQ(subject.channels[rotationDim]->maxAccel, 2);
  EXPECT_EQ(subject.channels[zDim]->hystQuanta, 0);
  // The correctly spelled key was added with its default beside the stray one, so both are now in
  // the section.
  EXPECT_STREQ(ini.find("Smoothing", "XmaxAccel", nullptr), "8");
  EXPECT_STREQ(ini.find("Smoothing", "RotMaxAccel", nullptr), "2");
  EXPECT_STREQ(ini.find("Smoothing", "xmaxAccel", nullptr), "1") << "the stray key is kept";
}

// The order shows through a key registry with room for only n more keys: the
// first n lookups add their keys, the later ones are refused (and answered with
// their defaults).
TEST_F(SettingsTest, TheLookupsAreMadeInTheirOrder) {
  // The registry is static and shared by all files. A key left over from elsewhere would throw off
  // the room computed below.
  ASSERT_EQ(Key::pointers.getLastIndex(), 0);
  CapturedErrors errors;
  // Leaves 21 free cells: five for the driver's keys and sixteen to divide between the pad and the
  // lookups. With room 3 the pad takes 13, and 21 - 5 - 13 = 3.
  const auto filler = fileFrom(
      "filler.ini", numberedKeys("Filler", "f", PointerArray::kMaxCells - kDriverKeys - 16));
  ASSERT_EQ(errors.text(), "");
  for (int room = 0; room <= 16; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " keys");
    auto ini = fileFrom("glove.ini", kDriverSettings);
    auto pad = fileFrom("pad.ini", numberedKeys("Pad", "p", 16 - room));
    ASSERT_EQ(PointerArray::kMaxCells - Key::pointers.getLastIndex(), room);
    auto subject = std::make_unique<smooth>(*ini);
    // With room 3, XmaxPixelJump, XhystQuanta and XextendTime are found and the thirteen keys from
    // XmaxAccel on are not, yet all sixteen fields hold their defaults.
    for (int i = 0; i < 16; ++i) {
      SCOPED_TRACE(kLookups[i].key);
      const char* value = ini->find("Smoothing", kLookups[i].key, nullptr);
      if (i < room) {
        // Stops the test on null, because the next line compares the pointer's text with a
        // std::string.
        ASSERT_NE(value, nullptr) << "lookup " << i + 1 << " should have found room";
        EXPECT_EQ(value, std::to_string(kLookups[i].defaultValue));
      } else {
        EXPECT_EQ(value, nullptr) << "lookup " << i + 1 << " came after the registry was full";
      }
      EXPECT_EQ(subject->channels[kLookups[i].axis]->*kLookups[i].field, kLookups[i].defaultValue);
    }
    // The smooth goes before the file it was built from. Dropping pad and ini gives their cells
    // back, so the next round starts with only the filler registered.
    subject.reset();
    pad.reset();
    ini.reset();
  }
}

TEST_F(SettingsTest, TheSettingsAreAddedWhenTheCalibrationIsIncomplete) {
  plugGloveInto(lpt1);
  // One key is given a value other than its default, to show that it survives while the other
  // fifteen are added.
  InitFile& ini = settings("[Smoothing]\nXhystQuanta=4\n");
  smooth subject(ini);
  EXPECT_EQ(subject.driverReady(), 0);
  EXPECT_EQ(output(),
            "All timing parameters must be specified in GLOVE.INI.\n"
            "Please read DRVNOTES.DOC for more information.\n");
  for (const Setting& s : kLookups) {
    SCOPED_TRACE(s.key);
    EXPECT_NE(ini.find("Smoothing", s.key, nullptr), nullptr);
  }
  EXPECT_STREQ(ini.find("Smoothing", "XhystQuanta", nullptr), "4");
  EXPECT_EQ(subject.channels[xDim]->hystQuanta, 4);
}

TEST_F(SettingsTest, TheSettingsAreAddedWhenTheUserGivesUpTheSearch) {
  // No glove on any port; a key ends the search after the first attempt.
  InitFile& ini = settings(drivertest::fastTimings());
  // The key must be waiting before the smooth is built, since the search runs inside the
  // constructor.
  pc.console().press('q');
  smooth subject(ini);
  EXPECT_EQ(subject.driverReady(), 0);
  EXPECT_NE(output().find("before finding a glove attached."), std::string::npos);
  EXPECT_EQ(pc.console().pending(), 0u);
  for (const Setting& s : kLookups) {
    SCOPED_TRACE(s.key);
    const char* value = ini.find("Smoothing", s.key, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, std::to_string(s.defaultValue));
  }
  for (Channel* channel : subject.channels) EXPECT_NE(channel, nullptr);
}

}  // namespace
}  // namespace filtertest
