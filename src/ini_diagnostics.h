// Inside the configuration store (src/ini.cpp, src/ini_diagnostics.cpp): what the
// store's two files share. The reading, the lookups and the write-back are in
// ini.cpp; what the store says about a file it reads, and why it would keep a
// file as it is rather than write it back, in ini_diagnostics.cpp. Nothing here
// is for use outside the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <optional>
#include <string>
#include <vector>

#include "src/ini.h"

namespace ini_detail {

inline constexpr int kLineLength = 253;  // characters that getline stores
inline constexpr std::size_t kLongestLine = kLineLength + 1;  // the first character and getline's 253

inline bool isWhite(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Every registry cell holds a Key*, whatever the object's class.
inline Key* keyIn(void* cell) {
  return static_cast<Key*>(cell);
}
inline Section* sectionIn(void* cell) {
  return static_cast<Section*>(keyIn(cell));
}
inline std::int16_t startOf(Section* owner) {
  return owner->getData().getInt();
}
inline std::int16_t countOf(Section* owner) {
  return owner->count.getInt();
}

// The registries the store works on: the program's own (Key::pointers,
// Section::pointers, InitFile::pointers), or those of a ReadAhead while one lives.
struct Registries {
  PointerArray* keys;
  PointerArray* sections;
  PointerArray* files;
};
Registries& registries();
inline PointerArray& keyRegistry() {
  return *registries().keys;
}
inline PointerArray& sectionRegistry() {
  return *registries().sections;
}
inline PointerArray& fileRegistry() {
  return *registries().files;
}

// Additions the registries in use refused because they were full, ever.
inline std::uint32_t storeRefusals() {
  return keyRegistry().refusals() + sectionRegistry().refusals() + fileRegistry().refusals();
}

// Where each line of a text ends, found once, so that the number of the line at
// any offset is a binary search rather than a count from the start.
class LineEnds {
 public:
  explicit LineEnds(const std::string& text);
  // The number of the line that holds offset at: 1 plus the line ends before it.
  int numberAt(std::size_t at) const;

 private:
  std::size_t size_;
  std::vector<std::size_t> ends_;
};

// What a file's reading hands down, through the stream, to the sections and keys
// it reads: the file's name and text, for messages that say where, and where each
// line that the model keeps begins.
struct ReadContext {
  const char* fileName;
  const std::string* text;
  int headerErrors = 0;
  std::string firstError;
  std::vector<std::streamoff> kept;  // offsets of the first character of each kept line
  std::optional<LineEnds> lineEnds;  // found at the first header that needs its line number
};

ReadContext* contextOf(std::ios_base& in);
void setContext(std::ios_base& in, ReadContext* context);

// The line whose first character the reading has just extracted from in is one
// the model keeps (a comment, a header, a key line).
void noteKept(std::istream& in);

// The second line of "Error in ini file." for a header the reading refused at
// offset at of the text: where it is and what is wrong with it.
void reportHeader(ReadContext& context, std::streamoff at);

}  // namespace ini_detail
