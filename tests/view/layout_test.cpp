// The drawn view, read back as text: the marker where X and Y put it, the Z bar,
// the finger bars the fingers byte gives, the keys byte, the stale mark, the
// newest messages, at 80x24 and on a larger terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "screen_text.h"
#include "tools/view/layout.h"

namespace {

using view_test::Rows;

// Writes the six values in fields eight characters wide, 48 characters in all while each value
// fits its field. This is the form of a sample line, so the tests hand the model text through
// addLine instead of setting its state directly.
std::string lineOf(int fingers, int rotation, int x, int y, int z, int keys) {
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d", fingers, rotation, x, y, z, keys);
  return text;
}

// Draws into a screen held in memory, so no terminal is needed, and returns one string per row
// from the top down. The time comes from the caller and no clock is read, so ages and the stale
// mark come out the same on every run.
Rows drawn(const view::Model& model, view::Millis now, int width = 80, int height = 24) {
  view::Screen screen(width, height);
  view::draw(model, now, screen);
  Rows rows;
  for (int r = 0; r < height; ++r) rows.push_back(screen.rowText(r));
  return rows;
}

// The bar after each row makes trailing blanks visible in a failure message, and the leading
// newline keeps the first row lined up with the others.
std::string dump(const Rows& rows) {
  std::string text = "\n";
  for (const std::string& row : rows) text += row + "|\n";
  return text;
}

TEST(Layout, MarkerFollowsXAndYOnEverySize) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{80, 24}, Size{132, 43}}) {
    struct Row {
      int x, y;
      const char* where;  // in the box: l/c/r, t/m/b
    };
    // Y grows upwards on the screen: -128, 127 is the top left corner and 127, -128 the bottom
    // right.
    const Row rows[] = {{-128, 127, "lt"}, {127, -128, "rb"}, {-128, -128, "lb"},
                        {127, 127, "rt"},  {0, 0, "cm"}};
    for (const Row& row : rows) {
      view::Model model;
      model.addLine(lineOf(0, 0, row.x, row.y, 0, 0), 0);
      const Rows screen = drawn(model, 0, size.width, size.height);
      const auto box = view_test::findBox(screen, " X/Y ");
      ASSERT_TRUE(box) << dump(screen);
      const auto marker = view_test::findInside(screen, *box, '@');
      ASSERT_TRUE(marker) << row.where << dump(screen);
      const view_test::Cell want = view_test::markerCell(*box, row.where[0], row.where[1]);
      EXPECT_EQ(marker->column, want.column) << size.width << "x" << size.height << " " << row.where;
      EXPECT_EQ(marker->row, want.row) << size.width << "x" << size.height << " " << row.where;
    }
  }
}

TEST(Layout, ZBarFillsFromTheBottom) {
  struct Row {
    int z;
    double share;  // of the bar's height
    double margin;
  };
  // The ends must be exact, but the middle may be one cell off: half of an odd height, say 13, is
  // 6.5, and either 6 or 7 lit cells passes.
  for (const Row row : {Row{-128, 0.0, 0.0}, Row{0, 0.5, 1.0}, Row{127, 1.0, 0.0}}) {
    view::Model model;
    model.addLine(lineOf(0, 0, 0, 0, row.z, 0), 0);
    const Rows screen = drawn(model, 0);
    const auto box = view_test::findBox(screen, "+Z+");
    ASSERT_TRUE(box) << dump(screen);
    int filled = 0;
    bool fromBottom = true;
    for (int r = box->bottom - 1; r > box->top; --r) {
      const bool lit = screen[static_cast<std::size_t>(r)][static_cast<std::size_t>(box->left + 1)] == '#';
      // While there is no gap, the count so far equals the rows already passed. If the lowest cell
      // is lit, the next dark and the third lit, the third finds a count of 1 at distance 2 and
      // fails. The count must therefore be raised only after this check.
      if (lit && filled != box->bottom - 1 - r) fromBottom = false;
      filled += lit;
    }
    const int inner = box->bottom - box->top - 1;
    EXPECT_TRUE(fromBottom) << row.z << dump(screen);
    EXPECT_NEAR(filled, row.share * inner, row.margin) << row.z << dump(screen);
  }
}

