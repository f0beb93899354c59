// PointerArray and AbsPtr: growth, binary search, sorted insertion, removal, limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/ini.h"

namespace {

// The sign of strcmp is folded to -1, 0 or 1 before the cast, because strcmp may return any int
// and cutting that to 16 bits could lose the sign: 65536 would become 0, a false match. The item
// sought comes first and the stored entry second, so a negative result means the item sorts before
// the entry.
std::int16_t compareText(void* item, void* entry) {
  const int rc = std::strcmp(static_cast<const char*>(item), static_cast<const char*>(entry));
  return static_cast<std::int16_t>(rc < 0 ? -1 : (rc > 0 ? 1 : 0));
}

// The cells take void*, so the const of a literal is cast away here. The cell then points at the
// literal itself, which must never be written through or deleted.
void* text(const char* s) {
  return const_cast<char*>(s);
}

// getLastIndex serves as the count of cells in use, one past the last of them, so an empty array
// gives an empty vector. Each cell must hold a NUL-terminated string, since building a std::string
// from null is undefined.
std::vector<std::string> contents(const PointerArray& a) {
  std::vector<std::string> out;
  for (std::int16_t i = 0; i < a.getLastIndex(); ++i) out.emplace_back(static_cast<char*>(a[i]));
  return out;
}

TEST(AbsPtr, HoldsAPointerOrASixteenBitInteger) {
  AbsPtr empty;
  EXPECT_EQ(empty.get(), nullptr);

  int target = 0;
  AbsPtr p(&target);
  EXPECT_EQ(p.get(), &target);

  AbsPtr i(-5);
  EXPECT_EQ(i.getInt(), -5);
  i.put(70000);  // only the low 16 bits are kept
  EXPECT_EQ(i.getInt(), 70000 - 65536);
  i.put(32767);
  // 32767 is the largest 16-bit value, so the increment wraps to the smallest. The line after it
  // shows that the cell changed too, not just the returned result.
  EXPECT_EQ(++i, -32768);
  EXPECT_EQ(i.getInt(), -32768);
}

TEST(AbsPtr, PutStringStoresAHeapCopy) {
  char source[] = "; comment";
  AbsPtr cell;
  char* copy = cell.putString(source);
  EXPECT_NE(copy, source);
  EXPECT_EQ(cell.get(), copy);
  // Had the cell kept the caller's pointer, this change would show through in copy.
  source[0] = 'x';
  EXPECT_STREQ(copy, "; comment");
  delete[] copy;
}

// One search over cells lo to hi - 1. A hit expects the index; a miss expects -(p + 1), where p is
// the index at which the item belongs. The extra 1 keeps a miss at index 0 (-1) apart from a hit
// at index 0.
struct SearchCase {
  const char* item;
  std::int16_t lo;
  std::int16_t hi;
  std::int16_t expected;
};

TEST(PointerArray, SearchFindsOrReturnsTheComplementOfTheInsertionPoint) {
  PointerArray a(10);
  for (const char* s : {"b", "d", "f"}) a.insertAtEnd(text(s));
  // The cells hold b, d, f, so "c" belongs at 1 and gives -2. A narrowed range hides what lies
  // outside it: "b" searched from cell 1 is a miss with insertion point 1. An empty range answers
  // with its own lo, even 5, which is beyond the cells in use.
  const SearchCase cases[] = {
      {"d", 0, 3, 1},  {"b", 0, 3, 0},  {"f", 0, 3, 2},  {"a", 0, 3, -1}, {"c", 0, 3, -2},
      {"e", 0, 3, -3}, {"g", 0, 3, -4}, {"b", 1, 3, -2}, {"f", 0, 2, -3}, {"d", 1, 2, 1},
      {"x", 0, 0, -1}, {"x", 5, 5, -6}, {"a", 2, 2, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " in " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
    EXPECT_EQ(a.search(text(c.item), c.lo, c.hi, compareText), c.expected);
  }
}

// With duplicates the answer depends on the order of the probes, so the midpoints are pinned here:
// (0 + 7) / 2 = 3, then (0 + 3) / 2 = 1. The place a new equal item gets in a sorted insertion
// follows from this.
TEST(PointerArray, SearchReturnsTheEqualEntryTheBisectionMeets) {
  PointerArray a(10);
  for (const char* s : {"a", "a", "b", "b", "b", "b", "b"}) a.insertAtEnd(text(s));
  // The first probe is cell 3, in the middle of the run of "b" (cells 2 to 6).
  EXPECT_EQ(a.search(text("b"), 0, 7, compareText), 3);
  // "a": probes 3 (too high), then 1, which matches; not cell 0.
  EXPECT_EQ(a.search(text("a"), 0, 7, compareText), 1);
}

TEST(PointerArray, GrowsByItsFixedStepWhenAFullArrayGetsACell) {
  PointerArray a(10);
  EXPECT_EQ(a.capacity(), 10);
  int values[30];
  const AbsPtr* storage = &a.cell(0);
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE("cell " + std::to_string(n));
    // The address of cell 0 shows whether the storage moved during newElement. A reference
    // obtained from cell() is therefore good only until the next growth.
    const AbsPtr* before = &a.cell(0);
    EXPECT_EQ(a.newElement(), n - 1);
    a.cell(static_cast<std::int16_t>(n - 1)).put(&values[n - 1]);
    const bool grew = &a.cell(0) != before;
    // Growth comes when a cell is asked for and none is free, not when the last free one is taken:
    // at n = 10 the capacity is still 10, and cell 11 makes it 20.
    EXPECT_EQ(grew, n == 11 || n == 21);
    EXPECT_EQ(a.capacity(), n <= 10 ? 10 : (n <= 20 ? 20 : 30));
    // The cells in use survive each growth; the rest of the storage holds null.
    for (int i = 0; i < n; ++i) ASSERT_EQ(a[static_cast<std::int16_t>(i)], &values[i]);
    for (int i = n; i < a.capacity(); ++i) ASSERT_EQ(a[static_cast<std::int16_t>(i)], nullptr);
  }
  EXPECT_NE(&a.cell(0), storage);
}

TEST(PointerArray, AGrowthStepOfZeroIsTakenAsOne) {
  // Taken literally, a step of 0 would never make room. Taken as 1, it gives one cell at first and
  // one more with the second insertion.
  PointerArray a(0);
  EXPECT_EQ(a.capacity(), 1);
  a.insertAtEnd(text("a"));
  a.insertAtEnd(text("b"));
  EXPECT_EQ(a.capacity(), 2);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b"}));
}

TEST(PointerArray, SortedInsertionKeepsEqualItemsWithTheNewerFirst) {
  PointerArray a(2);
  // Three separate arrays with the same text: compareText calls them equal, while their addresses
  // tell which one ended up in which cell.
  char first[] = "m";
  char second[] = "m";
  char third[] = "m";
  a.searchAndInsert(0, compareText, text("z"));
  a.searchAndInsert(0, compareText, first);
  a.searchAndInsert(0, compareText, text("a"));
  // The array is a, m, z at this point. The search meets the m in cell 1, and the new item takes
  // that index, pushing first up to cell 2.
  a.searchAndInsert(0, compareText, second);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "m", "m", "z"}));
  EXPECT_EQ(a[1], second);
  EXPECT_EQ(a[2], first);
  // The search over a, m, m, z meets cell 1 first: the newest goes directly before it.
  a.searchAndInsert(0, compareText, third);
  EXPECT_EQ(a[1], third);
  EXPECT_EQ(a[2], second);
  EXPECT_EQ(a[3], first);
}

