// The screen and its terminal diff: only changed cells are sent, a new size or
// an invalidated terminal is painted whole, the last cell is never written, and
// without colour no colour sequence is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/view/screen.h"

namespace {

TEST(Screen, PutCutsAtTheEdgesAndSparesTheBottomRightCell) {
  view::Screen screen(10, 3);
  screen.put(7, 0, "abcdef");
  screen.put(-2, 1, "xyz");
  screen.put(7, 2, "abcdef");
  screen.put(0, 3, "off the screen");
  EXPECT_EQ(screen.rowText(0), "       abc");
  EXPECT_EQ(screen.rowText(1), "z         ");
  EXPECT_EQ(screen.rowText(2), "       ab ");
}

TEST(Painter, SendsOnlyWhatChanged) {
  view::Painter painter(true);
  view::Screen first(20, 5);
  first.put(2, 1, "hello", view::Style::kTitle);
  const std::string full = painter.frame(first);
  EXPECT_EQ(full.rfind("\x1b[0m\x1b[2J", 0), 0u) << "the first frame clears the terminal";
  EXPECT_NE(full.find("\x1b[2;3H\x1b[0;1mhello"), std::string::npos);

  EXPECT_EQ(painter.frame(first), "") << "an unchanged screen sends nothing";

  view::Screen second = first;
  second.put(4, 1, "L", view::Style::kTitle);
  second.put(19, 3, "!", view::Style::kMarker);
  EXPECT_EQ(painter.frame(second), "\x1b[2;5H\x1b[0;1mL\x1b[4;20H\x1b[0;1;33m!\x1b[0m");

  // A cleared cell is painted as a plain space.
  EXPECT_EQ(painter.frame(first), "\x1b[2;5H\x1b[0;1ml\x1b[4;20H\x1b[0m ");
}

TEST(Painter, RepaintsEverythingAfterAResizeOrInvalidate) {
  view::Painter painter(true);
  view::Screen small(20, 5);
  small.put(0, 0, "abc");
  painter.frame(small);
  painter.invalidate();
  EXPECT_NE(painter.frame(small).find("\x1b[2J\x1b[1;1H\x1b[0mabc"), std::string::npos);
  view::Screen large(30, 6);
  large.put(0, 0, "abc");
  EXPECT_NE(painter.frame(large).find("\x1b[2J\x1b[1;1H\x1b[0mabc"), std::string::npos);
}

TEST(Painter, WithoutColourSendsNoColourSequence) {
  const view::Style styles[] = {view::Style::kPlain, view::Style::kTitle, view::Style::kFrame,
                                view::Style::kMarker, view::Style::kBar,   view::Style::kStale};
  for (const bool withColour : {true, false}) {
    view::Painter painter(withColour);
    view::Screen screen(10, 6);
    for (int i = 0; i < 6; ++i) screen.put(0, i, "x", styles[i]);
    const std::string out = painter.frame(screen);
    // Any graphic-rendition parameter 30-49 or 90-107 sets a colour.
    bool coloured = false;
    for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
      const std::string sequence = out.substr(at, out.find_first_of("mHJ", at) - at + 1);
      if (sequence.back() != 'm') continue;
      const std::string params = sequence.substr(2, sequence.size() - 3);
      std::size_t start = 0;
      while (start <= params.size()) {
        const std::size_t end = std::min(params.find(';', start), params.size());
        const int p = std::stoi(params.substr(start, end - start));
        coloured = coloured || (p >= 30 && p <= 49) || (p >= 90 && p <= 107);
        start = end + 1;
      }
    }
    EXPECT_EQ(coloured, withColour) << out;
  }
}

}  // namespace
