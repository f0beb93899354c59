// Destruction: a destroyed file leaves the registries as if it had never been read,
// so many files read, used and destroyed in one process behave like one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/ini/store_support.h"

namespace {

using initest::CapturedOutput;
using initest::countOf;
using initest::dataFile;
using initest::dumped;
using initest::kMissing;
using initest::readText;
using initest::snapshot;
using initest::startOf;

// The lookups of the worked example, with their results checked.
void workedExampleLookups(InitFile& file) {
  // With the worked example's data this lookup and the one for MillisecsPerSample add entries,
  // HexAlternatePort is found in the file, and the null default adds nothing. A destruction that
  // follows therefore has both read and added entries to remove.
  EXPECT_STREQ(file.find("Smoothing", "smoothingEnabled", "True"), "True");
  EXPECT_STREQ(file.find("Parallel Port", "HexAlternatePort", "0x3BC"), "0x278");
  EXPECT_EQ(file.find("Timings", "MillisecsPerSample", 100), 100);
  EXPECT_EQ(file.find("Timings", "D2BITS.N", nullptr), nullptr);
}

// Holds only while no InitFile is alive, since the files share these registries. Capacity is
// checked beside the count, so an array that is empty but still has room from earlier growth fails
// too.
void expectEmptyStore() {
  EXPECT_EQ(Key::pointers.getLastIndex(), 0);
  EXPECT_EQ(Section::pointers.getLastIndex(), 0);
  EXPECT_EQ(InitFile::pointers.getLastIndex(), 0);
  EXPECT_EQ(Key::pointers.capacity(), 100);
  EXPECT_EQ(Section::pointers.capacity(), 10);
  EXPECT_EQ(InitFile::pointers.capacity(), 3);
}

TEST(Destruction, ADestroyedFileLeavesTheStoreEmpty) {
  auto file = readText(dataFile("worked_example.ini"));
  workedExampleLookups(*file);
  file.reset();
  expectEmptyStore();
}

TEST(Destruction, ManyFilesInTurnGiveTheResultsOfOne) {
  const std::string expected = initest::workedExampleWritten();
  std::string firstSnapshot;
  // The file of a round is destroyed at the end of the loop body. A key or section it left behind
  // would pile up in the registries and show as a difference from the first round's snapshot.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto file = readText(dataFile("worked_example.ini"));
    workedExampleLookups(*file);
    EXPECT_EQ(dumped(*file), expected);
    if (round == 0) firstSnapshot = snapshot();
    EXPECT_EQ(snapshot(), firstSnapshot);
  }
  expectEmptyStore();
}

// Text A lists its sections in name order. Text B does not, and its section Port is empty, so
// reading it has to sort sections and handle a range without keys.
const char* const kTextA = "; a\n[Alpha]\nx=1\ny=2\n[Zulu]\nz=3\n";
const char* const kTextB = "[Timings]\nD2BITS=15\n; c\nD2BYTES=40\n[Port]\n[Smoothing]\ns=1\n";
const char* const kTextC = "[C]\nc=1\n";

// The additions land in front (w before x), between two keys (xx between x and y) and at the end
// (zz after z); Mike becomes a new section between Alpha and Zulu.
void lookupsA(InitFile& a) {
  a.find("Alpha", "w", "0");
  a.find("Mike", "m", "13");
  a.find("Zulu", "zz", "4");
  a.find("Alpha", "xx", "5");
}

void lookupsB(InitFile& b) {
  b.find("Port", "HexAlternatePort", "0x3BC");
  b.find("Timings", "MillisecsPerSample", 100);
  b.find("Extra", "e", "1");
  b.find("Smoothing", "r", "2");
}

struct Alone {
  std::string snapshot;
  std::string dump;
};

// Call it with an empty store, because snapshot() is given no file and takes in whatever the
// registries hold. Both strings are built before the local file is destroyed on return.
template <typename Lookups>
Alone alone(const char* text, const char* name, Lookups lookups) {
  auto file = readText(text, name);
  lookups(*file);
  return {snapshot(), dumped(*file)};
}

