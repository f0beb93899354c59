// A wire trace decoded by sigrok-cli and cut into packets.
#include "spi_trace.h"

#include <cstdio>
#include <sstream>

#include "support/child_process.h"

namespace e2e {

SpiWords decodeTrace(const std::filesystem::path& vcd, const std::string& port) {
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

TracePackets packetsAfterProbe(const std::vector<int>& words) {
  constexpr int kHeader = 0xA0;
  constexpr std::size_t kWords = 9;
  TracePackets result;
  std::size_t at = 0;
  while (at < words.size() && (words[at] == 0x00 || words[at] == 0xFF)) ++at;
  if (at == words.size() || words[at] != kHeader) {
    result.problem = "the probe does not find the header at its first poll";
    return result;
  }
  ++at;
  const std::size_t rest = words.size() - at;
  if (rest % kWords != 0) {
    result.problem = std::to_string(rest) + " words after the probe, not whole packets";
    return result;
  }
  for (std::size_t k = 0; at + kWords * k < words.size(); ++k) {
    const std::size_t p = at + kWords * k;
    if (words[p] != kHeader || words[p + 7] != 0 || words[p + 8] != 0) {
      result.problem = "packet " + std::to_string(k) + " is not a header, six bytes and two zeros";
      return result;
    }
    devices::Packet packet;
    for (int b = 0; b < devices::Packet::kDataBytes; ++b)
      packet.setByte(b, static_cast<std::uint8_t>(words[p + 1 + static_cast<std::size_t>(b)]));
    result.packets.push_back(packet);
  }
  return result;
}

}  // namespace e2e
