// Reading a drawn view back; see screen_text.h.
#include "screen_text.h"

#include <cctype>

namespace view_test {

// Takes the nearest '+' on each side of the title as the top corners, then the first lower row
// with '+' in both those columns as the bottom edge. A row where this fails is passed over, and
// the search goes on to later rows holding the title.
std::optional<Box> findBox(const Rows& rows, const std::string& title) {
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const std::string& row = rows[static_cast<std::size_t>(r)];
    const auto at = row.find(title);
    if (at == std::string::npos) continue;
    const auto left = row.rfind('+', at);
    const auto right = row.find('+', at);
    if (left == std::string::npos || right == std::string::npos) continue;
    for (int b = r + 1; b < static_cast<int>(rows.size()); ++b) {
      const std::string& bottom = rows[static_cast<std::size_t>(b)];
      if (bottom.size() > right && bottom[left] == '+' && bottom[right] == '+')
        return Box{static_cast<int>(left), r, static_cast<int>(right), b};
    }
  }
  return std::nullopt;
}

std::optional<Cell> findInside(const Rows& rows, const Box& box, char ch) {
  std::optional<Cell> found;
  for (int r = box.top + 1; r < box.bottom; ++r) {
    const std::string& row = rows[static_cast<std::size_t>(r)];
    for (int c = box.left + 1; c < box.right && c < static_cast<int>(row.size()); ++c) {
      if (row[static_cast<std::size_t>(c)] != ch) continue;
      // A second match makes the position ambiguous, so the answer is nothing rather than the
      // first one found.
      if (found) return std::nullopt;
      // The subtracted 1 skips the border, so the cell just inside the top-left corner is 0, 0.
      found = Cell{c - box.left - 1, r - box.top - 1};
    }
  }
  return found;
}

std::optional<std::string> rowWith(const Rows& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return row;
  return std::nullopt;
}

std::optional<Bar> barOf(const std::string& row) {
  const auto open = row.find('[');
  const auto close = row.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  // Brackets are not counted: in "[##  ]" they stand at 0 and 5, which gives 4 cells, 2 of them
  // filled.
  Bar bar{0, static_cast<int>(close - open - 1)};
  for (auto i = open + 1; i < close; ++i) bar.filled += row[i] == '#';
  return bar;
}

}  // namespace view_test

namespace view_test {

bool setsColour(const std::string& text) {
  for (std::size_t at = text.find("\x1b["); at != std::string::npos;
       at = text.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';'))
      ++end;
    // Sequences ending in another letter, such as a cursor move, and ones cut off by the end of
    // the text set no colour.
    if (end == text.size() || text[end] != 'm') continue;
    const std::string params = text.substr(at + 2, end - at - 2);
    std::size_t start = 0;
    while (start < params.size()) {
      std::size_t stop = params.find(';', start);
      if (stop == std::string::npos) stop = params.size();
      // An empty parameter, as in "0;;33", is skipped because std::stoi throws on an empty string.
      if (stop > start) {
        const int p = std::stoi(params.substr(start, stop - start));
        // 39 and 49 put back the terminal's default colours.
        if ((p >= 30 && p <= 48 && p != 39) || (p >= 90 && p <= 97) || (p >= 100 && p <= 107))
          return true;
      }
      start = stop + 1;
    }
  }
  return false;
}

}  // namespace view_test

namespace view_test {

// With an even size the middle is right of centre and above it: an inner 10 by 6 gives column 5
// and row 6 - 1 - 3 = 2.
Cell markerCell(const Box& box, char column, char row) {
  const int width = box.right - box.left - 1;
  const int height = box.bottom - box.top - 1;
  return Cell{column == 'l' ? 0 : column == 'r' ? width - 1 : width / 2,
              row == 't' ? 0 : row == 'b' ? height - 1 : height - 1 - height / 2};
}

}  // namespace view_test
