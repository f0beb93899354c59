// Lookups: found values, defaults that add sections and keys at their sorted places,
// the start-index bookkeeping of the owners, and the integer form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::countOf;
using initest::dataFile;
using initest::dumped;
using initest::keyAt;
using initest::readText;
using initest::sectionAt;
using initest::snapshot;
using initest::startOf;

TEST(LookupWorkedExample, GivesTheListedResultsAndChanges) {
  const std::string path = std::string(GLOVE_TEST_DATA_DIR) + "/worked_example.ini";
  CapturedOutput output;
  InitFile file(path.c_str());

  // 1. A missing section: created between Parallel Port and Timings.
  EXPECT_STREQ(file.find("Smoothing", "smoothingEnabled", "True"), "True");
  // getLastIndex() gives the number of entries, so three sections stand at indexes 0 to 2. They
  // are sorted by name, while their key ranges stay where reading put them: Timings holds keys 0
  // and 1, Parallel Port key 2, and the new Smoothing gets key 3 at the end.
  ASSERT_EQ(Section::pointers.getLastIndex(), 3);
  EXPECT_STREQ(sectionAt(0)->nameOf(), "Parallel Port");
  EXPECT_EQ(startOf(*sectionAt(0)), 2);
  EXPECT_STREQ(sectionAt(1)->nameOf(), "Smoothing");
  EXPECT_EQ(startOf(*sectionAt(1)), 3);
  EXPECT_EQ(countOf(*sectionAt(1)), 1);
  EXPECT_STREQ(sectionAt(2)->nameOf(), "Timings");
  EXPECT_EQ(startOf(*sectionAt(2)), 0);
  EXPECT_EQ(countOf(file), 3);
  ASSERT_EQ(Key::pointers.getLastIndex(), 4);
  EXPECT_STREQ(keyAt(3)->nameOf(), "smoothingEnabled");
  EXPECT_STREQ(keyAt(3)->valueOf(), "True");
  EXPECT_EQ(file.modified, 1);

  // 2. An existing key: the stored text itself, whatever the default.
  const std::string before = snapshot();
  // Two char pointers are compared by address here, so an equal copy of the text would fail.
  EXPECT_EQ(file.find("Parallel Port", "HexAlternatePort", "0x3BC"), keyAt(2)->valueOf());
  EXPECT_STREQ(keyAt(2)->valueOf(), "0x278");
  EXPECT_EQ(snapshot(), before);

  // 3. A missing key by number: entered after D2BYTES; the owners above move up.
  EXPECT_EQ(file.find("Timings", "MillisecsPerSample", 100), 100);
  // The new key goes in at index 2, the end of the Timings range. The starts of Parallel Port and
  // Smoothing rise from 2 and 3 to 3 and 4; Timings keeps start 0 and its count grows from 2 to 3.
  ASSERT_EQ(Key::pointers.getLastIndex(), 5);
  EXPECT_STREQ(keyAt(2)->nameOf(), "MillisecsPerSample");
  EXPECT_STREQ(keyAt(2)->valueOf(), "100");
  EXPECT_EQ(startOf(*sectionAt(0)), 3);
  EXPECT_EQ(startOf(*sectionAt(1)), 4);
  EXPECT_EQ(startOf(*sectionAt(2)), 0);
  EXPECT_EQ(countOf(*sectionAt(2)), 3);

  // 4. No default: nothing found, nothing changed.
  const std::string after = snapshot();
  EXPECT_EQ(file.find("Timings", "D2BITS.N", nullptr), nullptr);
  EXPECT_EQ(snapshot(), after);

  EXPECT_EQ(dumped(file), initest::workedExampleWritten());
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
}

struct Lookup {
  const char* section;
  const char* key;
  const char* defaultText;  // nullptr: no default
  const char* expected;     // nullptr: no value
};

// The lookups run in order on one file, so a later one can check what an earlier one added. The
// dump and the modified flag are compared once, after the last lookup; the flag is 1 however many
// entries were added.
struct LookupCase {
  const char* what;
  const char* input;
  std::vector<Lookup> lookups;
  const char* dump;
  std::int16_t modified;
};

