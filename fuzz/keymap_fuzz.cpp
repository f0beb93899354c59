// Fuzz target of glove-uinput's keymap (libFuzzer): any text is read. Read
// twice it gives the same keymap or the same message; a keymap it takes maps
// only to keys a device may send, lists each of them once, and has poses of
// bends 0 to 3 only; text with a NUL byte is never taken. (A keymap is never
// written back, so there is no round trip to check.)
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  for (const uinput::PoseKey& pose : keymap->poses()) {
    if (!sendable(static_cast<int>(pose.key)) || !listed(pose.key)) std::abort();
    for (int finger = 0; finger < uinput::kFingers; ++finger)
      if (pose.pose.lowest[finger] < 0 || pose.pose.lowest[finger] > pose.pose.highest[finger] ||
          pose.pose.highest[finger] > uinput::kMostBent)
        std::abort();
  }
  if (second->poses().size() != keymap->poses().size() || second->keys() != keys) std::abort();
  return 0;
}
