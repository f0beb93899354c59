// SVG pieces for the plot.
#include "tools/plot/svg.h"

#include <cmath>
#include <cstdio>

#include "cli/options.h"

namespace plot {

// Runs cli::shown first and escapes its result one character at a time. Each character is looked
// at once, so the & of an entity written here is not escaped a second time.
std::string xmlText(std::string_view text) {
  std::string out;
  for (const char c : cli::shown(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Rounds to tenths before choosing the format, so a value that rounds to a whole number loses its
// decimal: 11.96 becomes 120 tenths and prints as 12, while 12.34 becomes 123 tenths and prints as
// 12.3.
std::string coord(double value) {
  const double tenths = std::round(value * 10.0);
  char text[32];
  if (std::fmod(tenths, 10.0) == 0.0) {
    std::snprintf(text, sizeof text, "%.0f", tenths / 10.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
  }
  // A small negative such as -0.04 rounds to negative zero, which would print as -0.
  return std::string(text) == "-0" ? "0" : text;
}

Svg::Svg(int width, int height) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
          "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
          " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
}

void Svg::element(std::string_view name, std::string_view attributes) {
  out_ += "<";
  out_ += name;
  out_ += " ";
  out_ += attributes;
  out_ += "/>\n";
}

void Svg::text(std::string_view attributes, std::string_view text) {
  out_ += "<text ";
  out_ += attributes;
  out_ += '>';
  out_ += xmlText(text);
  out_ += "</text>\n";
}

void Svg::open(std::string_view name, std::string_view attributes) {
  out_ += "<";
  out_ += name;
  if (!attributes.empty()) {
    out_ += " ";
    out_ += attributes;
  }
  out_ += ">\n";
}

void Svg::close(std::string_view name) {
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

// Moves the buffer out, so this must be the last call on the writer.
std::string Svg::finish() {
  return std::move(out_) + "</svg>\n";
}

}  // namespace plot
