// Fuzz target of glove-uinput's keymap (libFuzzer): any text is read. Read
// twice it gives the same keymap or the same message; a keymap it takes maps
// only to keys a device may send, lists each of them once, has poses of
// bends 0 to 3 only, and gestures of a known movement and no two alike; text
// with a NUL byte is never taken. (A keymap is never
// written back, so there is no round trip to check.)
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/uinput/keymap.h"

namespace {

std::optional<uinput::Keymap> read(const std::string& text, std::string& error) {
  std::istringstream in(text);
  return uinput::Keymap::read(in, "fuzz.keymap", error);
}

bool sendable(int key) {
  return key > KEY_RESERVED && key < KEY_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error, again;
  const auto keymap = read(text, error);
  const auto second = read(text, again);
  if (keymap.has_value() != second.has_value() || error != again) std::abort();
  if (!keymap) {
    if (error.rfind("fuzz.keymap line ", 0) != 0) std::abort();  // a fault names its line
    return 0;
  }
  if (text.find('\0') != std::string::npos) std::abort();
  const std::vector<unsigned>& keys = keymap->keys();
  if (!std::is_sorted(keys.begin(), keys.end()) ||
      std::adjacent_find(keys.begin(), keys.end()) != keys.end())
    std::abort();
  const auto listed = [&](unsigned key) {
    return std::binary_search(keys.begin(), keys.end(), key);
  };
  for (int scan = 0; scan < 256; ++scan) {
    const int key = keymap->keyFor(static_cast<unsigned char>(scan));
    if (key != uinput::Keymap::kNone && (!sendable(key) || !listed(static_cast<unsigned>(key))))
      std::abort();
  }
  const auto fine = [&](const uinput::Pose& pose, unsigned key) {
    if (!sendable(static_cast<int>(key)) || !listed(key)) return false;
    for (int finger = 0; finger < uinput::kFingers; ++finger)
      if (pose.lowest[finger] < 0 || pose.lowest[finger] > pose.highest[finger] ||
          pose.highest[finger] > uinput::kMostBent)
        return false;
    return true;
  };
  for (const uinput::PoseKey& pose : keymap->poses())
    if (!fine(pose.pose, pose.key)) std::abort();
  const auto& gestures = keymap->gestures();
  for (std::size_t i = 0; i < gestures.size(); ++i) {
    const uinput::GestureKey& gesture = gestures[i];
    if (!fine(gesture.pose, gesture.key) || gesture.movement < 0 ||
        gesture.movement >= static_cast<int>(std::size(uinput::kMovements)))
      std::abort();
    for (std::size_t j = 0; j < i; ++j)
      if (gestures[j].pose == gesture.pose && gestures[j].movement == gesture.movement)
        std::abort();
  }
  if (second->poses().size() != keymap->poses().size() ||
      second->gestures().size() != gestures.size() || second->keys() != keys)
    std::abort();
  return 0;
}
