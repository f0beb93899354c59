// A screen of character cells and the VT100/ANSI text that brings a terminal
// from one screen to the next, touching only the cells that changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace view {

enum class Style : std::uint8_t { kPlain, kTitle, kFrame, kMarker, kBar, kStale };

struct Cell {
  char ch = ' ';
  Style style = Style::kPlain;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& at(int column, int row) const { return cells_[index(column, row)]; }
  // Writes text from (column, row) on, cut at the right edge. The bottom-right
  // cell is never written, so drawing never makes the terminal scroll.
  void put(int column, int row, std::string_view text, Style style = Style::kPlain);
  // The characters of a row, for tests and for the too-small notice.
  std::string rowText(int row) const;

 private:
  std::size_t index(int column, int row) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(column);
  }
  int width_;
  int height_;
  std::vector<Cell> cells_;
};

// The terminal's side: what it shows now. frame() returns the text that turns
// it into the next screen; the first frame, a frame of another size and one
// after invalidate() clear the terminal and paint every cell.
class Painter {
 public:
  explicit Painter(bool colour) : colour_(colour) {}
  std::string frame(const Screen& next);
  void invalidate() { shown_.clear(); }

 private:
  bool colour_;
  std::vector<Cell> shown_;
  int width_ = 0;
  int height_ = 0;
};

// The select-graphic-rendition parameters of a style; without colour only bold
// and reverse video remain.
std::string_view sgrOf(Style style, bool colour);

// The terminal's alternate screen with a hidden cursor, and the way back: every
// attribute reset, the cursor shown, the main screen as it was.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
inline constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace view
