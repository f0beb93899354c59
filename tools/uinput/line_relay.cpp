// Splits sample lines from messages; see line_relay.h.
#include "tools/uinput/line_relay.h"

namespace uinput {

namespace {

// A sample line and a carriage return (a file saved with DOS line ends).
constexpr std::size_t kLongestSampleLine = view::kSampleLineLength + 1;

}  // namespace

// partial_ doubles as the buffer that joins a message to its line end, so feed() and finish() move
// their line out of it first.
void LineRelay::complete(std::string_view line, std::string_view end) {
  if (const auto sample = view::parseSampleLine(line)) {
    handler_.sample(*sample);
  } else {
    partial_.assign(line);
    partial_ += end;
    handler_.message(partial_);
  }
  partial_.clear();
}

void LineRelay::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::size_t taken = newline == std::string_view::npos ? bytes.size() : newline + 1;
    const std::string_view piece = bytes.substr(0, taken);
    bytes.remove_prefix(taken);
    // The start of this line has already gone out, so the rest follows unparsed, up to and
    // including its line feed.
    if (passing_) {
      handler_.message(piece);
      passing_ = newline == std::string_view::npos;
      continue;
    }
    if (newline == std::string_view::npos) {
      partial_.append(piece);
      if (partial_.size() > kLongestSampleLine) {
        handler_.message(partial_);
        partial_.clear();
        passing_ = true;
      }
      continue;
    }
    // A line begun in an earlier chunk is joined before parsing: "12 3" and then "4\n" give "12
    // 34".
    if (partial_.empty()) {
      complete(piece.substr(0, piece.size() - 1), "\n");
    } else {
      partial_.append(piece.substr(0, piece.size() - 1));
      const std::string line = std::move(partial_);
      partial_.clear();
      complete(line, "\n");
    }
  }
}

// An overlong line has already been handed on. For any other last line end is empty, so the
// message gains no line feed the input lacked.
void LineRelay::finish() {
  if (passing_ || partial_.empty()) return;
  const std::string line = std::move(partial_);
  partial_.clear();
  complete(line, "");
}

}  // namespace uinput
