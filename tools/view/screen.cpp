// Screen cells and the terminal diff; see screen.h.
#include "tools/view/screen.h"

#include <algorithm>

namespace view {

// Sizes below 1 become 1, and cells_ is sized from the clamped members, which are declared before
// it and so set first.
Screen::Screen(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

void Screen::put(int column, int row, std::string_view text, Style style) {
  if (row < 0 || row >= height_) return;
  // On the last row the limit is one column short: at 80x24, row 23 stops after column 78.
  const int end = row == height_ - 1 ? width_ - 1 : width_;
  for (const char c : text) {
    if (column >= end) break;
    // Columns left of the screen are skipped but still counted, so "abc" put at column -2 shows
    // only the c, at column 0.
    if (column >= 0) cells_[index(column, row)] = Cell{c, style};
    ++column;
  }
}

std::string Screen::rowText(int row) const {
  std::string text;
  for (int column = 0; column < width_; ++column) text.push_back(at(column, row).ch);
  return text;
}

// Each string starts with 0, which resets earlier attributes, so no style inherits bold or colour
// from the one before.
std::string_view sgrOf(Style style, bool colour) {
  switch (style) {
    case Style::kPlain:
      return "0";
    case Style::kTitle:
      return "0;1";
    case Style::kFrame:
      return colour ? "0;36" : "0";
    case Style::kMarker:
      return colour ? "0;1;33" : "0;1";
    case Style::kBar:
      return colour ? "0;32" : "0";
    case Style::kStale:
      return colour ? "0;1;37;41" : "0;7";
  }
  return "0";
}

namespace {

void moveTo(std::string& out, int column, int row) {
  out += "\x1b[";
  // Terminal positions count from 1, screen cells from 0, so the top-left cell is addressed as
  // 1;1.
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(column + 1);
  out += 'H';
}

}  // namespace

std::string Painter::frame(const Screen& next) {
  const int w = next.width();
  const int h = next.height();
  std::string out;
  const bool full = shown_.empty() || w != width_ || h != height_;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    // A cleared terminal shows plain spaces: only the other cells need painting.
    shown_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), Cell{});
    width_ = w;
    height_ = h;
  }
  bool styleKnown = false;
  Style current = Style::kPlain;
  int cursorColumn = -1;
  int cursorRow = -1;
  for (int row = 0; row < h; ++row) {
    for (int column = 0; column < w; ++column) {
      const Cell& cell = next.at(column, row);
      Cell& was = shown_[static_cast<std::size_t>(row) * static_cast<std::size_t>(w) +
                         static_cast<std::size_t>(column)];
      if (cell == was) continue;
      // Printing advances the cursor one column, so a run of changed cells needs a single move. A
      // new row gets its own move, so nothing relies on the terminal wrapping.
      if (row != cursorRow || column != cursorColumn) moveTo(out, column, row);
      if (!styleKnown || cell.style != current) {
        out += "\x1b[";
        out += sgrOf(cell.style, colour_);
        out += 'm';
        current = cell.style;
        styleKnown = true;
      }
      out.push_back(cell.ch);
      // shown_ changes before the text is written, so returned frames must reach the terminal in
      // order; otherwise later diffs skip cells that are wrong there until a full repaint.
      was = cell;
      cursorRow = row;
      cursorColumn = column + 1;
    }
  }
  if (styleKnown && current != Style::kPlain) out += "\x1b[0m";
  return out;
}

}  // namespace view
