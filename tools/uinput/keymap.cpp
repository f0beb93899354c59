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

// Strips blanks from both ends, '\r' among them, so a keymap with CRLF line ends reads like one
// with plain ones. The result is a view into the caller's text and lives no longer than that text.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The digit's value, or -1 for any other character. scanCode tests for the -1 before it converts,
// so its cast to unsigned never meets a negative number.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0xNN": the byte, or nothing with why set.
std::optional<unsigned> scanCode(std::string_view text, std::string& why) {
  const std::string shown = quoted(text, 40);
  // The length is tested first, because text[0] and text[1] may be read only when they exist; it
  // also refuses a bare "0x".
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
      !std::all_of(text.begin() + 2, text.end(), [](char c) { return hexDigit(c) >= 0; })) {
    why = shown + " is not a scan code: give the keys byte in hex, 0x00 to 0xFF";
    return std::nullopt;
  }
  unsigned value = 0;
  // Any number of digits is taken, so 0x00A is 10. Testing the range after each digit keeps value
  // from overflowing however long the text is: 0x1FF goes 1, 31, 511 and stops there.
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
  // libevdev wants a C string, and a view into the middle of a line has no NUL at its end, hence
  // the copy.
  const std::string text(name);
  // An empty name and one libevdev doesn't know both come out as -1, so the one test below refuses
  // both and the message tells them apart.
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

// The words of text, split at blanks.
std::vector<std::string_view> words(std::string_view text) {
  // The words are views into text, not copies; poseOrGesture relies on this when it measures where
  // the last word ends. Blank text gives an empty vector.
  std::vector<std::string_view> found;
  for (;;) {
    text = trimmed(text);
    if (text.empty()) return found;
    const std::size_t end = text.find_first_of(" \t");
    found.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return found;
    text.remove_prefix(end);
  }
}

// One finger's bends: a digit 0 to 3, a range such as 2-3, or any.
bool bendsOf(std::string_view text, int& lowest, int& highest, std::string& why) {
  const auto bend = [](char c) { return c >= '0' && c <= '0' + kMostBent; };
  if (text == "any") {
    lowest = 0;
    highest = kMostBent;
  } else if (text.size() == 1 && bend(text[0])) {
    lowest = highest = text[0] - '0';
  } else if (text.size() == 3 && bend(text[0]) && text[1] == '-' && bend(text[2])) {
    lowest = text[0] - '0';
    highest = text[2] - '0';
    // Equal ends pass, so 2-2 means the same as 2. For 3-1 the message turns the two digits round
    // and suggests 1-3.
    if (lowest > highest) {
      why = quoted(text, 20) + " is no range of bends: give the lower bend first, such as " +
            text[2] + "-" + text[0];
      return false;
    }
  } else {
    why = quoted(text, 20) +
          " is no bend: give 0 (straight) to 3 (bent), a range such as 2-3, or any";
    return false;
  }
  return true;
}

// The names of a table (kBuiltInPoses, kMovements), between them ", " and
// before the last one last.
template <class Named, std::size_t count>
std::string namesOf(const Named (&table)[count], std::string_view last = ", ") {
  std::string names;
  for (std::size_t i = 0; i < count; ++i) {
    // With " or " as last, the movements read "flick-left, flick-right, flick-up, flick-down, push
    // or pull".
    if (i > 0) names += i + 1 == count ? last : ", ";
    names += table[i].name;
  }
  return names;
}

// Gives the row in kMovements, which is the number GestureKey::movement stores.
std::optional<int> movementOf(std::string_view word) {
  for (int i = 0; i < static_cast<int>(std::size(kMovements)); ++i)
    if (word == kMovements[i].name) return i;
  return std::nullopt;
}

const BuiltInPose* builtInPose(std::string_view name) {
  for (const BuiltInPose& builtIn : kBuiltInPoses)
    if (name == builtIn.name) return &builtIn;
  return nullptr;
}

