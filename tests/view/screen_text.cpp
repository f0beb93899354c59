// Reading a drawn view back; see screen_text.h.
#include "screen_text.h"

namespace view_test {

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
      if (found) return std::nullopt;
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
  Bar bar{0, static_cast<int>(close - open - 1)};
  for (auto i = open + 1; i < close; ++i) bar.filled += row[i] == '#';
  return bar;
}

}  // namespace view_test
