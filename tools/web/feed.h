// The input side of glove-web: the bytes of the program's output split into
// lines, told apart into samples and messages with glove-view's parser, a saved
// run held back to the program's pace as glove-view plays it, and what a newly
// connected page needs to know of the run so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/view/model.h"
#include "tools/web/frames.h"

namespace web {

// A moment of the run: steady milliseconds for the pace, and the wall clock
// (ms since the epoch) that the page compares with its own.
struct Moment {
  view::Millis now = 0;
  double wall = 0;
};

class Feed {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void sample(const Sample& sample) = 0;
    // text as shown (control characters escaped), n counting from 1.
    virtual void message(std::uint64_t n, const std::string& text) = 0;
    virtual void end(std::uint64_t samples) = 0;
  };

  Feed(bool paced, Sink& sink) : paced_(paced), sink_(sink) {}

  // Bytes read at the moment at.
  void bytes(std::string_view bytes, Moment at);
  // The input ended (what waits of a saved run still plays).
  void finish(Moment at);
  // A saved run: sends what is due at at.
  void release(Moment at);
  // When release has something to send next; nothing when nothing waits.
  std::optional<view::Millis> nextAt() const { return waiting_.nextAt(); }
  // Whether more of a saved run may be read now.
  bool wantsMore() const { return !paced_ || waiting_.wantsMore(); }
  bool ended() const { return ended_; }

  // The run so far; run and source are the caller's to fill in.
  Snapshot snapshot() const;

 private:
  void take(std::string line, Moment at);
  void endIfDone();

  bool paced_;
  Sink& sink_;
  view::LineSplitter splitter_{"glove-web"};
  view::PacedLines waiting_;
  view::Model model_;
  std::optional<Sample> latest_;
  bool inputEnded_ = false;
  bool ended_ = false;
};

}  // namespace web
