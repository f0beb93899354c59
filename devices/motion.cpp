#include "devices/motion.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <numbers>
#include <utility>

#include "cli/options.h"
#include "devices/number.h"

namespace devices {

// --- motion files ------------------------------------------------------------

namespace {

constexpr int kFields = 6;
constexpr int kTimedFields = kFields + 1;
constexpr std::array<const char*, kFields> kFieldNames{"x",        "y",       "z",
                                                       "rotation", "fingers", "keys"};
constexpr const char* kUntimedForm = "x y z rotation fingers keys";
constexpr const char* kTimedForm = "time x y z rotation fingers keys";

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A number's text as it came; a message shows only its first characters, escaped.
std::string shownToken(const std::string& text) {
  constexpr std::size_t kKept = 24;
  return cli::shown(text, kKept);
}

// Milliseconds, decimal with an optional fraction, as nanoseconds (finer digits
// are dropped). False when the text is not of that form; tooLarge beyond kMaxMotionMs.
bool milliseconds(const std::string& text, std::int64_t& ns, bool& tooLarge) {
  constexpr std::size_t kNsDigits = 6;
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const ParsedNumber ms = parseNumber(whole, 10, kMaxMotionMs);
  if (ms.fault == NumberFault::kNotNumber) return false;
  if (point != std::string::npos && !allDigits(fraction)) return false;
  tooLarge = ms.fault == NumberFault::kTooLarge;
  std::string nsDigits = fraction.substr(0, kNsDigits);
  nsDigits.resize(kNsDigits, '0');
  ns = static_cast<std::int64_t>(ms.value) * kNsPerMillisecond +
       static_cast<std::int64_t>(parseNumber(nsDigits, 10, kNsPerMillisecond - 1).value);
  return true;
}

// The line people copy from the screen is the program's sample line, another
// order and signed: said where a negative number is refused.
constexpr const char* kScreenLineNote =
    "a motion line is the packet's bytes 0 to 255 in packet order (x y z rotation fingers "
    "keys), not the sample line's signed numbers (fingers rotation x y z keys)";

// The byte a sample line's negative number (-128 to -1) stands for, as text;
// empty for any other text.
std::string screenByte(const std::string& text) {
  if (text.size() < 2 || text[0] != '-') return {};
  const ParsedNumber magnitude = parseNumber(std::string_view(text).substr(1), 10, 128);
  if (!magnitude.ok() || magnitude.value == 0) return {};
  return std::to_string(256 - magnitude.value);
}

// Either kind of number a motion line holds.
bool isNumber(const std::string& text) {
  std::int64_t ns = 0;
  bool tooLarge = false;
  return parseDecimalOrHex(text, 255).fault != NumberFault::kNotNumber ||
         milliseconds(text, ns, tooLarge);
}

std::string millisecondsText(std::int64_t ns) {
  std::string s = std::to_string(ns / kNsPerMillisecond);
  if (const std::int64_t fraction = ns % kNsPerMillisecond; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    s += "." + digits;
  }
  return s + " ms";
}

// Reads line by line: a line's numbers are kept as text until its end, since only
// their count says whether the first is a time.
class MotionReader {
 public:
  MotionParse read(std::istream& in) {
    std::streambuf* buf = in.rdbuf();
    if (!buf) return failed("cannot be read");
    for (std::size_t bytes = 0;; ++bytes) {
      const int c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      if (bytes == kMaxMotionBytes) {
        return failed("more than " + std::to_string(kMaxMotionBytes >> 20) +
                      " MiB, which no motion file is: give a file of packet lines (a device "
                      "such as /dev/zero never ends)");
      }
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
      endToken();
      return true;
    }
    if (isBlank(c)) {
      endToken();
      return true;
    }
    // Text outside comments is numbers: a control byte there means this is no
    // motion file (a device, a binary), and is named rather than collected.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return lineError("byte " + cli::shown(std::string_view(&c, 1)) +
                       " is a control character; a motion file is text, one packet a line");
    }
    inToken_ = true;
    if (fields_ < kTimedFields) tokens_[static_cast<std::size_t>(fields_)].push_back(c);
    return true;
  }

  void endToken() {
    if (!inToken_) return;
    inToken_ = false;
    ++fields_;
  }

