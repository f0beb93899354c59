// A motion: the packets a glove sends, in order, played in a loop. A motion file
// has one packet per line, six numbers "x y z rotation fingers keys", each decimal
// or 0x-hex, 0 to 255; blank lines and # comments (whole-line or trailing) are
// ignored. The built-in demo moves the hand in all three axes, turns the wrist,
// bends the fingers and now and then lets the keypad byte drop to 0.
//
// MotionPlayer is the glove's packet source: it produces packet k at
// start + k / rate and hands out the newest one at a packet boundary, as a glove
// that reports continuously does; rate 0 means on demand (the next packet is
// always ready), so a reader gets the motion's packets exactly in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/virtual_glove.h"

namespace devices {

using Motion = std::vector<Packet>;

struct MotionParse {
  Motion packets;
  std::string error;  // empty when the motion was read; else what is wrong, and where
  bool ok() const { return error.empty(); }
};

// Enough for hours of motion at any sensible rate, small enough to keep in memory.
inline constexpr std::size_t kMaxMotionPackets = 1'000'000;

// Parses a motion from any stream. Stops at the first error; "line N: ..." names
// the line. Lines may be of any length; a motion without a packet is an error.
MotionParse parseMotion(std::istream& in);
// The same from a named file ("cannot open it: ..." when it cannot be read).
MotionParse loadMotion(const std::string& path);

// The built-in demo: kDemoPackets packets, one loop (5 s at 50 packets/s).
inline constexpr std::size_t kDemoPackets = 250;
Motion demoMotion();

class MotionPlayer final : public PacketSource {
 public:
  // The rate the glove reports at unless it is given another, in packets per
  // second: a report every 20 ms.
  static constexpr std::uint32_t kDefaultRate = 50;
  // The glove gives up a packet that the reader has left alone for longer than
  // one report period at that rate, and moves on to its next report. A reader
  // takes a packet in one go, with pauses of microseconds between its bytes.
  static constexpr std::int64_t kExpiryNs = kNsPerSecond / kDefaultRate;
  static constexpr std::uint32_t kOnDemand = 0;

  // rate: packets per second, kOnDemand for "always ready". start: the clock's
  // time at which packet 0 is produced.
  MotionPlayer(Motion motion, std::uint32_t rate, Clock& clock, std::int64_t start);

  bool nextPacket(Packet& packet) override;
  bool packetExpired() override;

  std::uint32_t rate() const { return rate_; }
  const Motion& motion() const { return motion_; }
  // Packets handed out, and produced packets never handed out (the reader was
  // too slow for them). An expired packet counts as handed out.
  std::uint64_t handedOut() const { return handedOut_; }
  std::uint64_t skipped() const { return skipped_; }

 private:
  std::uint64_t producedBy(std::int64_t now) const;

  const Motion motion_;
  const std::uint32_t rate_;
  Clock& clock_;
  const std::int64_t start_;

  std::uint64_t next_ = 0;     // the first packet (counted from 0, not wrapped) not yet handed out
  std::uint64_t current_ = 0;  // the packet handed out last
  std::int64_t lastTouch_ = 0;
  std::uint64_t handedOut_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace devices