TEST(Lookup, TextLookupsFindAndAdd) {
  // The cases with empty sections matter because such a section can have the same start as its
  // neighbour. For [A], [B], b=1 both start at 0; when a is added to A at index 0, B must move to
  // 1, or its range would cover a instead of b. With equal names, a later entry is stored before
  // the earlier ones: k=1, k=2, k=3 is written as 3, 2, 1, and the search meets the middle one.
  const LookupCase cases[] = {
      {"existing key, different default",
       "[S]\nk=stored\n",
       {{"S", "k", "default", "stored"}},
       "[S]\nk=stored\n\n",
       0},
      {"missing key, no default", "[S]\nk=v\n", {{"S", "j", nullptr, nullptr}}, "[S]\nk=v\n\n", 0},
      {"missing section, no default",
       "[S]\nk=v\n",
       {{"T", "k", nullptr, nullptr}},
       "[S]\nk=v\n\n",
       0},
      {"missing section with default",
       "[S]\nk=v\n",
       {{"T", "k", "w", "w"}},
       "[S]\nk=v\n\n[T]\nk=w\n\n",
       1},
      {"missing key with default", "[S]\nk=v\n", {{"S", "a", "1", "1"}}, "[S]\na=1\nk=v\n\n", 1},
      {"keys added at their sorted places",
       "[S]\nm=1\n",
       {{"S", "z", "26", "26"}, {"S", "a", "1", "1"}, {"S", "n", "14", "14"}},
       "[S]\na=1\nm=1\nn=14\nz=26\n\n",
       1},
      {"sections added at their sorted places",
       "[b]\nk=2\n",
       {{"c", "k", "3", "3"}, {"a", "k", "1", "1"}, {"b", "k", "9", "2"}},
       "[a]\nk=1\n\n[b]\nk=2\n\n[c]\nk=3\n\n",
       1},
      {"section names are case-sensitive",
       "[Timings]\nD2BITS=15\n",
       {{"timings", "D2BITS", "9", "9"}, {"Timings", "D2BITS", nullptr, "15"}},
       "[Timings]\nD2BITS=15\n\n[timings]\nD2BITS=9\n\n",
       1},
      {"key names are case-sensitive",
       "[Timings]\nD2BITS=15\n",
       {{"Timings", "d2bits", "9", "9"}},
       "[Timings]\nD2BITS=15\nd2bits=9\n\n",
       1},
      {"a blank before = is part of the name",
       "[Timings]\nD2BITS = 15\n",
       {{"Timings", "D2BITS", nullptr, nullptr}, {"Timings", "D2BITS", "15", "15"}},
       "[Timings]\nD2BITS=15\nD2BITS = 15\n\n",
       1},
      {"blanks inside the brackets are part of the name",
       "[ Timings ]\nk=1\n",
       {{"Timings", "k", nullptr, nullptr}, {" Timings ", "k", nullptr, "1"}},
       "[ Timings ]\nk=1\n\n",
       0},
      {"a key for an empty section that shares the next one's start",
       "[A]\n[B]\nb=1\n",
       {{"A", "a", "x", "x"}, {"B", "b", nullptr, "1"}, {"A", "a", nullptr, "x"}},
       "[A]\na=x\n\n[B]\nb=1\n\n",
       1},
      {"a key for an empty section that a filled one shares its start with",
       "[B]\n[A]\na=1\n",
       {{"B", "k", "v", "v"}, {"A", "a", nullptr, "1"}, {"B", "k", nullptr, "v"}},
       "[A]\na=1\n\n[B]\nk=v\n\n",
       1},
      {"an empty section keeps its start when the next one grows at the front",
       "[A]\n[B]\nb=2\nc=3\n",
       {{"B", "a", "1", "1"}, {"A", "x", "9", "9"}, {"B", "c", nullptr, "3"}},
       "[A]\nx=9\n\n[B]\na=1\nb=2\nc=3\n\n",
       1},
      {"two empty sections sharing a start",
       "[A]\n[B]\n[C]\nc=1\n",
       {{"B", "b", "2", "2"}, {"A", "a", "1", "1"}, {"C", "c", nullptr, "1"}},
       "[A]\na=1\n\n[B]\nb=2\n\n[C]\nc=1\n\n",
       1},
      {"equal key names: the one the search meets",
       "[S]\nk=1\nk=2\nk=3\n",
       {{"S", "k", nullptr, "2"}},
       "[S]\nk=3\nk=2\nk=1\n\n",
       0},
      {"equal section names: the one the search meets",
       "[T]\na=1\n[T]\nb=2\n",
       {{"T", "b", nullptr, "2"}, {"T", "a", nullptr, nullptr}},
       "[T]\nb=2\n\n[T]\na=1\n\n",
       0},
      {"an empty name is a name",
       "[]\n=v\n",
       {{"", "", nullptr, "v"}, {"", "k", "w", "w"}},
       "[]\n=v\nk=w\n\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput output;
    // The file is declared after the capture and so destroyed before it, which leaves the
    // registries empty for the next case.
    auto file = readText(c.input);
    for (const auto& l : c.lookups) {
      SCOPED_TRACE(std::string(l.section) + " / " + l.key);
      const char* value = file->find(l.section, l.key, l.defaultText);
      if (l.expected == nullptr) {
        EXPECT_EQ(value, nullptr);
      } else {
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, l.expected);
      }
    }
    EXPECT_EQ(dumped(*file), c.dump);
    EXPECT_EQ(file->modified, c.modified);
    EXPECT_EQ(output.err(), "");
  }
}

