// glove.ini's HexAlternatePort as the program will read it, known before the
// program starts: a board refuses to start a program whose search for the glove
// would drive one of the PC's own chips.
//
// There is one reader of glove.ini, the program's store (src/ini.h): the file is
// read by it, on registries of its own (ReadAhead), with the program's first two
// lookups in the program's order (smoothingEnabled, then HexAlternatePort), so
// an indented key or header, a key given twice, a key after an overlong comment
// line, a file that is no regular file, all come out exactly as the program will
// find them; and the program's store then starts as if nothing had been read.
#pragma once

#include <optional>
#include <string>

namespace boards {

struct AlternatePortSetting {
  std::optional<std::string> given;  // the value glove.ini gives; nothing when none
  std::string used;                  // what the program's lookup returns: given, else 0x3BC
  // Why the store would keep the file as it is (src/ini.h keptBecause): it is then
  // not what it seems to a reader, and the message says so. Empty when it would not.
  std::string keptBecause;
};

// The setting of the glove.ini at path.
AlternatePortSetting readAlternatePort(const char* path);
// The same for a text read as the file glove.ini would be.
AlternatePortSetting readAlternatePortFromText(const std::string& text);

}  // namespace boards