// A pose: a built-in pose's name, or "pose" and four bends (parts, the words
// of text); nothing, with why set, when it is neither.
std::optional<Pose> poseOf(std::string_view text, const std::vector<std::string_view>& parts,
                           std::string& why) {
  // A pose and one word more, where the word is no bend: a gesture whose
  // movement is misspelt.
  const bool pose = parts.front() == "pose";
  // The bends and the message are thrown away: bendsOf serves here merely to test whether the last
  // word could be a bend.
  int lowest = 0, highest = 0;
  std::string notBend;
  // The word too many makes two words after a built-in pose ("fist flik-left") or six after "pose"
  // ("pose 0 0 3 3 flik-left"). "fist 2" ends in a bend, so it passes this test and gets the
  // general message below.
  if (parts.size() == (pose ? 2 + kFingers : 2) && (pose || builtInPose(parts.front())) &&
      !bendsOf(parts.back(), lowest, highest, notBend)) {
    why = quoted(parts.back(), 40) + " is no movement: give " + namesOf(kMovements, " or ") +
          " after the pose";
    return std::nullopt;
  }
  if (!pose) {
    if (parts.size() == 1)
      if (const BuiltInPose* builtIn = builtInPose(parts.front())) return builtIn->pose;
    why = quoted(text, 40) + " is neither a scan code, a pose nor a gesture: give the keys " +
          "byte in hex (0x00 to 0xFF), a pose (" + namesOf(kBuiltInPoses) +
          ") or pose and four bends, or a movement (" + namesOf(kMovements) +
          ") alone or after a pose";
    return std::nullopt;
  }
  // This must come before the loop, which reads parts[1] to parts[4] without looking at the size.
  if (parts.size() != 1 + kFingers) {
    why = quoted(text, 60) +
          " is no pose: give pose and four bends, thumb, index, middle and ring finger, such as "
          "pose any 0 2-3 2-3";
    return std::nullopt;
  }
  Pose bends;
  for (int finger = 0; finger < kFingers; ++finger)
    if (!bendsOf(parts[static_cast<std::size_t>(finger) + 1], bends.lowest[finger],
                 bends.highest[finger], why))
      return std::nullopt;
  return bends;
}

// The left side of a pose or gesture line: the pose, and the movement of a
// gesture (a movement's name last, or alone for the open hand).
bool poseOrGesture(std::string_view text, Pose& pose, std::optional<int>& movement,
                   std::string& why) {
  // The line must hold at least one word, since parts.back() is read straight away; read() refuses
  // an empty left side before it calls this.
  std::vector<std::string_view> parts = words(text);
  movement = movementOf(parts.back());
  if (movement) {
    parts.pop_back();
    if (parts.empty()) {
      // The result is used without a null test, so kBuiltInPoses must keep a row named "open".
      pose = builtInPose("open")->pose;
      return true;
    }
    // Cuts the movement off the text too, so that a message from poseOf quotes just the pose:
    // "point push" becomes "point". Subtracting the pointers is valid because parts are views into
    // this same text.
    text = text.substr(0, static_cast<std::size_t>(parts.back().data() + parts.back().size() -
                                                   text.data()));
  }
  const auto found = poseOf(text, parts, why);
  if (found) pose = *found;
  return found.has_value();
}

constexpr const char* kForms = "SCANCODE = NAME, POSE = NAME or GESTURE = NAME";

// A leading digit alone decides which kind of line it is. So "12" is treated as a scan code and
// gets scanCode's message, while a pose's bends don't clash with this, as they follow the word
// "pose".
bool startsAsScanCode(std::string_view text) {
  return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

}  // namespace

//                                    thumb   index   middle  ring
const BuiltInPose kBuiltInPoses[6] = {
    {"open", {{0, 0, 0, 0}, {1, 1, 1, 1}}, "every finger straight"},
    {"fist", {{0, 2, 2, 2}, {3, 3, 3, 3}}, "index, middle and ring finger bent, the thumb as it is"},
    {"point", {{0, 0, 2, 2}, {3, 1, 3, 3}}, "the index finger straight, middle and ring bent"},
    {"pinch", {{2, 2, 0, 0}, {3, 3, 1, 1}}, "thumb and index finger bent, middle and ring straight"},
    {"index", {{0, 2, 0, 0}, {1, 3, 1, 3}}, "the index finger bent, thumb and middle straight"},
    {"thumb", {{2, 0, 0, 0}, {3, 1, 1, 1}}, "the thumb bent, every other finger straight"},
};

// A GestureKey refers to a row here by its index. Every row needs a name, because movementOf
// compares with all six.
const Movement kMovements[6] = {
    {"flick-left", 0, -1, "X falls"},  {"flick-right", 0, 1, "X grows"},
    {"flick-up", 1, 1, "Y grows"},     {"flick-down", 1, -1, "Y falls"},
    {"push", 2, -1, "Z falls"},        {"pull", 2, 1, "Z grows"},
};

// Slack widens the range at both ends: fist wants the index finger at 2 or 3, and with a slack of
// 1 a bend of 1 fits as well. A limit pushed below 0 or above 3 does no harm, as it is only
// compared.
bool Pose::fits(const std::array<int, kFingers>& bends, int slack) const {
  for (int finger = 0; finger < kFingers; ++finger)
    if (bends[finger] < lowest[finger] - slack || bends[finger] > highest[finger] + slack)
      return false;
  return true;
}

