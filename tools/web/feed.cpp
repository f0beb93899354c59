// The input side; see feed.h.
#include "tools/web/feed.h"

#include <vector>

namespace web {

// Turns input bytes into sink calls: the splitter cuts lines, take hands each to the model, and a
// change in its sample count decides between sample and message. In a paced feed, lines wait until
// release finds them due. endIfDone reports the end once, when the input is over and nothing
// waits.
void Feed::bytes(std::string_view bytes, Moment at) {
  for (std::string& line : splitter_.feed(bytes)) {
    if (paced_)
      waiting_.push(std::move(line));
    else
      take(std::move(line), at);
  }
  if (paced_) release(at);
}

void Feed::finish(Moment at) {
  if (auto last = splitter_.finish()) {
    if (paced_)
      waiting_.push(std::move(*last));
    else
      take(std::move(*last), at);
  }
  // Set before release, whose own endIfDone may then end the run; the call after it returns at
  // ended_.
  inputEnded_ = true;
  if (paced_) release(at);
  endIfDone();
}

void Feed::release(Moment at) {
  for (std::string& line : waiting_.due(at.now)) take(std::move(line), at);
  endIfDone();
}

void Feed::take(std::string line, Moment at) {
  const std::uint64_t samples = model_.samples();
  model_.addLine(line, at.now);
  if (model_.samples() != samples) {
    latest_ = Sample{model_.samples(), at.wall, *model_.latest()};
    sink_.sample(*latest_);
  } else {
    sink_.message(model_.messageCount(), model_.messages().back());
  }
}

void Feed::endIfDone() {
  if (ended_ || !inputEnded_ || !waiting_.empty()) return;
  ended_ = true;
  sink_.end(model_.samples());
}

Snapshot Feed::snapshot() const {
  Snapshot s;
  s.ended = ended_;
  s.latest = latest_;
  s.samples = model_.samples();
  s.messages = model_.messageCount();
  s.firstMessage = model_.firstMessage();
  s.kept = &model_.messages();
  return s;
}

}  // namespace web
