// The screen and its terminal diff: only changed cells are sent, a new size or
// an invalidated terminal is painted whole, the last cell is never written, and
// without colour no colour sequence is sent.
#include <gtest/gtest.h>

#include <string>

#include "screen_text.h"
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
    EXPECT_EQ(view_test::setsColour(out), withColour) << out;
  }
}

}  // namespace
