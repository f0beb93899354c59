// The glove's bytes in a decoded trace, cut into the probe and the packets
// after it: what a whole packet is, and what only a glove giving a packet up
// can explain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/spi_trace.h"

namespace e2e {
namespace {

constexpr int H = 0xA0;

struct Row {
  const char* what;
  std::vector<int> words;
  std::size_t packets;  // whole ones
  std::size_t cut;
  const char* problem;  // the start of it; "" for none
};

TEST(TracePackets, WholePacketsCutOnesAndWhatNothingExplains) {
  const std::vector<Row> rows = {
      {"the mode command, the probe, two packets",
       {0xFF, 0x00, H, H, 1, 2, 3, 4, 5, 6, 0, 0, H, 7, 8, 9, 10, 11, 12, 0, 0},
       2,
       0,
       ""},
      {"data bytes of 0xA0 in a packet whose trailing words are zeros",
       {H, H, H, H, 0x5F, 1, 0x80, 0xFE, 0, 0},
       1,
       0,
       ""},
      {"a packet given up after three bytes, then read whole",
       {H, H, 1, 2, 3, H, 1, 2, 3, 4, 5, 6, 0, 0},
       1,
       1,
       ""},
      {"given up with only its last zero due",
       {H, H, 1, 2, 3, 4, 5, 6, 0, H, 1, 2, 3, 4, 5, 6, 0, 0},
       1,
       1,
       ""},
      {"after a cut the reader may stop inside a packet", {H, H, 1, H, 1, 2}, 0, 1, ""},
      {"no header at the first poll", {0x00, 5, H}, 0, 0, "the probe does not find"},
      {"a stray word between packets",
       {H, H, 1, 2, 3, 4, 5, 6, 0, 0, 9},
       1,
       0,
       "word 10 (after 1 whole packets) is 9, not a header"},
      {"trailing bytes that are not zeros",
       {H, H, 1, 2, 3, 4, 5, 6, 0, 7},
       0,
       0,
       "word 1 (after 0 whole packets) begins a packet whose trailing bytes"},
      {"a trace that ends inside a packet with nothing cut",
       {H, H, 1, 2, 3, 4, 5},
       0,
       0,
       "word 1 (after 0 whole packets) begins a packet the trace ends inside"},
  };
  for (const Row& row : rows) {
    const TracePackets read = packetsAfterProbe(row.words);
    EXPECT_EQ(read.problem.rfind(row.problem, 0), 0u) << row.what << ": " << read.problem;
    if (std::string(row.problem).empty()) {
      EXPECT_EQ(read.problem, "") << row.what;
      EXPECT_EQ(read.packets.size(), row.packets) << row.what;
      EXPECT_EQ(read.cut, row.cut) << row.what;
    }
  }
  const TracePackets cut = packetsAfterProbe(rows[2].words);  // given up after three bytes
  ASSERT_EQ(cut.packets.size(), 1u);
  EXPECT_EQ(cut.packets[0], (devices::Packet{1, 2, 3, 4, 5, 6}));
}

// The program's reads of the same words: a poll finds the header, then eight
// words are one read, wherever the glove's packets begin and end.
TEST(TracePackets, ReadsAreWhatTheProgramTookWhereverThePacketsWereCut) {
  const std::vector<int> words = {0xFF, 0x00, H, H, 1,  2,  3,  4, 5, 6, 0, 0,  // probe, one whole
                                  H,    1,    2, 3, H,  1,  2,  3, 4,  // cut: a spoiled read
                                  5,    6,    0, 0,                    // polls that find none
                                  H,    7,    8, 9, 10, 11, 12, 0, 0,  // whole again
                                  H,    1,    2};                      // the end of the run
  const std::vector<devices::Packet> reads = readsAfterProbe(words);
  EXPECT_EQ(reads, (std::vector<devices::Packet>{
                       {1, 2, 3, 4, 5, 6}, {1, 2, 3, 0xA0, 1, 2}, {7, 8, 9, 10, 11, 12}}));
}

}  // namespace
}  // namespace e2e
