// What the view shows, built from the lines the program printed and when they
// came: the latest sample, the sample rate, the time since the last sample, and
// the message lines. Time is passed in (milliseconds since the view began), so
// tests need no clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/view/sample_line.h"

namespace view {

using Millis = std::int64_t;

// Splits a byte stream into lines. A line longer than kMaxLine is cut there, the
// rest of it up to its line end is dropped, and the line ends with a note that
// names the tool (" [glove-view: cut at 1024 characters]"), so the messages say so.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 1024;

  explicit LineSplitter(std::string_view tool = "glove-view")
      : cutNote_(" [" + std::string(tool) + ": cut at 1024 characters]") {}
  const std::string& cutNote() const { return cutNote_; }

  // The lines completed by these bytes, without their line ends.
  std::vector<std::string> feed(std::string_view bytes);
  // At end of input: the unterminated last line, if there is one.
  std::optional<std::string> finish();
  // Lines that were cut because they were too long.
  std::uint64_t cutLines() const { return cutLines_; }

 private:
  std::string cutNote_;
  std::string partial_;
  bool dropping_ = false;
  std::uint64_t cutLines_ = 0;
};

// A saved run played at the program's default rate: its messages at once, each
// sample kPace after the one before. Lines wait here until they are due.
class PacedLines {
 public:
  static constexpr Millis kPace = 70;
  static constexpr std::size_t kReadAhead = 256;  // a file is read ahead this far only

  void push(std::string line) { waiting_.push_back(std::move(line)); }
  // The lines due at now, oldest first; each sample is taken to have been shown
  // at now.
  std::vector<std::string> due(Millis now);
  // When the next waiting line is due; nothing when none waits.
  std::optional<Millis> nextAt() const;
  bool wantsMore() const { return waiting_.size() < kReadAhead; }
  bool empty() const { return waiting_.empty(); }

 private:
  std::deque<std::string> waiting_;
  Millis nextSampleAt_ = 0;
};

class Model {
 public:
  static constexpr Millis kStaleAfter = 1000;  // no sample this long: the glove is gone
  static constexpr Millis kRateWindow = 2000;  // the rate counts the samples of this window
  static constexpr std::size_t kMaxMessages = 200;

  // A line of the program's output, arrived at now.
  void addLine(std::string_view line, Millis now);

  const std::optional<devices::Packet>& latest() const { return latest_; }
  std::uint64_t samples() const { return samples_; }
  // Samples per second over the last kRateWindow; nothing until two samples
  // have come, and nothing while the glove is stale.
  std::optional<double> rate(Millis now) const;
  // How long ago the last sample came; nothing before the first.
  std::optional<Millis> sinceLastSample(Millis now) const;
  // True once a sample had come and none has for kStaleAfter or more.
  bool stale(Millis now) const;
  // The message lines, oldest first, shown as text from outside is shown
  // (control characters escaped), at most kMaxMessages.
  const std::deque<std::string>& messages() const { return messages_; }
  // Every message line so far, also those no longer kept; and the first of them
  // (the run's start-up line), which is kept whatever follows.
  std::uint64_t messageCount() const { return messageCount_; }
  const std::optional<std::string>& firstMessage() const { return first_; }
  // The message lines after the last sample line (every one when no sample
  // came), at most kMaxMessages: at the end of a run, the program's farewell.
  std::vector<std::string> linesAfterLastSample() const;

 private:
  // The first sample answers the program's prompt: it leaves the message area.
  void dropAnsweredPrompt();

  std::optional<devices::Packet> latest_;
  std::uint64_t samples_ = 0;
  Millis lastAt_ = 0;
  std::deque<Millis> recent_;  // times of the samples within the rate window
  std::deque<std::string> messages_;
  std::optional<std::string> first_;
  std::uint64_t messageCount_ = 0;
  std::uint64_t sinceSample_ = 0;  // message lines since the last sample line
};

}  // namespace view
