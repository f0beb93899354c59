// Reading a drawn view back as rows of text, the same way for a Screen in memory
// and for a tmux pane: where the X/Y box is, where the marker sits in it, what a
// finger's bar shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace view_test {

using Rows = std::vector<std::string>;

struct Box {
  int left, top, right, bottom;  // the corner cells
};

// The box whose top edge carries title.
std::optional<Box> findBox(const Rows& rows, const std::string& title);

struct Cell {
  int column, row;
  bool operator==(const Cell&) const = default;
};

// Where ch is inside the box (relative to its inner top-left cell), if it is
// there exactly once.
std::optional<Cell> findInside(const Rows& rows, const Box& box, char ch);

// The first row holding text, if any.
std::optional<std::string> rowWith(const Rows& rows, const std::string& text);

// How many '#' the bar [....] of a row holds, and the bar's width; nothing when
// the row has no bar.
struct Bar {
  int filled, cells;
};
std::optional<Bar> barOf(const std::string& row);

}  // namespace view_test

namespace view_test {

// Whether terminal text sets a colour anywhere: a graphic-rendition sequence
// with a parameter 30-38, 40-48, 90-97 or 100-107 (39 and 49 are the defaults).
bool setsColour(const std::string& text);

}  // namespace view_test

namespace view_test {

// Where in box (relative to its inner top-left cell) the marker of X = -128, 0
// or 127 (column 'l', 'c', 'r') and Y = 127, 0 or -128 (row 't', 'm', 'b') must
// be. 0 is the first value of the upper half of -128..127: the middle cell
// counted from the left, and from the bottom.
Cell markerCell(const Box& box, char column, char row);

}  // namespace view_test
