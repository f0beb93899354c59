// glove-plot's drawing: series reduced to what a pixel column can show, value
// and time axes with round ticks, a legend.
#include "tools/plot/plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

#include "src/fingers.h"
#include "tools/plot/svg.h"

namespace plot {

// Draws motion packets as one SVG text. Each packet gets a time, its own or k seconds divided by a
// non-zero rate, so at 50 per second packet 3 lies at 60 ms. Times become pixel columns and packet
// bytes become pixel heights; long series are thinned to a few points per column before they are
// written as path data. The panels share the horizontal scale and the tick step, which the grid
// sets before the time axis reads it. Times must ascend and match the packets one for one.
std::vector<std::int64_t> packetTimes(const devices::MotionParse& motion, std::uint32_t rate) {
  if (motion.timed()) return motion.timesNs;
  std::vector<std::int64_t> times(motion.packets.size());
  for (std::size_t k = 0; k < times.size(); ++k) {
    times[k] = static_cast<std::int64_t>(k) * devices::kNsPerSecond / rate;
  }
  return times;
}

namespace {

constexpr int kTitleY = 24;
// The axes: signed byte values.
constexpr int kAxesTop = 44;
// SVG heights grow downwards, so the bottom of a panel has the larger number and low values are
// drawn there.
constexpr int kAxesBottom = 304;
constexpr int kFingersTop = Layout::kFingersTop;
constexpr int kLaneHeight = Layout::kLaneHeight;
constexpr int kLaneGap = Layout::kLaneGap;
// The keypad byte's changes.
constexpr int kKeysTop = 530;
constexpr int kKeysBottom = 570;
constexpr int kTimeAxisY = 590;

constexpr int kPlotWidth = Layout::kRight - Layout::kLeft;
constexpr int kLegendX = Layout::kRight + 20;

// The pointer to member lets one loop scale, draw and label all four bytes; a further row in the
// table needs no new drawing code.
struct Axis {
  const char* id;
  const char* name;
  const char* colour;
  std::uint8_t devices::Packet::*byte;
};
// Colours that stay apart for colour-blind readers too.
constexpr std::array<Axis, 4> kAxes{{
    {"axis-x", "X", "#0072B2", &devices::Packet::x},
    {"axis-y", "Y", "#D55E00", &devices::Packet::y},
    {"axis-z", "Z", "#009E73", &devices::Packet::z},
    {"axis-rotation", "rotation", "#CC79A7", &devices::Packet::rotation},
}};

// The bend points at a field of the decoded Fingers, not of the packet, so a packet's fingers byte
// has to be decoded before it is read.
struct Finger {
  const char* id;
  const char* name;
  std::int16_t Fingers::*bend;
};
constexpr std::array<Finger, 4> kFingers{{
    // As glove-view names them: the finger, then the bits of the fingers byte.
    {"finger-76", "thumb 7-6", &Fingers::bend76},
    {"finger-54", "index 5-4", &Fingers::bend54},
    {"finger-32", "middle 3-2", &Fingers::bend32},
    {"finger-10", "ring 1-0", &Fingers::bend10},
}};
constexpr const char* kFingerColour = "#444444";
constexpr const char* kKeyColour = "#E69F00";
constexpr const char* kGridColour = "#DDDDDD";

// Reads the byte as two's complement: 0x7F is 127, 0x80 is -128 and 0xFF is -1.
int signedByte(std::uint8_t byte) {
  return static_cast<std::int8_t>(byte);
}

std::string hexByte(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The value goes between the quotes as it stands, so it must not contain a quote itself. Callers
// here pass numbers, path data and the fixed ids and colours.
std::string attr(std::string_view name, const std::string& value) {
  return std::string(name) + "=\"" + value + "\"";
}

std::string lineAttrs(double x1, double y1, double x2, double y2, const char* colour) {
  return attr("x1", coord(x1)) + " " + attr("y1", coord(y1)) + " " + attr("x2", coord(x2)) + " " +
         attr("y2", coord(y2)) + " " + attr("stroke", colour);
}

// A series as points in pixels. Beyond two points per pixel column, each column
// keeps its first, lowest, highest and last value: every excursion stays visible,
// and a million packets make a path of a few thousand points.
struct Point {
  double x;
  double y;
};

// Neighbours with the same whole pixel form a column, which is why xs must ascend. The y function
// returns pixel heights, so "low" is the point nearest the top of the image.
std::vector<Point> reduce(const std::vector<double>& xs, const std::function<double(std::size_t)>& y) {
  std::vector<Point> points;
  const std::size_t n = xs.size();
  if (n <= 2 * static_cast<std::size_t>(kPlotWidth)) {
    for (std::size_t i = 0; i < n; ++i) points.push_back({xs[i], y(i)});
    return points;
  }
  std::size_t i = 0;
  while (i < n) {
    const double column = std::floor(xs[i]);
    const double first = y(i);
    double low = first;
    double high = first;
    double last = first;
    std::size_t j = i + 1;
    for (; j < n && std::floor(xs[j]) == column; ++j) {
      last = y(j);
      low = std::min(low, last);
      high = std::max(high, last);
    }
    // All points of a column sit at its first sample's x, so the excursion becomes a vertical
    // stroke. Repeats are dropped: heights 3, 9, 4 give first 3, low 3 (skipped), high 9 and last
    // 4, three points in all.
    for (const double v : {first, low, high, last}) {
      if (points.empty() || points.back().x != xs[i] || points.back().y != v) points.push_back({xs[i], v});
    }
    i = j;
  }
  return points;
}

// Appends one path command: "M12 30", "L12.5 30", "H40", "V12".
void command(std::string& d, char name, double a) {
  if (!d.empty()) d += ' ';
  d += name;
  d += coord(a);
}
// The one-number form writes the separator, the letter and x; only y is left to add.
void command(std::string& d, char name, const Point& p) {
  command(d, name, p.x);
  d += ' ';
  d += coord(p.y);
}

std::string linePath(const std::vector<Point>& points) {
  std::string d;
  // Without packets the path data stays empty, and a path element with empty data draws nothing.
  if (points.empty()) return d;
  command(d, 'M', points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) command(d, 'L', points[i]);
  // A move alone leaves no stroke, so a single point would be invisible without this line.
  if (points.size() == 1) command(d, 'H', Layout::kRight);  // one packet: a level line
  return d;
}

// Steps: a value holds until the next packet changes it, and to the right edge.
std::string stepPath(const std::vector<Point>& points) {
  std::string d;
  if (points.empty()) return d;
  command(d, 'M', points[0]);
  double y = points[0].y;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Exact comparison works because equal bends go through the same calculation. Points (10,50),
    // (20,50), (30,40) give a move to 10 50, then H30, V40 and the final run to the right edge.
    if (points[i].y == y) continue;
    command(d, 'H', points[i].x);
    command(d, 'V', points[i].y);
    y = points[i].y;
  }
  command(d, 'H', Layout::kRight);
  return d;
}

// A round tick step: 1, 2 or 5 times a power of ten, giving at most maxTicks.
double tickStep(double span, int maxTicks) {
  // The span must be above zero for the logarithm. For 7 seconds and 10 ticks the power is 0.1;
  // steps 0.1, 0.2 and 0.5 would give 70, 35 and 14 intervals, so 1 is chosen.
  double step = std::pow(10.0, std::floor(std::log10(span / maxTicks)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (span / (step * m) <= maxTicks) return step * m;
  }
  return step * 10.0;
}

std::string secondsLabel(double seconds, double step) {
  // Just enough decimals to tell neighbouring ticks apart: step 0.5 needs one, 0.02 two. The small
  // subtraction keeps rounding in the logarithm from turning an exact 3 for step 0.001 into 4.
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

// Holds the scales the panels share and the SVG they append to. It refers to the packets without
// copying them, so they must outlive it, and draw finishes the SVG, so one object serves one
// drawing.
class Drawing {
 public:
  Drawing(const devices::Motion& packets, const std::vector<std::int64_t>& times)
      : packets_(packets), svg_(Layout::kWidth, Layout::kHeight) {
    // The last time is taken as the end of the axis, which is right only for times in ascending
    // order.
    endNs_ = times.empty() ? 0 : times.back();
    // A motion of one moment still gets an axis a second long.
    if (endNs_ <= 0) endNs_ = devices::kNsPerSecond;
    // The end time must be settled before this loop, because x divides by it.
    for (const std::int64_t t : times) xs_.push_back(x(t));
  }

  std::string draw(std::string_view title) {
    // SVG paints in document order, so the background comes first and the grid lies under the
    // curves.
    svg_.element("rect", "width=\"100%\" height=\"100%\" fill=\"white\"");
    svg_.text(attr("x", coord(Layout::kLeft)) + " " + attr("y", coord(kTitleY)) +
                  " font-size=\"15\" font-weight=\"bold\"",
              title);
    // This also sets the tick step. If timeAxis ran first it would use the initial 1.0, and its
    // ticks would not match the grid.
    timeGrid();
    axesPanel();
    fingersPanel();
    keysPanel();
    timeAxis();
    return svg_.finish();
  }

 private:
  double x(std::int64_t t) const {
    return Layout::kLeft + static_cast<double>(t) / static_cast<double>(endNs_) * kPlotWidth;
  }

  void timeGrid() {
    const double span = static_cast<double>(endNs_) / devices::kNsPerSecond;
    step_ = tickStep(span, 10);
    svg_.open("g", "id=\"time-grid\"");
    // Adding up steps such as 0.1 collects rounding error, which could push the last tick just
    // past the span. The slack of a millionth of a step keeps it.
    for (double s = 0; s <= span + step_ * 1e-6; s += step_) {
      const double px = Layout::kLeft + s / span * kPlotWidth;
      svg_.element("line", lineAttrs(px, kAxesTop, px, kKeysBottom, kGridColour));
    }
    svg_.close("g");
  }

  void axesPanel() {
    // The limits start crossed over so the first value replaces both. With no packets they stay
    // crossed, and the widening below turns them into an axis from 96 to 127.
    int low = 127;
    int high = -128;
    for (const devices::Packet& p : packets_) {
      for (const Axis& a : kAxes) {
        low = std::min(low, signedByte(p.*a.byte));
        high = std::max(high, signedByte(p.*a.byte));
      }
    }
    // Round the range out to 16s, at least 32 wide, within a signed byte's
    // range: a top of 128 is drawn as 127, the most a byte reaches.
    low = std::max(-128, static_cast<int>(std::floor(low / 16.0)) * 16);
    // Dividing by 16.0 makes negative values round outwards as well: -5 to 20 becomes -16 to 32,
    // where integer division would cut the low end to 0.
    high = std::min(128, static_cast<int>(std::ceil(high / 16.0)) * 16);
    // A nearly level motion would otherwise fill the panel with noise or divide by zero. All
    // values at 127 give 112 to 128, then 96 to 128, because the range grows downwards once the
    // top is reached.
    if (high - low < 32) {
      high = std::min(128, low + 32);
      low = high - 32;
    }
    high = std::min(high, 127);
    const auto y = [&](double v) {
      return kAxesBottom - (v - low) / (high - low) * (kAxesBottom - kAxesTop);
    };
    svg_.open("g", "id=\"value-axis\"");
    // Ticks at multiples of 16, 32, 64 or 128, at most nine of them.
    int step = 16;
    while ((high - low) / step > 8) step *= 2;
    // With -112 to 48 the step is 32, and the first tick moves from -112 to -96. The remainder
    // test also holds for negative numbers, since only zero ends the loop.
    int first = low;  // a multiple of 16: up to the first multiple of step
    while (first % step != 0) first += 16;
    // The extra 1 admits the tick at 128 when the top was cut to 127. Other tops are multiples of
    // 16, so it adds nothing there.
    for (int tick = first; tick <= high + 1; tick += step) {
      const int v = std::min(tick, high);  // 128 is drawn at the top, as 127
      svg_.element("line", lineAttrs(Layout::kLeft - 4, y(v), Layout::kRight, y(v), kGridColour));
      svg_.text("class=\"value-tick\" " + attr("x", coord(Layout::kLeft - 8)) + " " +
                    attr("y", coord(y(v) + 4)) + " text-anchor=\"end\"",
                std::to_string(v));
    }
    svg_.element("line", lineAttrs(Layout::kLeft, kAxesTop, Layout::kLeft, kAxesBottom, "black"));
    svg_.text("transform=\"translate(22 " + coord((kAxesTop + kAxesBottom) / 2.0) +
                  ") rotate(-90)\" text-anchor=\"middle\"",
              "position and rotation (signed byte)");
    svg_.close("g");
    int legendY = kAxesTop + 10;
    for (const Axis& a : kAxes) {
      // Takes a packet index, so reduce can ask for heights one at a time without a second array
      // per curve.
      const auto value = [&](std::size_t i) { return y(signedByte(packets_[i].*a.byte)); };
      svg_.element("path", attr("id", a.id) + " fill=\"none\" stroke-width=\"1.5\" " +
                               attr("stroke", a.colour) + " " +
                               attr("d", linePath(reduce(xs_, value))));
      legend(legendY, a.colour, a.name, false);
      legendY += 20;
    }
  }

  void fingersPanel() {
    svg_.text(attr("x", coord(Layout::kLeft)) + " " + attr("y", coord(kFingersTop - 8)),
              "finger bends (0 straight to 3 bent)");
    for (std::size_t f = 0; f < kFingers.size(); ++f) {
      const Finger& finger = kFingers[f];
      const int top = kFingersTop + static_cast<int>(f) * (kLaneHeight + kLaneGap);
      const int bottom = top + kLaneHeight;
      // The curve's height comes from Layout while the lane's frame is worked out above, so a
      // change to the lane sizes has to keep the two in agreement.
      const auto y = [&](double bend) { return Layout::fingerY(static_cast<int>(f), bend); };
      svg_.element("line", lineAttrs(Layout::kLeft, bottom, Layout::kRight, bottom, kGridColour));
      svg_.element("line", lineAttrs(Layout::kLeft, top, Layout::kLeft, bottom, "black"));
      for (const int v : {0, 3}) {
        svg_.text(attr("x", coord(Layout::kLeft - 8)) + " " + attr("y", coord(y(v) + 4)) +
                      " text-anchor=\"end\" font-size=\"10\"",
                  std::to_string(v));
      }
      svg_.text("class=\"finger-name\" " + attr("x", coord(Layout::kLeft - 18)) + " " +
                    attr("y", coord((top + bottom) / 2.0 + 4)) + " text-anchor=\"end\"",
                finger.name);
      const auto bend = [&](std::size_t i) {
        // A fresh decoder for each packet keeps one packet's bends from depending on those before
        // it. Each lane decodes the same byte and picks its own finger.
        Fingers decoded;
        decoded.updateFingerData(packets_[i].fingers);
        return y(decoded.*finger.bend);
      };
      svg_.element("path", attr("id", finger.id) + " fill=\"none\" stroke-width=\"1.5\" " +
                               attr("stroke", kFingerColour) + " " +
                               attr("d", stepPath(reduce(xs_, bend))));
    }
    legend(kFingersTop + 10, kFingerColour, "finger bend", false);
  }

  void keysPanel() {
    svg_.text(attr("x", coord(Layout::kLeft - 8)) + " " + attr("y", coord((kKeysTop + kKeysBottom) / 2.0 + 4)) +
                  " text-anchor=\"end\"",
              "keys " + hexByte(packets_.empty() ? 0 : packets_[0].keys));
    svg_.element("line", lineAttrs(Layout::kLeft, kKeysBottom, Layout::kRight, kKeysBottom, kGridColour));
    svg_.open("g", "id=\"key-changes\"");
    // Far to the left of the drawing, so the first change gets both a marker and a label.
    double lastMarker = -1e9;
    double lastLabel = -1e9;
    for (std::size_t i = 1; i < packets_.size(); ++i) {
      if (packets_[i].keys == packets_[i - 1].keys) continue;
      const double px = xs_[i];
      // One marker per pixel column, a label where there is room for it.
      if (px - lastMarker >= 1.0) {
        svg_.element("line", "class=\"key-change\" stroke-width=\"1.5\" " +
                                 lineAttrs(px, kKeysTop + 14, px, kKeysBottom, kKeyColour));
        lastMarker = px;
      }
      // Distance counts from the last label drawn, not the last change. Changes at pixels 100, 120
      // and 150 get three markers, but labels only at 100 and 150.
      if (px - lastLabel >= 40.0) {
        svg_.text(attr("x", coord(px)) + " " + attr("y", coord(kKeysTop + 10)) +
                      " text-anchor=\"middle\" font-size=\"10\"",
                  hexByte(packets_[i].keys));
        lastLabel = px;
      }
    }
    svg_.close("g");
    legend(kKeysTop + 10, kKeyColour, "keys byte changed", true);
  }

  void timeAxis() {
    const double span = static_cast<double>(endNs_) / devices::kNsPerSecond;
    svg_.open("g", "id=\"time-axis\"");
    svg_.element("line", lineAttrs(Layout::kLeft, kTimeAxisY, Layout::kRight, kTimeAxisY, "black"));
    // The same steps as in timeGrid, so each tick meets its grid line.
    for (double s = 0; s <= span + step_ * 1e-6; s += step_) {
      const double px = Layout::kLeft + s / span * kPlotWidth;
      svg_.element("line", lineAttrs(px, kTimeAxisY, px, kTimeAxisY + 5, "black"));
      svg_.text("class=\"time-tick\" " + attr("x", coord(px)) + " " + attr("y", coord(kTimeAxisY + 18)) +
                    " text-anchor=\"middle\"",
                secondsLabel(s, step_));
    }
    svg_.text(attr("x", coord((Layout::kLeft + Layout::kRight) / 2.0)) + " " +
                  attr("y", coord(kTimeAxisY + 40)) + " text-anchor=\"middle\"",
              "time since the recording began (s), to the last packet at " +
                  secondsLabel(static_cast<double>(endNs_) / devices::kNsPerSecond, 0.001) + " s");
    svg_.close("g");
  }

  // The upright sample is for events and the level one for curves; both are centred on the same
  // point, so the names line up.
  void legend(int y, const char* colour, const char* name, bool vertical) {
    if (vertical) {
      svg_.element("line", lineAttrs(kLegendX + 10, y - 8, kLegendX + 10, y + 4, colour) +
                               " stroke-width=\"2\"");
    } else {
      svg_.element("line", lineAttrs(kLegendX, y - 2, kLegendX + 20, y - 2, colour) +
                               " stroke-width=\"2\"");
    }
    svg_.text(attr("x", coord(kLegendX + 26)) + " " + attr("y", coord(y + 2)), name);
  }

  const devices::Motion& packets_;
  Svg svg_;
  std::int64_t endNs_ = 0;
  // Pixel positions by packet index, in step with packets_; the panels use one index for both.
  std::vector<double> xs_;
  double step_ = 1.0;
};

}  // namespace

std::string renderSvg(const devices::Motion& packets, const std::vector<std::int64_t>& timesNs,
                      std::string_view title) {
  return Drawing(packets, timesNs).draw(title);
}

}  // namespace plot