  bool endLine() {
    endToken();
    if (fields_ == 0) return true;
    const int fields = fields_;
    fields_ = 0;
    if (!checkForm(fields)) {
      // A token that is no number at all explains a miscount best ("1,2,3,4,5,6").
      const bool timed = firstPacketLine_ != 0 && timed_;
      const std::size_t kept =
          std::min<std::size_t>(static_cast<std::size_t>(fields), kTimedFields);
      for (std::size_t i = 0; i < kept; ++i) {
        const std::size_t field = timed ? i : i + 1;  // 0 is the time
        if (field > kFields || isNumber(tokens_[i])) continue;
        return lineError(std::string(field == 0 ? "time" : kFieldNames[field - 1]) + ": \"" +
                         shownToken(tokens_[i]) + "\" is not a number");
      }
      return false;
    }
    const bool timed = fields == kTimedFields;
    const std::size_t first = timed ? 1 : 0;
    if (timed && !readTime()) return false;
    std::array<std::uint8_t, kFields> values{};
    for (std::size_t i = 0; i < kFields; ++i) {
      const std::string& text = tokens_[first + i];
      const std::string field = kFieldNames[i];
      const ParsedNumber number = parseDecimalOrHex(text, 255);
      if (number.fault == NumberFault::kNotNumber) {
        if (const std::string byte = screenByte(text); !byte.empty()) {
          return lineError(field + ": \"" + shownToken(text) + "\" is not a number: " +
                           kScreenLineNote + "; shown as " + text + ", this byte is " + byte);
        }
        return lineError(field + ": \"" + shownToken(text) +
                         "\" is not a number (write decimal 0 to 255 or hex 0x00 to 0xFF)");
      }
      if (number.fault == NumberFault::kTooLarge) {
        return lineError(field + ": " + shownToken(text) + " is out of range (0 to 255)");
      }
      values[i] = static_cast<std::uint8_t>(number.value);
    }
    for (std::string& token : tokens_) token.clear();  // keeps the storage for the next line
    if (result_.packets.size() == kMaxMotionPackets) {
      return lineError("more than " + std::to_string(kMaxMotionPackets) + " packets");
    }
    Packet p;
    p.x = values[0];
    p.y = values[1];
    p.z = values[2];
    p.rotation = values[3];
    p.fingers = values[4];
    p.keys = values[5];
    result_.packets.push_back(p);
    return true;
  }

  // The first packet line decides whether the file is timed; every other keeps to it.
  bool checkForm(int fields) {
    const std::string found = ", found " + std::to_string(fields);
    if (firstPacketLine_ == 0) {
      if (fields != kFields && fields != kTimedFields) {
        return lineError(std::string("expected 6 numbers (") + kUntimedForm + ") or 7 (" +
                         kTimedForm + ")" + found);
      }
      firstPacketLine_ = line_;
      timed_ = fields == kTimedFields;
      return true;
    }
    const int expected = timed_ ? kTimedFields : kFields;
    if (fields == expected) return true;
    std::string what = "expected " + std::to_string(expected) + " numbers (" +
                       (timed_ ? kTimedForm : kUntimedForm) + ")" + found;
    if (fields == kFields || fields == kTimedFields) {
      what += ": the first packet (line " + std::to_string(firstPacketLine_) + ") is " +
              (timed_ ? "timed" : "untimed") + ", and a file is either all timed or all untimed";
    }
    return lineError(what);
  }

