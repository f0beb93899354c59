// Reads the keymap; see keymap.h.
#include "tools/uinput/keymap.h"

#include <libevdev/libevdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "cli/options.h"
#include "files/replace.h"

namespace uinput {

namespace {

// 'text' as a message shows it, cut after limit bytes. (Built by appending:
// g++ 12 warns wrongly on "'" + std::string.)
std::string quoted(std::string_view text, std::size_t limit) {
  std::string out = "'";
  out += cli::shown(text, limit);
  out += '\'';
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0xNN": the byte, or nothing with why set.
std::optional<unsigned> scanCode(std::string_view text, std::string& why) {
  const std::string shown = quoted(text, 40);
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
      !std::all_of(text.begin() + 2, text.end(), [](char c) { return hexDigit(c) >= 0; })) {
    why = shown + " is not a scan code: give the keys byte in hex, 0x00 to 0xFF";
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text.substr(2)) {
    value = value * 16 + static_cast<unsigned>(hexDigit(c));
    if (value > 0xFF) {
      why = "scan code " + shown + " is not a byte: give 0x00 to 0xFF";
      return std::nullopt;
    }
  }
  return value;
}

// A KEY_ or BTN_ name: its code, or nothing with why set.
std::optional<unsigned> keyCode(std::string_view name, std::string& why) {
  const std::string text(name);
  const int code = name.empty() ? -1 : libevdev_event_code_from_name(EV_KEY, text.c_str());
  // KEY_RESERVED and KEY_MAX are names, but no key a device may send.
  if (code <= KEY_RESERVED || code >= KEY_MAX) {
    why =
        (name.empty() ? std::string("no key name") : "unknown key name " + quoted(name, 40)) +
        ": give a KEY_ or BTN_ name of linux/input-event-codes.h, such as KEY_SPACE or BTN_TRIGGER";
    return std::nullopt;
  }
  return static_cast<unsigned>(code);
}

}  // namespace

std::optional<Keymap> Keymap::read(std::istream& in, std::string_view name, std::string& error) {
  Keymap keymap;
  std::array<int, 256> definedOn{};  // the line that gave each scan code, 0 for none
  std::set<unsigned> keys;
  int number = 0;
  const auto fault = [&](const std::string& what) {
    error = std::string(name) + " line " + std::to_string(number) + ": " + what;
    return std::nullopt;
  };
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find('\0') != std::string::npos)
      return fault("it holds a NUL byte, and a keymap is text: save it with a text editor");
    std::string_view text = line;
    if (const auto hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    text = trimmed(text);
    if (text.empty()) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
      return fault(quoted(text, 60) +
                   " is no mapping: write SCANCODE = NAME, such as 0x0A = BTN_TRIGGER");
    std::string why;
    const auto code = scanCode(trimmed(text.substr(0, equals)), why);
    if (!code) return fault(why);
    const auto key = keyCode(trimmed(text.substr(equals + 1)), why);
    if (!key) return fault(why);
    if (definedOn[*code] != 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", *code);
      return fault(std::string("scan code ") + hex + " is mapped twice (first on line " +
                   std::to_string(definedOn[*code]) + "): keep one");
    }
    definedOn[*code] = number;
    keymap.keys_[*code] = static_cast<int>(*key);
    keys.insert(*key);
  }
  if (in.bad()) {
    error = std::string(name) + ": cannot read it: " + std::strerror(errno);
    return std::nullopt;
  }
  keymap.distinct_.assign(keys.begin(), keys.end());
  return keymap;
}

std::optional<Keymap> Keymap::load(const std::string& path, std::string& error) {
  const std::string name = "keymap " + quoted(path, 200);
  std::string text;
  int errnum = 0;
  const files::ReadResult result =
      files::readRegular(files::Calls::system(), path.c_str(), kLargestKeymap, text, errnum);
  if (result != files::ReadResult::kRead) {
    const std::string why =
        result == files::ReadResult::kNotRegular
            ? "it is not a regular file (give the path of a keymap file, not a directory, a "
              "device or a pipe)"
        : result == files::ReadResult::kTooLarge
            ? "it is larger than " + std::to_string(kLargestKeymap >> 20) +
                  " MiB, which no keymap is (give the path of a keymap file)"
            : std::string(std::strerror(errnum)) + " (give the path of a keymap file)";
    error = "cannot read " + name + ": " + why;
    return std::nullopt;
  }
  std::istringstream in(text);
  return read(in, name, error);
}

}  // namespace uinput
