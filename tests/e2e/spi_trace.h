// A wire trace read back as the glove's bytes: sigrok-cli's SPI decoder run on
// the clock, data and latch lines of one port, and the decoded words cut into
// the probe and the packets that follow it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/packet.h"

namespace e2e {

struct SpiWords {
  std::vector<int> words;
  std::string problem;  // empty when sigrok-cli decoded the trace
};

// The program's byte reader is SPI mode 2: the clock idles high, the program
// takes each bit before the clock falls and the glove shifts on the rise; the
// latch pulse before each byte is the chip select, active low. port is the
// data-register address as the trace's signal names have it ("378").
SpiWords decodeTrace(const std::filesystem::path& vcd, const std::string& port);

struct TracePackets {
  std::vector<devices::Packet> packets;  // the whole ones in order; six bytes each
  // Packets after the probe's that the glove gave up part way: a header came
  // where one of their bytes was due, as when the reader left a packet longer
  // than the glove waits.
  std::size_t cut = 0;
  std::string problem;  // empty when the words are the probe, then packets
};

// First the mode command's clock pulses with the latch low, which the decoder
// takes for words of the idle data line (0x00 or 0xFF); then the probe's header;
// then nothing but packets: the header, six bytes and two trailing zeros each,
// or, when its trailing words are not the two zeros, a header and fewer words
// before the next header: the glove gave the packet up. The trace may
// end inside a packet only after a cut, which leaves the reader polling words
// of a packet it does not take for a header.
TracePackets packetsAfterProbe(const std::vector<int>& words);

// The same words as the program's reader takes them after the probe's header:
// a poll of one word, and when it is the header the six bytes and two trailing
// words after it make one read. Where the glove gave a packet up, a read holds
// words of two packets, as the program saw them.
std::vector<devices::Packet> readsAfterProbe(const std::vector<int>& words);

}  // namespace e2e
