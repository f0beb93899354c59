// The view's layout; see layout.h.
#include "tools/view/layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace view {

namespace {

constexpr int kRightPanel = 38;  // columns right of the Z bar: numbers and bars
constexpr int kFingerStep = 4;   // bar cells per bend level
constexpr int kRotationBar = 25;
constexpr std::array<const char*, 4> kFingerNames = {"thumb", "index", "middle", "ring"};
constexpr std::array<const char*, 4> kFingerBits = {"7-6", "5-4", "3-2", "1-0"};
constexpr int kWrapIndent = 2;  // the rows a long message continues on

std::string format(const char* pattern, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// A signed byte as a cell 0 .. cells-1, -128 at 0 and 127 at the last.
int scaled(int value, int cells) { return (value + 128) * cells / 256; }

void drawBox(Screen& s, int column, int row, int innerWidth, int innerHeight,
             std::string_view title) {
  std::string edge(static_cast<std::size_t>(innerWidth) + 2, '-');
  edge.front() = '+';
  edge.back() = '+';
  s.put(column, row, edge, Style::kFrame);
  s.put(column, row + innerHeight + 1, edge, Style::kFrame);
  s.put(column + (innerWidth < 3 ? 1 : 2), row, title, Style::kTitle);
  for (int r = 1; r <= innerHeight; ++r) {
    s.put(column, row + r, "|", Style::kFrame);
    s.put(column + innerWidth + 1, row + r, "|", Style::kFrame);
  }
}

void drawStatus(const Model& model, Millis now, Screen& s) {
  std::string status = format(" glove-view   samples %llu", static_cast<unsigned long long>(model.samples()));
  if (const auto rate = model.rate(now))
    status += format("   rate %.1f/s", *rate);
  else
    status += "   rate --";
  const auto since = model.sinceLastSample(now);
  const double seconds = since ? static_cast<double>(*since) / 1000.0 : 0.0;
  if (!since) {
    status += "   no sample yet";
  } else if (!model.stale(now)) {
    status += format("   last sample %.1f s ago", seconds);
  }
  s.put(0, 0, status, Style::kTitle);
  if (model.stale(now))
    s.put(static_cast<int>(status.size()) + 3, 0, format(" STALE: no sample for %.1f s ", seconds),
          Style::kStale);
}

void drawBar(Screen& s, int column, int row, int filled, int cells) {
  s.put(column, row, "[", Style::kFrame);
  for (int i = 0; i < cells; ++i)
    s.put(column + 1 + i, row, i < filled ? "#" : ".", i < filled ? Style::kBar : Style::kPlain);
  s.put(column + 1 + cells, row, "]", Style::kFrame);
}

void drawSample(const devices::Packet& packet, Screen& s, int boxWidth, int boxHeight,
                int panel) {
  // The values as the sample line shows them.
  const int x = devices::signedValue(packet.x);
  const int y = devices::signedValue(packet.y);
  const int z = devices::signedValue(packet.z);
  const int rotation = devices::signedValue(packet.rotation);

  // The hand in the X/Y box: X to the right, Y up.
  const int markerColumn = 1 + scaled(x, boxWidth);
  const int markerRow = 2 + (boxHeight - 1 - scaled(y, boxHeight));
  s.put(markerColumn, markerRow, "@", Style::kMarker);

  // Z fills its bar from the bottom.
  const int zColumn = boxWidth + 3;
  const int zFilled = scaled(z, boxHeight + 1);
  for (int r = 0; r < zFilled; ++r) s.put(zColumn + 1, 1 + boxHeight - r, "#", Style::kBar);

  s.put(panel, 2, format("X %5d   Y %5d   Z %5d", x, y, z));

  // Rotation: a bar from its middle, to the right for positive values.
  s.put(panel, 4, format("rotation %5d", rotation));
  const int half = kRotationBar / 2;
  const int reach = (rotation * half + (rotation < 0 ? -64 : 64)) / 128;
  s.put(panel, 5, "[", Style::kFrame);
  for (int i = 0; i < kRotationBar; ++i) {
    const int offset = i - half;
    const bool lit = (reach > 0 && offset > 0 && offset <= reach) ||
                     (reach < 0 && offset < 0 && offset >= reach);
    s.put(panel + 1 + i, 5, offset == 0 ? "|" : lit ? "#" : ".",
          lit ? Style::kBar : Style::kPlain);
  }
  s.put(panel + 1 + kRotationBar, 5, "]", Style::kFrame);

  s.put(panel, 7,
        format("fingers 0x%02X %5d", unsigned{packet.fingers}, devices::signedValue(packet.fingers)));
  const auto bends = fingerBends(packet.fingers);
  for (std::size_t f = 0; f < bends.size(); ++f) {
    const int row = 8 + static_cast<int>(f);
    s.put(panel, row, format("%-6s %s", kFingerNames[f], kFingerBits[f]));
    drawBar(s, panel + 11, row, bends[f] * kFingerStep, 3 * kFingerStep);
    s.put(panel + 14 + 3 * kFingerStep, row, format("%d", bends[f]));
  }

  s.put(panel, 13,
        format("keys    0x%02X %5d", unsigned{packet.keys}, devices::signedValue(packet.keys)));
}

// A message in rows of at most width characters, broken at a space where one
// is in the second half of the row; the rows after the first are indented.
std::vector<std::string> wrapped(std::string_view text, int width) {
  const auto full = static_cast<std::size_t>(std::max(width, kWrapIndent + 1));
  std::vector<std::string> rows;
  std::string_view rest = text;
  std::size_t room = full;
  for (;;) {
    const std::string lead = rows.empty() ? "" : std::string(kWrapIndent, ' ');
    if (rest.size() <= room) {
      rows.push_back(lead + std::string(rest));
      return rows;
    }
    std::size_t cut = rest.rfind(' ', room);
    const bool atSpace = cut != std::string_view::npos && cut >= room / 2;
    if (!atSpace) cut = room;
    rows.push_back(lead + std::string(rest.substr(0, cut)));
    rest.remove_prefix(atSpace ? cut + 1 : cut);
    room = full - kWrapIndent;
  }
}

// The message area: every message, wrapped, while they fit. After that the
// first (the run's start-up line) stays on top, then a row that says how many
// lines are not shown, then the newest messages that fit whole, with a run of
// empty lines shown as one (or the end of the newest, when it alone is too long).
struct MessageRows {
  std::vector<std::string> rows;
  std::size_t marker = std::string::npos;  // the row that says what is not shown
};

MessageRows messageRows(const Model& model, int rows, int width) {
  const auto& messages = model.messages();
  const auto room = static_cast<std::size_t>(std::max(rows, 0));
  const std::uint64_t dropped = model.messageCount() - messages.size();
  MessageRows out;
  std::vector<std::string> all;
  for (const std::string& m : messages)
    for (std::string& r : wrapped(m, width)) all.push_back(std::move(r));
  if ((dropped == 0 && all.size() <= room) || room < 3 || !model.firstMessage()) {
    // Everything fits, or too few rows to pin anything: the newest rows.
    const std::size_t from = all.size() - std::min(all.size(), room);
    out.rows.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    return out;
  }
  std::vector<std::string> pinned = wrapped(*model.firstMessage(), width);
  pinned.resize(std::min(pinned.size(), room / 2));
  const std::size_t space = room - pinned.size() - 1;
  // The messages after the first, from the newest back, while they fit whole.
  const std::size_t after = dropped == 0 ? 1 : 0;
  std::vector<std::string> tail;
  std::size_t oldestShown = messages.size();
  for (std::size_t i = messages.size(); i > after; --i) {
    const std::string& m = messages[i - 1];
    if (m.empty() && i < messages.size() && messages[i].empty()) {
      oldestShown = i - 1;  // folded into the empty row after it
      continue;
    }
    std::vector<std::string> each = wrapped(m, width);
    if (tail.size() + each.size() > space) {
      if (tail.empty()) {  // the newest alone is too long: its end
        each.erase(each.begin(), each.end() - static_cast<std::ptrdiff_t>(space));
        tail = std::move(each);
        oldestShown = i - 1;
      }
      break;
    }
    tail.insert(tail.begin(), each.begin(), each.end());
    oldestShown = i - 1;
  }
  const std::uint64_t hidden = model.messageCount() - 1 - (messages.size() - oldestShown);
  out.rows = std::move(pinned);
  out.marker = out.rows.size();
  out.rows.push_back(hidden > 0 ? "  ... " + std::to_string(hidden) +
                                      (hidden == 1 ? " line" : " lines") + " not shown"
                                : "  ...");
  out.rows.insert(out.rows.end(), tail.begin(), tail.end());
  return out;
}

void drawMessages(const Model& model, Screen& s, int top) {
  const int rule = top;
  s.put(0, rule, std::string(static_cast<std::size_t>(s.width()), '-'), Style::kFrame);
  s.put(2, rule, " messages ", Style::kTitle);
  const int rows = s.height() - rule - 1;
  // One column short of the edge: the bottom-right cell is never written.
  const MessageRows lines = messageRows(model, rows, s.width() - 1);
  for (std::size_t i = 0; i < lines.rows.size(); ++i)
    s.put(0, rule + 1 + static_cast<int>(i), lines.rows[i],
          i == lines.marker ? Style::kFrame : Style::kPlain);
}

void drawTooSmall(const Model& model, Screen& s) {
  s.put(0, 0, format("glove-view needs %dx%d; this terminal is %dx%d", kMinWidth, kMinHeight,
                     s.width(), s.height()), Style::kStale);
  if (const auto& packet = model.latest()) {
    using devices::signedValue;
    s.put(0, 1, format("fingers %d rot %d X %d Y %d Z %d keys %d", signedValue(packet->fingers),
                       signedValue(packet->rotation), signedValue(packet->x), signedValue(packet->y),
                       signedValue(packet->z), signedValue(packet->keys)));
  }
}

}  // namespace

void draw(const Model& model, Millis now, Screen& s) {
  if (s.width() < kMinWidth || s.height() < kMinHeight) {
    drawTooSmall(model, s);
    return;
  }
  // The extra rows of a taller terminal go half to the box, half to the messages.
  const int boxHeight = 12 + (s.height() - kMinHeight) / 2;
  const int boxWidth = s.width() - kRightPanel - 8;
  const int panel = boxWidth + 8;
  drawStatus(model, now, s);
  drawBox(s, 0, 1, boxWidth, boxHeight, " X/Y ");
  drawBox(s, boxWidth + 3, 1, 1, boxHeight, "Z");
  if (const auto& sample = model.latest()) drawSample(*sample, s, boxWidth, boxHeight, panel);
  else s.put(panel, 2, "waiting for the first sample");
  drawMessages(model, s, boxHeight + 3);
}

}  // namespace view
