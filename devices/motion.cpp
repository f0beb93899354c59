#include "devices/motion.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <numbers>
#include <utility>

#include "devices/number.h"

namespace devices {

// --- motion files ------------------------------------------------------------

namespace {

constexpr int kFields = 6;
constexpr std::array<const char*, kFields> kFieldNames{"x",        "y",       "z",
                                                       "rotation", "fingers", "keys"};

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One number as its characters come; a message shows only its first characters.
class Token {
 public:
  bool empty() const { return text_.empty(); }
  void add(char c) { text_.push_back(c); }
  void clear() { text_.clear(); }  // keeps the storage for the next token

  ParsedNumber number() const { return parseDecimalOrHex(text_, 255); }
  std::string shown() const {
    return text_.size() > kKept ? text_.substr(0, kKept) + "..." : text_;
  }

 private:
  static constexpr std::size_t kKept = 24;
  std::string text_;
};

class MotionReader {
 public:
  MotionParse read(std::istream& in) {
    std::streambuf* buf = in.rdbuf();
    if (!buf) return failed("cannot be read");
    for (;;) {
      const int c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      if (!take(static_cast<char>(c))) return std::move(result_);
    }
    if (!endLine()) return std::move(result_);
    if (result_.packets.empty()) return failed("no packets: every line is blank or a comment");
    return std::move(result_);
  }

 private:
  bool take(char c) {
    if (c == '\n') {
      if (!endLine()) return false;
      ++line_;
      comment_ = false;
      return true;
    }
    if (comment_) return true;
    if (c == '#') {
      comment_ = true;
      return endToken();
    }
    if (isBlank(c)) return endToken();
    token_.add(c);
    return true;
  }

  bool endToken() {
    if (token_.empty()) return true;
    if (fields_ < kFields) {
      const std::string field = kFieldNames[static_cast<std::size_t>(fields_)];
      const ParsedNumber number = token_.number();
      if (number.fault == NumberFault::kNotNumber) {
        return lineError(field + ": \"" + token_.shown() +
                         "\" is not a number (write decimal 0 to 255 or hex 0x00 to 0xFF)");
      }
      if (number.fault == NumberFault::kTooLarge) {
        return lineError(field + ": " + token_.shown() + " is out of range (0 to 255)");
      }
      values_[static_cast<std::size_t>(fields_)] = static_cast<std::uint8_t>(number.value);
    }
    ++fields_;
    token_.clear();
    return true;
  }

  bool endLine() {
    if (!endToken()) return false;
    if (fields_ == 0) return true;
    if (fields_ != kFields) {
      return lineError("expected 6 numbers (x y z rotation fingers keys), found " +
                       std::to_string(fields_));
    }
    fields_ = 0;
    if (result_.packets.size() == kMaxMotionPackets) {
      return lineError("more than " + std::to_string(kMaxMotionPackets) + " packets");
    }
    Packet p;
    p.x = values_[0];
    p.y = values_[1];
    p.z = values_[2];
    p.rotation = values_[3];
    p.fingers = values_[4];
    p.keys = values_[5];
    result_.packets.push_back(p);
    return true;
  }

  bool lineError(const std::string& what) {
    result_ = failed("line " + std::to_string(line_) + ": " + what);
    return false;
  }
  static MotionParse failed(std::string what) {
    MotionParse r;
    r.error = std::move(what);
    return r;
  }

  MotionParse result_;
  std::size_t line_ = 1;
  bool comment_ = false;
  Token token_;
  int fields_ = 0;
  std::array<std::uint8_t, kFields> values_{};
};

}  // namespace

MotionParse parseMotion(std::istream& in) {
  return MotionReader().read(in);
}

MotionParse loadMotion(const std::string& path) {
  MotionParse r;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    r.error = std::string("cannot open it: ") + std::strerror(errno);
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    r.error = "cannot open it: it is a directory";
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = std::string("cannot open it: ") + std::strerror(errno);
    return r;
  }
  return parseMotion(in);
}

// --- the built-in demo -------------------------------------------------------