TEST(Lookup, ALookupWithoutDefaultNeverChangesTheStore) {
  auto file = readText("[A]\na=1\n[B]\n");
  const std::string before = snapshot();
  // The three misses differ: a missing key in a filled section, a key in an empty section, and a
  // missing section.
  EXPECT_EQ(file->find("A", "b", nullptr), nullptr);
  EXPECT_EQ(file->find("B", "b", nullptr), nullptr);
  EXPECT_EQ(file->find("C", "c", nullptr), nullptr);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(file->modified, 0);
}

TEST(Lookup, FoundValuesAreTheModelsOwnText) {
  auto file = readText("[S]\nk=v\n");
  char* value = file->find("S", "k", "other");
  EXPECT_EQ(value, keyAt(0)->valueOf());
  // Adding z must not move the text of k: a caller may hold the earlier pointer across further
  // lookups while the file is alive.
  char* added = file->find("S", "z", "new");
  EXPECT_EQ(file->find("S", "z", nullptr), added);
  EXPECT_EQ(file->find("S", "k", nullptr), value);  // unmoved by the addition
}

struct IntCase {
  const char* stored;
  std::int16_t expected;
};

// Leading blanks and one sign are accepted, then digits up to the first other character; without
// digits the result is 0. The number is cut to its low 16 bits: 65541 is 65536 + 5 and gives 5,
// 32768 gives -32768, and 99999999999 ends in the bits E7FF, which is -6145.
TEST(Lookup, IntegerConversion) {
  const IntCase cases[] = {
      {"abc", 0},       {" -5", -5},       {"12abc", 12},
      {"+7", 7},        {"65541", 5},      {"32768", -32768},
      {"32767", 32767}, {"-32769", 32767}, {"65535", -1},
      {"0x3BC", 0},     {"", 0},           {"-", 0},
      {"+-5", 0},       {"- 5", 0},        {"\t7", 7},
      {"100", 100},     {"-0", 0},         {"99999999999", -6145},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
    auto file = readText(std::string("[S]\nk=") + c.stored + "\n");
    // The default 42 is not among the expected results, so text such as "abc" must give 0 and not
    // fall back to the default.
    EXPECT_EQ(file->find("S", "k", 42), c.expected);
    EXPECT_EQ(file->modified, 0);
  }
}

// The stored text and the returned number can differ: 70000 is kept in full as text, but the
// answer is 70000 - 65536 = 4464.
struct IntDefaultCase {
  int defaultInt;
  const char* storedText;
  std::int16_t expected;
};

TEST(Lookup, IntegerDefaultsAreStoredAsDecimalText) {
  const IntDefaultCase cases[] = {
      {100, "100", 100},          {-1, "-1", -1},         {0, "0", 0},
      {-32768, "-32768", -32768}, {70000, "70000", 4464},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultInt);
    auto file = readText("");
    EXPECT_EQ(file->find("Timings", "D2SLOW", c.defaultInt), c.expected);
    // A nullptr default selects the text form of find, which shows the characters stored by the
    // integer form above.
    EXPECT_STREQ(file->find("Timings", "D2SLOW", nullptr), c.storedText);
    EXPECT_EQ(file->modified, 1);
  }
}

TEST(Lookup, ASectionAddedByLookupStartsAtTheEndOfTheKeys) {
  auto file = readText("[A]\na=1\nb=2\n[C]\nc=3\n");
  file->find("B", "x", "1");
  ASSERT_EQ(Section::pointers.getLastIndex(), 3);
  EXPECT_STREQ(sectionAt(1)->nameOf(), "B");
  // Keys a and b of A lie at 0 and 1 and c of C at 2, so B's first key gets index 3 although B
  // sorts before C.
  EXPECT_EQ(startOf(*sectionAt(1)), 3);
  EXPECT_EQ(countOf(*sectionAt(1)), 1);
  // Adding to A moves C and B, whose ranges lie above A's.
  file->find("A", "aa", "1");
  EXPECT_EQ(startOf(*sectionAt(0)), 0);
  EXPECT_EQ(countOf(*sectionAt(0)), 3);
  // The key aa went in at index 1, between a and b, which raised B from 3 to 4 and C from 2 to 3.
  // Section order and key order still differ, and the dump follows the sections.
  EXPECT_EQ(startOf(*sectionAt(1)), 4);
  EXPECT_EQ(startOf(*sectionAt(2)), 3);
  EXPECT_EQ(dumped(*file), "[A]\na=1\naa=1\nb=2\n\n[B]\nx=1\n\n[C]\nc=3\n\n");
}

}  // namespace
