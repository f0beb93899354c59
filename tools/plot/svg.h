// The few pieces of SVG the plot is drawn with: text made safe for XML, numbers
// as short as they can be, and an element writer that keeps the markup well formed.
#pragma once

#include <string>
#include <string_view>

namespace plot {

// Text for an attribute or element body: & < > " ' escaped, and anything that is
// not printable ASCII shown as \xNN (cli::shown), so the file is valid XML whatever
// a file name holds.
std::string xmlText(std::string_view text);

// A coordinate with at most one decimal: "12", "12.5".
std::string coord(double value);

class Svg {
 public:
  Svg(int width, int height);
  // <name attributes/>; attributes are written as given (already escaped).
  void element(std::string_view name, std::string_view attributes);
  // <text attributes>text</text>, text escaped here.
  void text(std::string_view attributes, std::string_view text);
  void open(std::string_view name, std::string_view attributes);
  void close(std::string_view name);
  // The document, closed.
  std::string finish();

 private:
  std::string out_;
};

}  // namespace plot
