// Which lines of the program's output are sample lines and what they hold, and
// the finger bends a fingers byte gives.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "tools/view/sample_line.h"

namespace {

std::string lineOf(int fingers, int rotation, int x, int y, int z, int keys) {
  char text[64];
  std::snprintf(text, sizeof text, "%8d%8d%8d%8d%8d%8d", fingers, rotation, x, y, z, keys);
  return text;
}

// The values a packet shows, in the sample line's order.
std::array<int, 6> shown(const devices::Packet& p) {
  using devices::signedValue;
  return {signedValue(p.fingers), signedValue(p.rotation), signedValue(p.x),
          signedValue(p.y),       signedValue(p.z),        signedValue(p.keys)};
}

TEST(SampleLine, ReadsTheProgramsLines) {
  struct Row {
    std::string line;
    devices::Packet packet;
  };
  const Row rows[] = {
      // The program's own examples: bytes F6 14 00 05 2A FF and 00 FF 01 7F 80 83.
      {"      42       5     -10      20       0      -1", {0xF6, 0x14, 0x00, 0x05, 0x2A, 0xFF}},
      {"    -128     127       0      -1       1    -125", {0x00, 0xFF, 0x01, 0x7F, 0x80, 0x83}},
      {lineOf(-128, -128, -128, -128, -128, -128), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {lineOf(127, 127, 127, 127, 127, 127), {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}},
      {lineOf(0, 0, 0, 0, 0, 0) + "\r", {0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    const auto packet = view::parseSampleLine(row.line);
    ASSERT_TRUE(packet) << "'" << row.line << "'";
    EXPECT_EQ(*packet, row.packet) << row.line;
  }
}

TEST(SampleLine, EveryByteValueInEveryFieldReadsBack) {
  for (int field = 0; field < 6; ++field) {
    for (int value = -128; value <= 127; ++value) {
      int v[6] = {1, 2, 3, 4, 5, 6};
      v[field] = value;
      const auto packet = view::parseSampleLine(lineOf(v[0], v[1], v[2], v[3], v[4], v[5]));
      ASSERT_TRUE(packet) << "field " << field << " value " << value;
      EXPECT_EQ(shown(*packet)[static_cast<std::size_t>(field)], value) << "field " << field;
    }
  }
}

TEST(SampleLine, EverythingElseIsAMessage) {
  const std::string good = lineOf(42, 5, -10, 20, 0, -1);
  // The good line with one 8-character field replaced.
  auto withField = [&](int field, const std::string& text) {
    std::string line = good;
    line.replace(static_cast<std::size_t>(field) * 8, 8, text);
    return line;
  };
  auto prefixed = [](char c, const std::string& rest) {
    std::string line(1, c);
    line += rest;
    return line;
  };
  const std::string rows[] = {
      "",
      "            Press any keyboard key to begin.",
      "Waiting for glove....(press any key to exit)",
      good.substr(1),  // 47 characters
      prefixed(' ', good),  // 49 characters
      good + " ",
      good + "\r\r",
      prefixed('\t', good.substr(1)),
      lineOf(42, 5, -10, 20, 0, 128),  // not a signed byte
      lineOf(42, 5, -10, 20, 0, -129),
      lineOf(42, 5, -10, 20, 999, -1),
      withField(0, "     +42"),  // %d writes no plus sign,
      withField(0, "      -0"),  // no negative zero,
      withField(1, "     005"),  // no leading zeros
      withField(0, "    4 2 "),
      withField(2, "        "),
      withField(3, "       -"),
      withField(4, "    - 20"),
      withField(5, "      1a"),
      withField(5, "-1      "),  // numbers are right-aligned
  };
  for (const std::string& line : rows)
    EXPECT_FALSE(view::parseSampleLine(line)) << "'" << line << "'";
}

TEST(SampleLine, FingerBendsAreThreeMinusEachBitPair) {
  struct Row {
    int byte;
    std::array<int, 4> bends;  // bits 7-6, 5-4, 3-2, 1-0
  };
  const Row rows[] = {
      {0x00, {3, 3, 3, 3}}, {0xFF, {0, 0, 0, 0}}, {0x1B, {3, 2, 1, 0}},
      {0xC0, {0, 3, 3, 3}}, {0x2A, {3, 1, 1, 1}}, {0xE4, {0, 1, 2, 3}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(view::fingerBends(static_cast<std::uint8_t>(row.byte)), row.bends)
        << "byte 0x" << std::hex << row.byte;
}

}  // namespace
