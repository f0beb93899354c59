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
