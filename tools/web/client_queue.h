// The frames waiting for one client, at most kFrames. A client that reads too
// slowly loses its oldest waiting samples first (the page sees the gap in their
// numbers) and its oldest messages only when no sample waits; the end of the
// run is never lost. A slow client never holds up the input or another client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace web {

using Frame = std::shared_ptr<const std::string>;  // one text, shared by every client

class ClientQueue {
 public:
  // Far more than one read of the input (4096 bytes, 83 sample lines) makes at once:
  // 18 s at the program's default rate, 0.18 s at a sample every tick.
  static constexpr std::size_t kFrames = 256;

  enum class Kind { kSample, kMessage, kEnd };

  void push(Frame frame, Kind kind);
  // The oldest waiting frame, taken out; nullptr when none waits.
  Frame pop();
  std::size_t size() const { return frames_.size(); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Entry {
    Frame frame;
    Kind kind;
  };
  std::deque<Entry> frames_;
  std::uint64_t dropped_ = 0;
};

}  // namespace web
