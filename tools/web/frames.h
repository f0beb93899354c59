// What the page is sent over its WebSocket, one JSON text frame each:
//   hello    on connecting: the run so far (its state, latest sample, messages)
//   sample   a sample line, decoded: seq counts the run's samples from 1, t is
//            when its line was read (ms since the epoch), values the six numbers
//            as the line shows them, bends the four finger bends (0..3) as the
//            program decodes them, keys the keypad byte (0..255)
//   message  a line that is not a sample, n counting the run's messages from 1
//   end      the input ended
// Frames that waited for a client go together as one message, a JSON array of
// them. A client that loses frames sees it by the gaps in seq and n.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "devices/packet.h"

namespace web {

struct Sample {
  std::uint64_t seq = 0;
  double readAt = 0;  // ms since the epoch
  devices::Packet packet;
};

// The run as a new client needs it.
struct Snapshot {
  std::string run;     // tells one glove-web run from the next (a restart)
  std::string source;  // "standard input" or the file's name
  bool ended = false;
  std::optional<Sample> latest;
  std::uint64_t samples = 0;
  std::uint64_t messages = 0;                     // every message so far
  std::optional<std::string> firstMessage;        // the run's start-up line, kept
  const std::deque<std::string>* kept = nullptr;  // the newest messages
};

std::string sampleFrame(const Sample& sample);
std::string messageFrame(std::uint64_t n, std::string_view text);
std::string endFrame(std::uint64_t samples);
std::string helloFrame(const Snapshot& snapshot);

}  // namespace web