  bool readTime() {
    const std::string& text = tokens_[0];
    std::int64_t ns = 0;
    bool tooLarge = false;
    if (!milliseconds(text, ns, tooLarge)) {
      return lineError("time: \"" + shownToken(text) +
                       "\" is not a time (write milliseconds since the recording began, "
                       "decimal, such as 0, 20 or 12.5)");
    }
    if (tooLarge) {
      return lineError("time: " + shownToken(text) + " is out of range (0 to " +
                       std::to_string(kMaxMotionMs) + " ms)");
    }
    if (!result_.timesNs.empty() && ns < result_.timesNs.back()) {
      return lineError("time: " + millisecondsText(ns) + " is before the previous packet's " +
                       millisecondsText(result_.timesNs.back()) + " (times must not decrease)");
    }
    result_.timesNs.push_back(ns);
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
  bool inToken_ = false;
  int fields_ = 0;  // numbers on this line so far, also beyond those kept
  std::array<std::string, kTimedFields> tokens_;
  std::size_t firstPacketLine_ = 0;  // 0 until the first packet line
  bool timed_ = false;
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

std::string timedMotionLine(std::int64_t ms, const Packet& packet) {
  std::string line = std::to_string(ms);
  for (const std::uint8_t b : packet.data()) {
    line += ' ';
    line += std::to_string(b);
  }
  return line;
}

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

namespace {

// The reader asks at every byte whether its packet has expired, 9 times a
// sample, up to 1420 samples a second; a precise clock read costs a timestamp
// read behind a barrier each time. A coarse time (the kernel's last tick, a
// few milliseconds) is enough for a 20 ms expiry: with both touches on it, a
// packet is given up when the coarse span exceeds the expiry and one lag, so
// never before 20 ms and by 20 ms and two lags at the latest (28 ms at a 4 ms
// tick). A coarser clock than a quarter of the expiry is not used.
bool coarseTouchOf(const Clock& clock) {
  const std::int64_t lag = clock.coarseLagNs();
  return lag > 0 && lag <= MotionPlayer::kExpiryNs / 4;
}

std::int64_t expiryOf(const Clock& clock) {
  return MotionPlayer::kExpiryNs + (coarseTouchOf(clock) ? clock.coarseLagNs() : 0);
}

}  // namespace

MotionPlayer::MotionPlayer(Motion motion, std::uint32_t rate, Clock& clock, std::int64_t start)
    : motion_(std::move(motion)),
      rate_(rate),
      clock_(clock),
      coarseTouch_(coarseTouchOf(clock)),
      expiryNs_(expiryOf(clock)),
      start_(start),
      started_(true),
      lastTouch_(start) {}

namespace {

std::int64_t loopPeriod(const MotionTimes& times) {
  if (times.empty()) return 0;
  const std::int64_t lastGap = times.size() > 1 ? times.back() - times[times.size() - 2] : 0;
  return times.back() - times.front() + (lastGap > 0 ? lastGap : MotionPlayer::kExpiryNs);
}

}  // namespace

MotionPlayer::MotionPlayer(Motion motion, MotionTimes times, Play play, Clock& clock)
    : motion_(std::move(motion)),
      times_(std::move(times)),
      play_(play),
      period_(loopPeriod(times_)),
      rate_(kOnDemand),  // unused: the times say when each packet comes
      clock_(clock),
      coarseTouch_(coarseTouchOf(clock)),
      expiryNs_(expiryOf(clock)),
      start_(0),
      started_(false),
      lastTouch_(touchTime()) {}

void MotionPlayer::start() {
  if (times_.empty()) return;
  std::int64_t expected = kNoStart;
  startAt_.compare_exchange_strong(expected, clock_.now());
}

// Packets of a timed motion produced within elapsed of the start.
std::uint64_t MotionPlayer::producedByTimes(std::int64_t elapsed) const {
  const auto n = static_cast<std::uint64_t>(times_.size());
  const auto inRound = [&](std::int64_t t) {
    return static_cast<std::uint64_t>(std::upper_bound(times_.begin(), times_.end(), t) -
                                      times_.begin());
  };
  if (play_ == Play::kOnce || elapsed < times_.front()) return inRound(elapsed);
  const auto round = static_cast<std::uint64_t>((elapsed - times_.front()) / period_);
  return round * n + inRound(elapsed - static_cast<std::int64_t>(round) * period_);
}

// Packets produced by then: packet k is produced at start + k / rate, or at its time.
std::uint64_t MotionPlayer::producedBy(std::int64_t now) const {
  if (now < start_) return 0;
  if (!times_.empty()) return producedByTimes(now - start_);
  const auto elapsed = static_cast<std::uint64_t>(now - start_);
  const auto perSecond = static_cast<std::uint64_t>(kNsPerSecond);
  // Split so that no product overflows, whatever the run's length.
  return elapsed / perSecond * rate_ + elapsed % perSecond * rate_ / perSecond + 1;
}

bool MotionPlayer::nextPacket(Packet& packet) {
  if (motion_.empty()) return false;
  lastTouch_ = touchTime();
  if (!started_) {
    const std::int64_t at = startAt_.load();
    if (at != kNoStart) {
      // Packet 0 is produced at the start; one the reader already holds is not
      // handed out twice.
      started_ = true;
      start_ = at - times_.front();
      next_ = takenBeforeStart_ ? 1 : 0;
    }
  }
  std::uint64_t k = next_;
  if (!started_) {
    k = 0;
  } else if (!onDemand()) {
    const std::uint64_t produced = producedBy(clock_.now());
    if (produced <= next_) return false;
    k = produced - 1;  // the newest; the ones before it are gone
    skipped_ += k - next_;
  }
  packet = motion_[k % motion_.size()];
  current_ = k;
  next_ = k + 1;
  ++handedOut_;
  if (play_ == Play::kOnce && !times_.empty() && next_ >= motion_.size())
    ended_.store(true, std::memory_order_relaxed);
  return true;
}

void MotionPlayer::packetTaken() {
  if (!started_) takenBeforeStart_ = true;
}

bool MotionPlayer::packetExpired() {
  const std::int64_t now = touchTime();
  const bool expired = now - lastTouch_ > expiryNs_;
  lastTouch_ = now;
  // On demand the reader never loses a packet: the one it abandoned comes again.
  if (expired && onDemand()) next_ = current_;
  return expired;
}

}  // namespace devices