TEST(Destruction, DestroyingAFileLeavesTheOthersAsIfItWasNeverRead) {
  const Alone a = alone(kTextA, "a.ini", lookupsA);
  const Alone b = alone(kTextB, "b.ini", lookupsB);
  expectEmptyStore();

  // Read both, interleave their lookups, so each one's additions move the other's ranges.
  auto fileA = readText(kTextA, "a.ini");
  auto fileB = readText(kTextB, "b.ini");
  // Taken file by file, these lookups keep the order of lookupsA and lookupsB, so the results can
  // be compared with those recorded alone.
  fileB->find("Port", "HexAlternatePort", "0x3BC");
  fileA->find("Alpha", "w", "0");
  fileA->find("Mike", "m", "13");
  fileB->find("Timings", "MillisecsPerSample", 100);
  fileB->find("Extra", "e", "1");
  fileA->find("Zulu", "zz", "4");
  fileB->find("Smoothing", "r", "2");
  fileA->find("Alpha", "xx", "5");
  EXPECT_EQ(dumped(*fileA), a.dump);
  EXPECT_EQ(dumped(*fileB), b.dump);

  fileA.reset();
  // This compares the store as a whole, so remains of A fail here even if B's written text is
  // right.
  EXPECT_EQ(snapshot(), b.snapshot);
  EXPECT_EQ(dumped(*fileB), b.dump);
  // Lookups after the destruction still find and add in the right places.
  EXPECT_STREQ(fileB->find("Timings", "D2BYTES", nullptr), "40");
  fileB->find("Timings", "D2SLOW", 1000);
  EXPECT_EQ(dumped(*fileB),
            "[Extra]\ne=1\n\n[Port]\nHexAlternatePort=0x3BC\n\n[Smoothing]\nr=2\ns=1\n\n"
            "[Timings]\nD2BITS=15\n; c\nD2BYTES=40\nD2SLOW=1000\nMillisecsPerSample=100\n\n");
}

TEST(Destruction, AnyOrderOfDestruction) {
  const Alone c = alone(kTextC, "c.ini", [](InitFile& f) { f.find("C", "d", "2"); });
  auto fileA = readText(kTextA, "a.ini");
  auto fileB = readText(kTextB, "b.ini");
  auto fileC = readText(kTextC, "c.ini");
  lookupsA(*fileA);
  fileC->find("C", "d", "2");
  lookupsB(*fileB);
  const std::string dumpA = dumped(*fileA);

  fileB.reset();  // the middle one first
  EXPECT_EQ(dumped(*fileA), dumpA);
  EXPECT_EQ(dumped(*fileC), c.dump);
  fileA.reset();
  // C was read last and is now the one file left, so it must look as if A and B had never come
  // before it.
  EXPECT_EQ(snapshot(), c.snapshot);
  fileC.reset();
  expectEmptyStore();
}

TEST(Destruction, FilesThatCouldNotBeOpenedKeepTheirRangesApart) {
  CapturedOutput output;
  const std::string dir = GLOVE_TEST_DATA_DIR;
  // A failed open still leaves an object that takes defaults. Both files begin without sections,
  // and the alternating additions check that neither range takes in a section of the other.
  auto fileA = std::make_unique<InitFile>((dir + "/absent_a.ini").c_str());
  auto fileC = std::make_unique<InitFile>((dir + "/absent_c.ini").c_str());
  fileA->find("S", "a", "1");
  fileC->find("T", "c", "2");
  fileA->find("S", "b", "3");
  fileC->find("A", "c", "4");
  EXPECT_EQ(dumped(*fileA), "[S]\na=1\nb=3\n\n");
  EXPECT_EQ(dumped(*fileC), "[A]\nc=4\n\n[T]\nc=2\n\n");
  fileA.reset();
  EXPECT_EQ(dumped(*fileC), "[A]\nc=4\n\n[T]\nc=2\n\n");
  // The two sections left must fill the registry from index 0, with no gap where S was.
  EXPECT_EQ(startOf(*fileC), 0);
  EXPECT_EQ(countOf(*fileC), 2);
  fileC.reset();
  expectEmptyStore();
  EXPECT_EQ(output.err(),
            initest::message("Cannot open ini file.", dir + "/absent_a.ini: " + kMissing) +
                initest::message("Cannot open ini file.", dir + "/absent_c.ini: " + kMissing));
}

}  // namespace
