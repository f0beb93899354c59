// A wire trace decoded by sigrok-cli and cut into packets.
#include "spi_trace.h"

#include <cstdio>
#include <sstream>

#include "support/child_process.h"

namespace e2e {

SpiWords decodeTrace(const std::filesystem::path& vcd, const std::string& port) {
  // Standard error is joined to the output so that a message from the shell or from sigrok-cli
  // fails the tag check below and ends up in problem.
  const std::string command = "sigrok-cli -I vcd:compress=1000 -i '" + vcd.string() +
                              "' -P spi:clk=clock_" + port + ":miso=data_" + port + ":cs=latch_" +
                              port + ":cpol=1:cpha=0 -A spi=miso-data 2>&1";
  const std::string decoded = support::shellCommand(command).out;
  SpiWords result;
  std::istringstream in(decoded);
  for (std::string tag, hex; in >> tag >> hex;) {
    if (tag != "spi-1:") {
      result.problem = "not a decoded word: " + decoded.substr(0, 400);
      return result;
    }
    result.words.push_back(std::stoi(hex, nullptr, 16));
  }
  if (result.words.empty()) result.problem = "is sigrok-cli installed (tools/deps)? " + decoded;
  return result;
}

namespace {

constexpr int kHeader = 0xA0;
// What follows a header: six bytes and two trailing words.
constexpr std::size_t kAfterHeader = 8;

// The six bytes after the header at `header`.
devices::Packet bytesAfter(const std::vector<int>& words, std::size_t header) {
  devices::Packet packet;
  // There is no range check here: both callers first make sure that the eight words after the
  // header exist.
  for (int b = 0; b < devices::Packet::kDataBytes; ++b)
    packet.setByte(b, static_cast<std::uint8_t>(words[header + 1 + static_cast<std::size_t>(b)]));
  return packet;
}

}  // namespace

TracePackets packetsAfterProbe(const std::vector<int>& words) {
  constexpr std::size_t kWords = 1 + kAfterHeader;
  TracePackets result;
  std::size_t at = 0;
  while (at < words.size() && (words[at] == 0x00 || words[at] == 0xFF)) ++at;
  if (at == words.size() || words[at] != kHeader) {
    // Only idle words may come before the header: {0x00, 5, 0xA0} stops at the 5 and ends here.
    result.problem = "the probe does not find the header at its first poll";
    return result;
  }
  // The probe's header stands alone, so the very next word must begin a packet.
  ++at;
  while (at < words.size()) {
    const std::string where = "word " + std::to_string(at) + " (after " +
                              std::to_string(result.packets.size()) + " whole packets)";
    if (words[at] != kHeader) {
      result.problem = where + " is " + std::to_string(words[at]) + ", not a header";
      return result;
    }
    // Whole when its trailing words are the two zeros; only otherwise is a
    // header inside it a cut, since data bytes may be 0xA0 too.
    const bool whole = at + kWords <= words.size() && words[at + 7] == 0 && words[at + 8] == 0;
    std::size_t end = at + kWords;
    if (whole) {
      result.packets.push_back(bytesAfter(words, at));
    } else {
      // Looks for the next header within the nine words of a packet. In {H, H, 1, 2, 3, H, ...},
      // with H the header, the packet at 1 ends at 5, which counts as one cut, and reading goes on
      // from there.
      end = at + 1;
      while (end < words.size() && end < at + kWords && words[end] != kHeader) ++end;
      // Tested before the end of the trace, so a full nine words that end the trace are still
      // reported for their trailing words.
      if (end == at + kWords) {
        result.problem = where + " begins a packet whose trailing bytes are not two zeros";
        return result;
      }
      if (end == words.size() && result.cut == 0) {
        result.problem = where + " begins a packet the trace ends inside, with no packet cut";
        return result;
      }
      // A packet that simply runs off the end of the trace is not counted as cut.
      if (end < words.size()) ++result.cut;
    }
    at = end;
  }
  return result;
}

std::vector<devices::Packet> readsAfterProbe(const std::vector<int>& words) {
  std::vector<devices::Packet> reads;
  std::size_t at = 0;
  while (at < words.size() && words[at] != kHeader) ++at;
  // Steps over the probe's header. Without one, at is already past the end and the result is
  // empty.
  for (++at; at < words.size(); ++at) {
    if (words[at] != kHeader || at + kAfterHeader >= words.size()) continue;
    reads.push_back(bytesAfter(words, at));
    // Skips the words just read, header bytes among them; the loop's own step then reaches the
    // next poll. For H 1 2 3 H 1 2 3 4 5 6 0 0 the read is {1, 2, 3, H, 1, 2}, the 3 and 4 pass as
    // trailing words, and polling resumes at the 5.
    at += kAfterHeader;
  }
  return reads;
}

}  // namespace e2e