TEST(Layout, FingerBarsKeysAndRotation) {
  struct Row {
    int fingers;  // the byte
    int bends[4];
  };
  // Each finger has two bits, the thumb the highest pair, and the bend shown is 3 minus their
  // value: 0x1B is 00 01 10 11, so the bends are 3, 2, 1, 0.
  const Row rows[] = {{0x00, {3, 3, 3, 3}}, {0xFF, {0, 0, 0, 0}}, {0x1B, {3, 2, 1, 0}}};
  const char* const names[] = {"thumb", "index", "middle", "ring"};
  for (const Row& row : rows) {
    view::Model model;
    // A sample line carries its bytes signed, so 0xFF goes in as -1, and the keys value -125 must
    // be shown as 0x83 (256 - 125 = 131).
    model.addLine(lineOf(static_cast<signed char>(row.fingers), -128, 0, 0, 0, -125), 0);
    const Rows screen = drawn(model, 0);
    for (int f = 0; f < 4; ++f) {
      const auto text = view_test::rowWith(screen, names[f]);
      ASSERT_TRUE(text) << dump(screen);
      // The search starts at the finger's name, so that nothing drawn further left on the same row
      // is taken for its bar.
      const auto bar = view_test::barOf(text->substr(text->find(names[f])));
      ASSERT_TRUE(bar) << *text;
      // Compares filled/cells with bend/3 by cross-multiplying, which avoids rounding: 8 of 12
      // cells is a bend of 2, as 8 * 3 = 2 * 12. Bends 1 and 2 can match only if the bar's length
      // is a multiple of 3.
      EXPECT_EQ(bar->filled * 3, row.bends[f] * bar->cells)
          << "byte " << row.fingers << " " << names[f] << ": " << *text;
      EXPECT_NE(text->find("] " + std::to_string(row.bends[f])), std::string::npos) << *text;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", row.fingers);
    EXPECT_TRUE(view_test::rowWith(screen, std::string("fingers ") + hex)) << dump(screen);
    EXPECT_TRUE(view_test::rowWith(screen, "keys    0x83  -125")) << dump(screen);
    const auto rotation = view_test::rowWith(screen, "rotation  -128");
    ASSERT_TRUE(rotation) << dump(screen);
  }
}

TEST(Layout, RotationBarGrowsFromTheMiddle) {
  struct Row {
    int rotation;
    int left, right;  // lit cells left and right of the middle
  };
  // Each half has 12 cells, and both -128 and 127 fill theirs completely; 64 is about half of 127
  // and lights 6.
  for (const Row row : {Row{0, 0, 0}, Row{127, 0, 12}, Row{-128, 12, 0}, Row{64, 0, 6}}) {
    view::Model model;
    model.addLine(lineOf(0, row.rotation, 0, 0, 0, 0), 0);
    const Rows screen = drawn(model, 0);
    const auto label = view_test::rowWith(screen, "rotation");
    ASSERT_TRUE(label);
    // The bar is on the row under its label, in the right-hand panel.
    std::size_t r = 0;
    while (screen[r] != *label) ++r;
    // Looking from column 40 on skips any bracket in the left half of the row.
    const std::string bar = screen[r + 1].substr(screen[r + 1].find('[', 40));
    const auto middle = bar.find('|');
    ASSERT_NE(middle, std::string::npos) << bar;
    // Counts over a half-open range. The right-hand count starts on the middle mark itself, which
    // is harmless because that is not a '#'.
    const auto lit = [&](std::size_t from, std::size_t to) {
      return static_cast<int>(std::count(bar.begin() + static_cast<long>(from),
                                         bar.begin() + static_cast<long>(to), '#'));
    };
    EXPECT_EQ(lit(0, middle), row.left) << row.rotation << ": " << bar;
    EXPECT_EQ(lit(middle, bar.size()), row.right) << row.rotation << ": " << bar;
  }
}

TEST(Layout, StatusLineShowsRateAgeAndTheStaleMark) {
  view::Model model;
  Rows screen = drawn(model, 0);
  EXPECT_NE(screen[0].find("no sample yet"), std::string::npos) << screen[0];
  // The last of the 15 samples comes at 14 * 70 = 980 ms. The rate counts the 14 gaps between
  // them, not the samples: 14 / 0.98 s is 14.3, where 15 would give 15.3.
  for (int i = 0; i < 15; ++i) model.addLine(lineOf(0, 0, 0, 0, 0, 0), i * 70);
  screen = drawn(model, 14 * 70 + 300);
  EXPECT_NE(screen[0].find("samples 15"), std::string::npos) << screen[0];
  EXPECT_NE(screen[0].find("rate 14.3/s"), std::string::npos) << screen[0];
  EXPECT_NE(screen[0].find("last sample 0.3 s ago"), std::string::npos) << screen[0];
  EXPECT_EQ(screen[0].find("STALE"), std::string::npos) << screen[0];

  // With no new sample, only the time moves on: 1.5 s of silence brings the stale mark and takes
  // the rate away, while 0.3 s above did neither.
  screen = drawn(model, 14 * 70 + 1500);
  EXPECT_NE(screen[0].find("STALE: no sample for 1.5 s"), std::string::npos) << screen[0];
  EXPECT_NE(screen[0].find("rate --"), std::string::npos) << screen[0];
}

// The rows under the message rule, at 80x24, without their trailing blanks.
Rows messageArea(const view::Model& model) {
  const Rows screen = drawn(model, 0);
  const auto box = view_test::findBox(screen, " X/Y ");
  EXPECT_TRUE(box) << dump(screen);
  // EXPECT_TRUE does not end the function, and ASSERT_TRUE cannot be used in one that returns a
  // value, so this return keeps the missing box from being read below.
  if (!box) return {};
  EXPECT_NE(screen[static_cast<std::size_t>(box->bottom + 1)].find(" messages "), std::string::npos);
  Rows rows;
  for (std::size_t r = static_cast<std::size_t>(box->bottom + 2); r < screen.size(); ++r) {
    std::string row = screen[r];
    // On a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole row is
    // erased and compares equal to "".
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

TEST(Layout, MessagesWrapAndTheFirstStaysWhenTheyDoNotFit) {
  const std::string prompt = "            Press any keyboard key to begin.";
  const std::string board =
      "glove-sim: virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC; virtual glove on "
      "the port at 0x378, built-in demo motion (250 packets), 50 packets/s";
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // what the program printed, in order
    Rows area;                       // the 8 rows of the message area at 80x24
  };
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("message " + std::to_string(i));
  many.push_back(prompt);
  // A word with no space to break at is cut at the width: 79 characters, then 77 and 44 after the
  // two-character indent, 200 in all.
  many.push_back(std::string(200, 'w'));
  std::vector<std::string> past;  // more than the model keeps
  for (std::size_t i = 0; i < view::Model::kMaxMessages + 50; ++i)
    past.push_back("line " + std::to_string(i));
  // The count of lines not shown is in messages, not rows, and includes those the model has
  // dropped: of 250, the first and the last six are shown, leaving 243. Empty lines folded into
  // one are not counted, so the third case leaves out just 3. The first message keeps all its
  // wrapped rows, even when that leaves less room for the newest.
  const Case cases[] = {
      {"everything fits: a long line wraps at a space, the rest indented",
       {board, "Reading GLOVE.INI..."},
       {"glove-sim: virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC;",
        "  virtual glove on the port at 0x378, built-in demo motion (250 packets), 50",
        "  packets/s", "Reading GLOVE.INI...", "", "", "", ""}},
      {"too many: the first stays, then what is left out, then the newest",
       many,
       {"message 0", "  ... 27 lines not shown", "message 28", "message 29", prompt,
        std::string(79, 'w'), "  " + std::string(77, 'w'), "  " + std::string(44, 'w')}},
      {"the start of a run at 80x24: empty lines in a run show as one",
       {board, "Edit GLOVE.INI to change startup parameters if you experience trouble.",
        "FIXTIPS.DOC contains important troubleshooting information!", "Reading GLOVE.INI...",
        "Waiting for glove....(press any key to exit)", "", "", prompt, ""},
       {"glove-sim: virtual PC; virtual parallel ports at 0x378, 0x278 and 0x3BC;",
        "  virtual glove on the port at 0x378, built-in demo motion (250 packets), 50",
        "  packets/s", "  ... 3 lines not shown", "Waiting for glove....(press any key to exit)", "",
        prompt, ""}},
      {"the first stays after the model has let it go",
       past,
       {"line 0", "  ... 243 lines not shown", "line 244", "line 245", "line 246", "line 247",
        "line 248", "line 249"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view::Model model;
    for (const std::string& line : c.lines) model.addLine(line, 0);
    EXPECT_EQ(messageArea(model), c.area) << dump(messageArea(model));
  }
}

// Below the needed size the view must still draw: the top row gives both sizes and the next one
// the sample's values as text.
TEST(Layout, TooSmallSaysWhatItNeedsAndStillShowsTheNumbers) {
  view::Model model;
  model.addLine(lineOf(42, 5, -10, 20, 0, -1), 0);
  const Rows screen = drawn(model, 0, 60, 10);
  EXPECT_NE(screen[0].find("needs 80x24; this terminal is 60x10"), std::string::npos) << dump(screen);
  EXPECT_NE(screen[1].find("X -10 Y 20 Z 0"), std::string::npos) << dump(screen);
}

}  // namespace
