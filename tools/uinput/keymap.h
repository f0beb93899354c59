// The user's keymap: which key or button each value of the glove's keys byte
// presses, and which each pose of the hand presses. One mapping a line, as the
// kernel's keymaps read:
//
//   # the glove's A key fires
//   0x0A = BTN_TRIGGER
//   0x0b = KEY_SPACE     # a comment may follow
//   fist = BTN_TRIGGER   # a built-in pose; a pose and a code may share a key
//   pose any 0 3 3 = KEY_ENTER   # a pose of its own: thumb, index, middle, ring
//   flick-left = KEY_LEFT        # a gesture: the open hand moved left
//   point push = KEY_ENTER       # a gesture of a pose
//
// The scan code is the keys byte in hex (0x00 to 0xFF, as glove-view shows it),
// the name one of linux/input-event-codes.h's KEY_ or BTN_ names. A pose is a
// built-in one's name (kBuiltInPoses) or "pose" and four bends, thumb first,
// each 0 (straight) to 3 (bent), a range such as 2-3, or any. A gesture is a
// movement (kMovements) after a pose, or alone for the open hand. A line may
// be blank or a comment; a scan code, a pose or a gesture may be given only
// once, while several may press the same key.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uinput {

// The most a keymap file may hold: far more than 256 scan codes and every pose
// take, so a device or a runaway file is refused before it fills the memory.
inline constexpr std::size_t kLargestKeymap = std::size_t{1} << 20;

inline constexpr int kFingers = 4;  // thumb, index, middle, ring: view::fingerBends' order
inline constexpr int kMostBent = 3;

// The bends a pose takes, for each finger the lowest and the highest.
struct Pose {
  std::array<int, kFingers> lowest{};
  std::array<int, kFingers> highest{kMostBent, kMostBent, kMostBent, kMostBent};
  bool operator==(const Pose&) const = default;
  // Every finger within its bends, or within slack steps of them.
  bool fits(const std::array<int, kFingers>& bends, int slack = 0) const;
};

struct BuiltInPose {
  const char* name;
  Pose pose;
  const char* what;
};
// open, fist, point, pinch, index and thumb; no two take the same bends.
extern const BuiltInPose kBuiltInPoses[6];

struct PoseKey {
  Pose pose;
  unsigned key;
};

// A movement of the hand, in the sample's terms: X grows to the right and Y
// upward, as glove-view draws them; a push is Z falling, a pull Z growing.
struct Movement {
  const char* name;
  int axis;  // 0 X, 1 Y, 2 Z
  int sign;  // +1 the axis grows, -1 it falls
  const char* what;
};
// flick-left, flick-right, flick-up, flick-down, push and pull.
extern const Movement kMovements[6];

struct GestureKey {
  Pose pose;
  int movement;  // in kMovements
  unsigned key;
};

class Keymap {
 public:
  static constexpr int kNone = -1;

  // The key code (KEY_*, BTN_*) scan code byte presses, or kNone.
  int keyFor(unsigned char scanCode) const { return keys_[scanCode]; }
  // The poses the keymap names, in the order of its lines.
  const std::vector<PoseKey>& poses() const { return poses_; }
  // The gestures the keymap names, in the order of its lines.
  const std::vector<GestureKey>& gestures() const { return gestures_; }
  // Every key code the keymap names, each once, in ascending order.
  const std::vector<unsigned>& keys() const { return distinct_; }
  bool empty() const { return distinct_.empty(); }

  // Reads a keymap; on a fault, nothing, and error says "FILE line N: what is
  // wrong" (name is how the message calls the file).
  static std::optional<Keymap> read(std::istream& in, std::string_view name, std::string& error);
  // Reads the keymap file at path, with the same messages.
  static std::optional<Keymap> load(const std::string& path, std::string& error);

 private:
  std::array<int, 256> keys_ = filled();
  std::vector<PoseKey> poses_;
  std::vector<GestureKey> gestures_;
  std::vector<unsigned> distinct_;

  static std::array<int, 256> filled() {
    std::array<int, 256> none{};
    none.fill(kNone);
    return none;
  }
};

}  // namespace uinput