// Works line by line and stops at the first fault, so a caller gets a whole keymap or none. An
// input with nothing but blank lines and comments is no fault: it gives an empty keymap.
std::optional<Keymap> Keymap::read(std::istream& in, std::string_view name, std::string& error) {
  Keymap keymap;
  std::array<int, 256> definedOn{};  // the line that gave each scan code, 0 for none
  std::vector<int> poseLines;     // the line of each pose, in poses_' order
  std::vector<int> gestureLines;  // and of each gesture
  // A set, because several lines may press the same key while keys() promises each code once and
  // in ascending order.
  std::set<unsigned> keys;
  int number = 0;
  // Takes number by reference, so the message names the line being read at the time of the call.
  const auto fault = [&](const std::string& what) {
    error = std::string(name) + " line " + std::to_string(number) + ": " + what;
    return std::nullopt;
  };
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A NUL would end the key's name early when it is passed on as a C string, so that "KEY_A", a
    // NUL and more text would pass for KEY_A. The test covers comments too, as they are cut off
    // later.
    if (line.find('\0') != std::string::npos)
      return fault("it holds a NUL byte, and a keymap is text: save it with a text editor");
    // A view into line, good for this turn of the loop alone; what is stored in the keymap are
    // numbers, not views.
    std::string_view text = line;
    if (const auto hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    // Trimming follows the cutting of the comment, so a line with only a comment counts as blank
    // and the blanks before a '#' don't end up in the key's name.
    text = trimmed(text);
    if (text.empty()) continue;
    // The first '=' divides the line. A second one stays in the key's name, which is then refused
    // as unknown.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
      return fault(quoted(text, 60) + " is no mapping: write " + kForms +
                   ", such as 0x0A = BTN_TRIGGER, fist = KEY_SPACE or flick-left = KEY_LEFT");
    std::string why;
    const std::string_view left = trimmed(text.substr(0, equals));
    if (left.empty())
      return fault(std::string("no scan code, pose or gesture before '=': write ") + kForms);
    if (!startsAsScanCode(left)) {
      Pose pose;
      std::optional<int> movement;
      if (!poseOrGesture(left, pose, movement, why)) return fault(why);
      const auto key = keyCode(trimmed(text.substr(equals + 1)), why);
      if (!key) return fault(why);
      // The line a pose or gesture of the same bends (and movement) was given on.
      const auto firstOn = [&](const auto& mapped, const std::vector<int>& lines,
                               const auto& same) -> std::optional<int> {
        const auto found = std::find_if(mapped.begin(), mapped.end(), same);
        if (found == mapped.end()) return std::nullopt;
        return lines[static_cast<std::size_t>(found - mapped.begin())];
      };
      // Compares bends, not names: "pose 0-1 0-1 0-1 0-1" is the same pose as "open", and "open
      // push" the same gesture as "push". Poses that merely overlap are accepted, and so are a
      // pose and a gesture of that pose, as they are looked up in separate lists.
      const auto first =
          movement ? firstOn(keymap.gestures_, gestureLines,
                             [&](const GestureKey& g) {
                               return g.pose == pose && g.movement == *movement;
                             })
                   : firstOn(keymap.poses_, poseLines,
                             [&](const PoseKey& p) { return p.pose == pose; });
      if (first)
        return fault(std::string(movement ? "gesture " : "pose ") + quoted(left, 40) +
                     " is mapped twice (first on line " + std::to_string(*first) +
                     "): keep one");
      if (movement) {
        // The mapping and its line number are added together, here and for poses below, because
        // firstOn uses the position in one list as the index into the other.
        keymap.gestures_.push_back({pose, *movement, *key});
        gestureLines.push_back(number);
      } else {
        keymap.poses_.push_back({pose, *key});
        poseLines.push_back(number);
      }
      keys.insert(*key);
      continue;
    }
    const auto code = scanCode(left, why);
    if (!code) return fault(why);
    const auto key = keyCode(trimmed(text.substr(equals + 1)), why);
    if (!key) return fault(why);
    // A second line for a code is refused even when it names the same key. The codes are compared
    // as numbers, so 0x0a and 0X0A count as one.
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
  // getline ends the loop at the end of the input and on a failed read alike. Without this test a
  // keymap cut short by an error would be returned as if it were complete.
  if (in.bad()) {
    error = std::string(name) + ": cannot read it: " + std::strerror(errno);
    return std::nullopt;
  }
  keymap.distinct_.assign(keys.begin(), keys.end());
  return keymap;
}

// Reads the whole file into memory first and then parses it from there, so faults in the file's
// text carry the same "line N" messages, with the quoted path as the name.
std::optional<Keymap> Keymap::load(const std::string& path, std::string& error) {
  const std::string name = "keymap " + quoted(path, 200);
  std::string text;
  int errnum = 0;
  const files::ReadResult result =
      files::readRegular(files::Calls::system(), path.c_str(), kLargestKeymap, text, errnum);
  if (result != files::ReadResult::kRead) {
    // errnum is used just for the results that have no message of their own. The shift turns bytes
    // into MiB: 1048576 >> 20 is 1.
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