TEST(PointerArray, SortedInsertionNeverPlacesBelowItsLowerBound) {
  PointerArray a(10);
  a.insertAtEnd(text("m"));
  a.insertAtEnd(text("n"));
  // "a" sorts before both entries, but the search starts at cell 1 and so cannot answer with less
  // than index 1. Only the part from the bound on has to be sorted, not the whole array.
  a.searchAndInsert(1, compareText, text("a"));
  EXPECT_EQ(contents(a), (std::vector<std::string>{"m", "a", "n"}));
  a.searchAndInsert(3, compareText, text("b"));  // lower bound at the end: appended
  EXPECT_EQ(contents(a), (std::vector<std::string>{"m", "a", "n", "b"}));
}

TEST(PointerArray, InsertReturnsThePreviousLastIndex) {
  PointerArray a(10);
  for (const char* s : {"a", "b", "c"}) a.insertAtEnd(text(s));
  // The result is the last index before the call, not the place of the insertion: three cells in
  // use give 3, although x goes to cell 0.
  EXPECT_EQ(a.insert(0, text("x")), 3);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"x", "a", "b", "c"}));
  EXPECT_EQ(a.insert(4, text("y")), 4);  // at lastIndex: appends
  EXPECT_EQ(contents(a), (std::vector<std::string>{"x", "a", "b", "c", "y"}));
  EXPECT_EQ(a.insert(2, text("z")), 5);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"x", "a", "z", "b", "c", "y"}));
}

