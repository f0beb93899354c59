// The view's model; see model.h.
#include "tools/view/model.h"

#include <algorithm>
#include <cstddef>

#include "cli/options.h"

namespace view {

// Turns raw bytes into lines, holds a saved run's lines until they are due, and folds lines into
// the state that is drawn. Bytes go through feed and, at end of input, finish; lines reach addLine
// directly or by way of PacedLines, and parseSampleLine decides there whether each is a sample or
// a message. An unfinished line and the dropping state last between feeds, so a line may span
// reads.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (const char c : bytes) {
    if (c == '\n') {
      if (!dropping_) lines.push_back(std::move(partial_));
      partial_.clear();
      dropping_ = false;
      continue;
    }
    if (dropping_) continue;
    // The byte after the limit makes the cut: 1024 characters and then a line end pass whole,
    // while a 1025th character is lost and triggers the note.
    if (partial_.size() == kMaxLine) {
      partial_ += cutNote_;
      lines.push_back(std::move(partial_));
      partial_.clear();
      dropping_ = true;
      ++cutLines_;
      continue;
    }
    partial_.push_back(c);
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (partial_.empty() || dropping_) return std::nullopt;
  std::string last = std::move(partial_);
  partial_.clear();
  return last;
}

namespace {

// The program's prompt, answered once samples come.
constexpr std::string_view kPrompt = "Press any keyboard key to begin.";

bool isBlank(std::string_view line) {
  return line.find_first_not_of(' ') == std::string_view::npos;
}

bool isPrompt(std::string_view line) {
  const std::size_t text = line.find_first_not_of(' ');
  return text != std::string_view::npos && line.substr(text) == kPrompt;
}

}  // namespace

std::vector<std::string> PacedLines::due(Millis now) {
  std::vector<std::string> lines;
  while (!waiting_.empty()) {
    const bool sample = parseSampleLine(waiting_.front()).has_value();
    if (sample && now < nextSampleAt_) break;
    // Counting from the later of plan and now keeps a delay from causing a burst: a sample planned
    // for 70 but released at 100 puts the next at 170. It also limits each call to one sample.
    if (sample) nextSampleAt_ = std::max(nextSampleAt_, now) + kPace;
    lines.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return lines;
}

std::optional<Millis> PacedLines::nextAt() const {
  if (waiting_.empty()) return std::nullopt;
  // Zero is never in the future, so a message at the front is due at once; one behind a sample
  // waits for it.
  return parseSampleLine(waiting_.front()) ? nextSampleAt_ : 0;
}

void Model::addLine(std::string_view line, Millis now) {
  if (const auto sample = parseSampleLine(line)) {
    if (samples_ == 0) dropAnsweredPrompt();
    latest_ = sample;
    ++samples_;
    lastAt_ = now;
    recent_.push_back(now);
    while (!recent_.empty() && recent_.front() < now - kRateWindow) recent_.pop_front();
    sinceSample_ = 0;
    return;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  messages_.push_back(cli::shownAgain(line));
  if (!first_) first_ = messages_.back();
  ++messageCount_;
  ++sinceSample_;
  if (messages_.size() > kMaxMessages) messages_.pop_front();
}

// The prompt and the blank lines around it, when they are the last messages.
void Model::dropAnsweredPrompt() {
  std::size_t keep = messages_.size();
  while (keep > 0 && isBlank(messages_[keep - 1])) --keep;
  if (keep == 0 || !isPrompt(messages_[keep - 1])) return;
  --keep;
  while (keep > 0 && isBlank(messages_[keep - 1])) --keep;
  const std::size_t dropped = messages_.size() - keep;
  messages_.resize(keep);
  // Subtracted, not recounted, because the total includes messages already pushed out of the
  // deque.
  messageCount_ -= dropped;
  if (messageCount_ == 0) first_.reset();
}

std::vector<std::string> Model::linesAfterLastSample() const {
  // The counter can pass what is kept: after 250 messages without a sample, only the newest 200
  // are returned.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(sinceSample_, messages_.size()));
  return {messages_.end() - static_cast<std::ptrdiff_t>(count), messages_.end()};
}

std::optional<double> Model::rate(Millis now) const {
  if (stale(now)) return std::nullopt;
  // Only the samples still inside the window at now count.
  auto first = recent_.begin();
  while (first != recent_.end() && *first < now - kRateWindow) ++first;
  const auto count = recent_.end() - first;
  if (count < 2) return std::nullopt;
  const Millis span = recent_.back() - *first;
  // Samples taken from one read share a time, and a zero span would divide by zero.
  if (span <= 0) return std::nullopt;
  // Intervals are counted, not samples: 15 samples 70 ms apart span 980 ms, giving 14 * 1000 /
  // 980, about 14.3.
  return static_cast<double>(count - 1) * 1000.0 / static_cast<double>(span);
}

std::optional<Millis> Model::sinceLastSample(Millis now) const {
  if (samples_ == 0) return std::nullopt;
  return now - lastAt_;
}

bool Model::stale(Millis now) const {
  const auto since = sinceLastSample(now);
  return since && *since >= kStaleAfter;
}

}  // namespace view
