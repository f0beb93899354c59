// A motion: the packets a glove sends, in order; the motion file that holds
// one, the built-in demo, and MotionPlayer, which plays a motion as the glove's
// packet source.
//
// A motion file has one packet a line, "x y z rotation fingers keys": the
// packet's bytes in packet order, each decimal or 0x-hex, 0 to 255 (not the
// sample line, which prints fingers rotation x y z keys as signed numbers).
// Blank lines and # comments (whole-line or trailing) are ignored. A timed file
// (a recording) leads every line with the packet's time in milliseconds since
// the recording began (0, 20, 12.5), never decreasing; its first packet line
// decides whether a file is all timed or all untimed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/packet.h"
#include "devices/virtual_glove.h"

namespace devices {

using Motion = std::vector<Packet>;
// The time of each packet of a timed motion, in nanoseconds since the recording
// began, never decreasing; empty for an untimed motion.
using MotionTimes = std::vector<std::int64_t>;

struct MotionParse {
  Motion packets;
  MotionTimes timesNs;  // one per packet for a timed file, else empty
  std::string error;    // empty when the motion was read; else what is wrong, and where
  bool ok() const { return error.empty(); }
  bool timed() const { return !timesNs.empty(); }
};

// Enough for hours of motion at any sensible rate, small enough to keep in memory.
inline constexpr std::size_t kMaxMotionPackets = 1'000'000;
// Room for that many packets with comments; a stream that goes on past it (a
// device such as /dev/zero) is refused there instead of read for ever.
inline constexpr std::size_t kMaxMotionBytes = std::size_t{64} << 20;
// The latest time a timed packet may have: over eleven days.
inline constexpr std::uint64_t kMaxMotionMs = 1'000'000'000;

// Parses a motion from any stream. Stops at the first error; "line N: ..." names
// the line, and text from the file in a message is escaped. Lines may be of any
// length, up to kMaxMotionBytes in all; a motion without a packet is an error.
MotionParse parseMotion(std::istream& in);
// The same from a named file ("cannot open it: ..." when it cannot be read).
MotionParse loadMotion(const std::string& path);

// One line of a timed motion file, without its line end: the time in whole
// milliseconds, then the packet's six bytes in decimal.
std::string timedMotionLine(std::int64_t ms, const Packet& packet);

// The built-in demo: kDemoPackets packets, one loop (5 s at 50 packets/s).
inline constexpr std::size_t kDemoPackets = 250;
Motion demoMotion();

// A glove that reports continuously: packet k is produced at start + k / rate,
// round and round, and a packet boundary hands out the newest one; rate 0 hands
// out every packet in order. A timed motion is produced at start + t_k - t_0
// instead, from the call of start() (glove-sim: the key that starts the sample
// lines), with packet 0 ready until then. Played once, it has nothing more to
// report after its last packet (ended()); looped, each round follows the last
// packet by the last gap (a gap of 0 counts as one report at the default rate).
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
  // time at which packet 0 is produced (for a timed motion, see above).
  MotionPlayer(Motion motion, std::uint32_t rate, Clock& clock, std::int64_t start);
  // A timed motion (times: one per packet, never decreasing), played once or in a loop.
  enum class Play : std::uint8_t { kOnce, kLoop };
  MotionPlayer(Motion motion, MotionTimes times, Play play, Clock& clock);

  // The play of a timed motion begins now (later calls change nothing; an
  // untimed motion ignores it). Called from the foreground while the reader may
  // be the timer interrupt: it only records the time, which the next packet
  // boundary takes up.
  void start();
  bool started() const { return started_; }

  // The span a timed motion takes to play once (its last packet's time), and the
  // period of its loop.
  std::int64_t playNs() const { return times_.empty() ? 0 : times_.back(); }
  std::int64_t loopPeriodNs() const { return period_; }

  bool nextPacket(Packet& packet) override;
  bool packetExpired() override;
  void packetTaken() override;

  // kOnDemand also for a timed motion, whose times say when each packet comes.
  std::uint32_t rate() const { return rate_; }
  bool timed() const { return !times_.empty(); }
  const Motion& motion() const { return motion_; }
  // Packets handed out, and produced packets never handed out (the reader was
  // too slow for them). An expired packet counts as handed out.
  std::uint64_t handedOut() const { return handedOut_; }
  std::uint64_t skipped() const { return skipped_; }
  // A timed motion played once has handed out its last packet: the glove has
  // nothing more to report. Safe to read while the tick runs.
  bool ended() const { return ended_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t producedBy(std::int64_t now) const;

  std::uint64_t producedByTimes(std::int64_t elapsed) const;
  bool onDemand() const { return rate_ == kOnDemand && times_.empty(); }
  std::int64_t touchTime() { return coarseTouch_ ? clock_.coarseNow() : clock_.now(); }

  const Motion motion_;
  const MotionTimes times_;  // empty: played at rate_
  const Play play_ = Play::kLoop;
  const std::int64_t period_ = 0;  // of a timed loop
  const std::uint32_t rate_;
  Clock& clock_;
  // Whether the reader left a packet alone too long is judged on the clock's
  // coarse time when its lag is small against the expiry (see the constructor).
  const bool coarseTouch_;
  const std::int64_t expiryNs_;
  std::int64_t start_;
  bool started_;                   // a timed motion holds packet 0 until its start
  bool takenBeforeStart_ = false;  // packet 0 was taken whole while it was held
  static constexpr std::int64_t kNoStart = -1;
  std::atomic<std::int64_t> startAt_{kNoStart};  // set by start(), taken up at a boundary
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);

  std::uint64_t next_ = 0;     // the first packet (counted from 0, not wrapped) not yet handed out
  std::uint64_t current_ = 0;  // the packet handed out last
  std::int64_t lastTouch_ = 0;
  std::uint64_t handedOut_ = 0;
  std::uint64_t skipped_ = 0;
  std::atomic<bool> ended_{false};
};

}  // namespace devices