TEST(PointerArray, BumpUpOpensASlotWithoutLosingACell) {
  PointerArray a(3);
  for (const char* s : {"a", "b", "c"}) a.insertAtEnd(text(s));
  // newElement has to come first, as it opens the empty cell 3 at the end. bumpUp(1, 3) then moves
  // b and c up into cells 2 and 3 and hands back cell 1 to be filled; without the extra cell, c
  // would have nowhere to go.
  const std::int16_t n = a.newElement();
  a.bumpUp(1, n).put(text("new"));
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "new", "b", "c"}));
  const std::int16_t m = a.newElement();
  a.bumpUp(m, m).put(text("end"));  // nothing moves
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "new", "b", "c", "end"}));
}

TEST(PointerArray, DoAllVisitsTheCellsInUseInOrder) {
  PointerArray a(2);
  std::vector<std::string> seen;
  // doAll passes its second argument on to each call, so the lambda needs no capture to reach the
  // vector.
  auto record = [](AbsPtr& cell, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(static_cast<char*>(cell.get()));
  };
  a.doAll(record, &seen);
  EXPECT_TRUE(seen.empty());
  for (const char* s : {"c", "a", "b"}) a.insertAtEnd(text(s));
  a.doAll(record, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(PointerArray, InsertStringAppendsACopy) {
  PointerArray a(2);
  char line[] = "; one";
  a.insertString(line);
  a.insertString("; two");
  line[2] = 'X';
  EXPECT_EQ(contents(a), (std::vector<std::string>{"; one", "; two"}));
  a.doAll(killComment, nullptr);
}

TEST(PointerArray, RemoveClosesTheGapAndGivesBackStorage) {
  PointerArray a(10);
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  for (const char* s : names) a.insertAtEnd(text(s));
  EXPECT_EQ(a.capacity(), 20);
  // The arguments are a first cell and a count: c, d and e go. The 9 cells left fit into one step
  // of 10, so the capacity falls from 20 to 10.
  a.remove(2, 3);
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "f", "g", "h", "i", "j", "k", "l"}));
  EXPECT_EQ(a.capacity(), 10);
  // The vacated cells must be null again, or they would still point at entries that have moved or
  // gone.
  for (std::int16_t i = a.getLastIndex(); i < a.capacity(); ++i) EXPECT_EQ(a[i], nullptr);
  a.remove(7, 100);  // clipped at the end
  EXPECT_EQ(contents(a), (std::vector<std::string>{"a", "b", "f", "g", "h", "i", "j"}));
  a.remove(7, 1);  // nothing there
  a.remove(0, 0);
  EXPECT_EQ(a.getLastIndex(), 7);
  a.remove(0, 7);
  EXPECT_EQ(a.getLastIndex(), 0);
  // An emptied array keeps one growth step of storage; the capacity does not fall to 0.
  EXPECT_EQ(a.capacity(), 10);
  a.insertAtEnd(text("z"));
  EXPECT_EQ(contents(a), (std::vector<std::string>{"z"}));
}

TEST(PointerArray, AFullArrayRefusesEveryAdditionAndStaysIntact) {
  // A large step keeps the number of growths small while the array is filled up to kMaxCells.
  PointerArray a(1000);
  char marker[] = "m";
  for (int i = 0; i < PointerArray::kMaxCells; ++i) a.insertAtEnd(marker);
  EXPECT_TRUE(a.isFull());
  EXPECT_EQ(a.getLastIndex(), PointerArray::kMaxCells);
  EXPECT_EQ(a.refusals(), 0u);

  char other[] = "o";
  EXPECT_EQ(a.newElement(), -1);
  EXPECT_EQ(a.insert(0, other), -1);
  a.insertAtEnd(other);
  a.insertString("s");
  a.searchAndInsert(0, compareText, other);
  // One for each of the five calls above. An insertion counts once, however many steps it takes
  // inside.
  EXPECT_EQ(a.refusals(), 5u);
  EXPECT_EQ(a.getLastIndex(), PointerArray::kMaxCells);
  EXPECT_EQ(a[0], marker);
  EXPECT_EQ(a[PointerArray::kMaxCells - 1], marker);
  // A search over the whole array still works with 16-bit indexes.
  EXPECT_EQ(a.search(text("z"), 0, PointerArray::kMaxCells, compareText), -32768);

  // Removing one cell frees exactly one place, so the next insertion lands in the last cell
  // instead of being refused.
  a.remove(0, 1);
  EXPECT_FALSE(a.isFull());
  a.insertAtEnd(other);
  EXPECT_EQ(a[PointerArray::kMaxCells - 1], other);
}

}  // namespace
