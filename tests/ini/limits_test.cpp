// 16-bit limits: a file with more keys, sections or comment lines than one array can
// index is read as far as the arrays go, reported once, and never corrupts memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::countOf;
using initest::dumped;
using initest::keyAt;
using initest::linesOf;
using initest::readText;
using initest::sectionAt;

const std::string kFull = initest::message(
    "Error in ini file.",
    "glove.ini: the store holds no more than 32767 sections and 32767 keys; what did not fit is "
    "not used, and its defaults are not saved");

constexpr int kMax = PointerArray::kMaxCells;
constexpr int kOver = kMax + 33;

std::string numbered(const char* format, int i) {
  char text[32];
  std::snprintf(text, sizeof text, format, i);
  return text;
}

TEST(Limits, KeysBeyondTheRegistryAreDroppedAndReportedOnce) {
  std::string text = "[S]\n";
  for (int i = 0; i < kOver; ++i) {
    if (i % 1000 == 999) text += "; comment of " + numbered("k%05d", i) + "\n";
    text += numbered("k%05d", i) + "=" + std::to_string(i) + "\n";
  }
  text += "[T]\nt=1\n";
  CapturedOutput output;
  auto file = readText(text);
  EXPECT_EQ(output.err(), kFull);
  ASSERT_EQ(Key::pointers.getLastIndex(), kMax);
  ASSERT_EQ(Section::pointers.getLastIndex(), 2);
  EXPECT_EQ(countOf(*sectionAt(0)), kMax);
  EXPECT_EQ(countOf(*sectionAt(1)), 0);  // T is entered; its key found no room
  EXPECT_STREQ(keyAt(kMax - 1)->nameOf(), numbered("k%05d", kMax - 1).c_str());

  EXPECT_STREQ(file->find("S", "k00000", nullptr), "0");
  EXPECT_STREQ(file->find("S", numbered("k%05d", kMax - 1).c_str(), nullptr),
               std::to_string(kMax - 1).c_str());
  EXPECT_EQ(file->find("S", numbered("k%05d", kMax).c_str(), nullptr), nullptr);
  EXPECT_EQ(file->find("T", "t", nullptr), nullptr);
  // A default that cannot be stored is still the answer; it is not written back.
  EXPECT_STREQ(file->find("S", "zzz", "dflt"), "dflt");
  EXPECT_EQ(file->find("S", "zzz", nullptr), nullptr);
  EXPECT_EQ(file->find("New", "n", 7), 7);
  EXPECT_EQ(file->modified, 1);  // the section New found room, its key did not
  EXPECT_EQ(output.err(), kFull);

  file.reset();
  EXPECT_EQ(Key::pointers.getLastIndex(), 0);
  EXPECT_EQ(Section::pointers.getLastIndex(), 0);
  EXPECT_FALSE(Key::pointers.isFull());

  // The store works as before once the big file is gone.
  auto small = readText("[S]\nk=v\n");
  EXPECT_STREQ(small->find("S", "j", "w"), "w");
  EXPECT_EQ(dumped(*small), "[S]\nj=w\nk=v\n\n");
}

TEST(Limits, SectionsBeyondTheRegistryAreDroppedWithTheirKeys) {
  std::string text;
  for (int i = 0; i < kOver; ++i) {
    text += "; about " + numbered("s%05d", i) + "\n";
    text += numbered("[s%05d]", i) + "\n";
    if (i >= kMax - 7) text += "k=" + std::to_string(i) + "\n";
  }
  CapturedOutput output;
  auto file = readText(text);
  EXPECT_EQ(output.err(), kFull);
  ASSERT_EQ(Section::pointers.getLastIndex(), kMax);
  EXPECT_EQ(countOf(*file), kMax);
  EXPECT_EQ(Key::pointers.getLastIndex(), 7);  // only the keys of entered sections
  EXPECT_EQ(linesOf(sectionAt(kMax - 1)->getComments()),
            (std::vector<std::string>{"; about " + numbered("s%05d", kMax - 1)}));

  EXPECT_STREQ(file->find(numbered("s%05d", kMax - 1).c_str(), "k", nullptr),
               std::to_string(kMax - 1).c_str());
  EXPECT_EQ(file->find(numbered("s%05d", kMax).c_str(), "k", nullptr), nullptr);
  EXPECT_STREQ(file->find("zzz", "k", "dflt"), "dflt");
  EXPECT_EQ(file->modified, 0);
  EXPECT_STREQ(file->find("s00000", "k", "added"), "added");  // keys still have room
  EXPECT_EQ(file->modified, 1);
  EXPECT_EQ(output.err(), kFull);

  file.reset();
  EXPECT_EQ(Key::pointers.getLastIndex(), 0);
  EXPECT_EQ(Section::pointers.getLastIndex(), 0);
  EXPECT_EQ(InitFile::pointers.getLastIndex(), 0);
}

TEST(Limits, ARunOfCommentLinesBeyondAListKeepsWhatFits) {
  std::string text = "[S]\n";
  for (int i = 0; i < kOver; ++i) text += numbered(";%d", i) + "\n";
  text += "k=v\n";
  CapturedOutput output;
  auto file = readText(text);
  ASSERT_EQ(Key::pointers.getLastIndex(), 1);
  const auto lines = linesOf(keyAt(0)->getComments());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kMax));
  EXPECT_EQ(lines.front(), ";0");
  EXPECT_EQ(lines.back(), numbered(";%d", kMax - 1));
  EXPECT_STREQ(file->find("S", "k", nullptr), "v");
}

}  // namespace