namespace {

// The axes stay inside 8..120: one side of both the signed display's wrap
// (127 to -128) and the filters' unsigned wrap (255 to 0), so the hand moves
// smoothly in both readings.
constexpr int kAxisCentre = 64;
constexpr std::uint8_t kNoKey = 0xFF;  // keypad byte with no key down
// Once per loop the keypad byte drops to 0 for a moment (0.2 s at 50 packets/s),
// long enough that a program sampling a few times a second sees it.
constexpr std::size_t kKeysZeroFrom = 200;
constexpr std::size_t kKeysZeroPackets = 10;

// A whole number of cycles per loop, so the loop joins without a step.
int wave(std::size_t i, int amplitude, int cycles, double phase) {
  const double turn =
      2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kDemoPackets);
  return static_cast<int>(std::lround(amplitude * std::sin(cycles * turn + phase)));
}

std::uint8_t axis(std::size_t i, int amplitude, int cycles, double phase) {
  return static_cast<std::uint8_t>(kAxisCentre + wave(i, amplitude, cycles, phase));
}

// Four 2-bit fields, bits 7-6 first; each finger bends from 0 to 3 and back twice
// a loop, a little after the one before it, as a hand closing into a fist.
std::uint8_t fingers(std::size_t i) {
  unsigned byte = 0;
  for (int finger = 0; finger < 4; ++finger) {
    const double phase = std::numbers::pi / 2.0 - finger * std::numbers::pi / 4.0;
    const double turn =
        4.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kDemoPackets);
    const auto bend = static_cast<unsigned>(std::lround(1.5 + 1.5 * std::sin(turn + phase)));
    byte = (byte << 2) | bend;
  }
  return static_cast<std::uint8_t>(byte);
}

}  // namespace

Motion demoMotion() {
  Motion motion(kDemoPackets);
  for (std::size_t i = 0; i < kDemoPackets; ++i) {
    Packet& p = motion[i];
    p.x = axis(i, 56, 1, 0.0);
    p.y = axis(i, 40, 2, std::numbers::pi / 3.0);
    p.z = axis(i, 48, 1, std::numbers::pi / 2.0);
    p.rotation = axis(i, 48, 1, std::numbers::pi);
    p.fingers = fingers(i);
    const bool keysZero = i >= kKeysZeroFrom && i < kKeysZeroFrom + kKeysZeroPackets;
    p.keys = keysZero ? 0x00 : kNoKey;
  }
  return motion;
}

// --- the player --------------------------------------------------------------

MotionPlayer::MotionPlayer(Motion motion, std::uint32_t rate, Clock& clock, std::int64_t start)
    : motion_(std::move(motion)), rate_(rate), clock_(clock), start_(start), lastTouch_(start) {}

// Packets produced by then: packet k is produced at start + k / rate.
std::uint64_t MotionPlayer::producedBy(std::int64_t now) const {
  if (now < start_) return 0;
  const auto elapsed = static_cast<std::uint64_t>(now - start_);
  const auto perSecond = static_cast<std::uint64_t>(kNsPerSecond);
  // Split so that no product overflows, whatever the run's length.
  return elapsed / perSecond * rate_ + elapsed % perSecond * rate_ / perSecond + 1;
}

bool MotionPlayer::nextPacket(Packet& packet) {
  if (motion_.empty()) return false;
  const std::int64_t now = clock_.now();
  lastTouch_ = now;
  std::uint64_t k = next_;
  if (rate_ != kOnDemand) {
    const std::uint64_t produced = producedBy(now);
    if (produced <= next_) return false;
    k = produced - 1;  // the newest; the ones before it are gone
    skipped_ += k - next_;
  }
  packet = motion_[k % motion_.size()];
  current_ = k;
  next_ = k + 1;
  ++handedOut_;
  return true;
}

bool MotionPlayer::packetExpired() {
  const std::int64_t now = clock_.now();
  const bool expired = now - lastTouch_ > kExpiryNs;
  lastTouch_ = now;
  // On demand the reader never loses a packet: the one it abandoned comes again.
  if (expired && rate_ == kOnDemand) next_ = current_;
  return expired;
}

}  // namespace devices
