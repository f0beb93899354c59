// The page's JSON frames; see frames.h.
#include "tools/web/frames.h"

#include <nlohmann/json.hpp>

#include "tools/view/sample_line.h"

namespace web {

namespace {

using nlohmann::json;

json sampleJson(const Sample& s) {
  const devices::Packet& p = s.packet;
  // The line's order: fingers, rotation, X, Y, Z, keys.
  json values = json::array();
  for (const std::uint8_t byte : {p.fingers, p.rotation, p.x, p.y, p.z, p.keys})
    values.push_back(devices::signedValue(byte));
  return {{"seq", s.seq},
          {"t", s.readAt},
          {"values", values},
          {"bends", view::fingerBends(p.fingers)},
          {"keys", p.keys}};
}

// Text from outside may hold bytes that are not UTF-8; they become U+FFFD
// rather than stopping the frame.
std::string dumped(const json& frame) {
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string sampleFrame(const Sample& sample) {
  json frame = sampleJson(sample);
  frame["type"] = "sample";
  return dumped(frame);
}

std::string messageFrame(std::uint64_t n, std::string_view text) {
  return dumped({{"type", "message"}, {"n", n}, {"text", text}});
}

std::string endFrame(std::uint64_t samples) {
  return dumped({{"type", "end"}, {"samples", samples}});
}

std::string helloFrame(const Snapshot& s) {
  json messages = json::array();
  if (s.kept != nullptr)
    for (const std::string& m : *s.kept) messages.push_back(m);
  return dumped({{"type", "hello"},
                 {"run", s.run},
                 {"source", s.source},
                 {"state", s.ended    ? "ended"
                           : s.latest ? "live"
                                      : "waiting"},
                 {"samples", s.samples},
                 {"sample", s.latest ? sampleJson(*s.latest) : json(nullptr)},
                 {"messageCount", s.messages},
                 {"first", s.firstMessage ? json(*s.firstMessage) : json(nullptr)},
                 {"messages", messages}});
}

}  // namespace web
