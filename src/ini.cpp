// The configuration store: pointer arrays, the reading of INI files with their
// comments, lookups with defaults, the write-back and the destruction of a file.
#include "src/ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

namespace {

constexpr int kLineLength = 253;  // characters that getline stores
constexpr int kSectionGrowth = 10;
constexpr int kKeyGrowth = 100;
constexpr int kFileGrowth = 3;
constexpr int kCommentGrowth = 2;
constexpr int kTemporaryAttempts = 100;

bool isWhite(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Any failure of the stream counts as its end, so no loop can spin on a broken stream.
bool atEnd(std::istream& in) {
  return !in.good();
}

// Extracts the next character that is not white space; false at end of input. The
// stream's locale plays no part: white space is exactly the six characters above.
bool extract(std::istream& in, char& c) {
  for (;;) {
    const int ch = in.get();
    if (ch == std::char_traits<char>::eof()) return false;
    if (!isWhite(static_cast<unsigned char>(ch))) {
      c = static_cast<char>(ch);
      return true;
    }
  }
}

// Byte-wise on unsigned bytes, a prefix first; a missing name reads as empty.
std::int16_t compareNames(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
  const auto* q = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
  while (*p != 0 && *p == *q) {
    ++p;
    ++q;
  }
  return *p < *q ? -1 : (*p > *q ? 1 : 0);
}

// Every registry cell holds a Key*, whatever the object's class.
Key* keyIn(void* cell) {
  return static_cast<Key*>(cell);
}
Section* sectionIn(void* cell) {
  return static_cast<Section*>(keyIn(cell));
}

std::int16_t startOf(Section* owner) {
  return owner->getData().getInt();
}
std::int16_t countOf(Section* owner) {
  return owner->count.getInt();
}

// Removes cells start .. start+n-1 of items and lowers the start index of every owner
// above them, so each owner keeps exactly its own items.
void removeItems(PointerArray& items, PointerArray& owners, std::int16_t start, std::int16_t n) {
  if (n <= 0) return;
  items.remove(start, n);
  for (std::int16_t i = 0; i < owners.getLastIndex(); ++i) {
    Section* owner = sectionIn(owners[i]);
    const std::int16_t s = startOf(owner);
    if (s >= start + n) owner->getData().put(s - n);
  }
}

Key* makeSection(const char* name, const char* value) {
  return Section::maker(name, value);
}

std::uint32_t storeRefusals() {
  return Key::pointers.refusals() + Section::pointers.refusals() + InitFile::pointers.refusals();
}

// Skips white space, takes an optional sign and the digits that follow; the number
// wraps modulo 2^16 into a signed 16-bit value.
std::int16_t toInt16(const char* s) {
  while (isWhite(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  std::uint16_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*s - '0'));
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

// Creates a new file next to target that no other file has claimed ("x": never reuse
// a file that happens to carry the name).
std::FILE* createTemporary(const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    name = target + ".tmp";
    if (attempt > 0) name += std::to_string(attempt);
    errno = 0;
    if (std::FILE* file = std::fopen(name.c_str(), "wx")) return file;
    if (errno != EEXIST) break;
  }
  return nullptr;
}

// The replacement keeps the old file's permissions; where that fails the file simply
// gets the default ones, which loses nothing.
void keepPermissions(const char* target, const std::string& temporary) {
  std::error_code ec;
  const auto status = std::filesystem::status(target, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return;
  std::filesystem::permissions(temporary, status.permissions(),
                               std::filesystem::perm_options::replace, ec);
}

}  // namespace

// ---------------------------------------------------------------------------------
// AbsPtr

void* AbsPtr::get() const {
  return reinterpret_cast<void*>(bits);
}

std::int16_t AbsPtr::getInt() const {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
}

void AbsPtr::put(void* p) {
  bits = reinterpret_cast<std::uintptr_t>(p);
}

void AbsPtr::put(int i) {
  bits = static_cast<std::uint16_t>(i);
}

char* AbsPtr::putString(const char* s) {
  const std::size_t length = std::strlen(s);
  char* copy = new char[length + 1];
  std::memcpy(copy, s, length + 1);
  put(copy);
  return copy;
}

std::int16_t AbsPtr::operator++() {
  put(getInt() + 1);
  return getInt();
}

// ---------------------------------------------------------------------------------
// PointerArray

PointerArray::PointerArray(int growBy)
    : cells(nullptr),
      lastIndex(0),
      growBy(
          static_cast<std::uint16_t>(growBy < 1 ? 1 : (growBy > kMaxCells ? kMaxCells : growBy))),
      allocated(0),
      refused(0) {
  reallocate(this->growBy);
}

PointerArray::~PointerArray() {
  dealloc();
}

void PointerArray::dealloc() {
  delete[] cells;
  cells = nullptr;
  allocated = 0;
  lastIndex = 0;
}

void* PointerArray::operator[](std::int16_t i) const {
  return cells[i].get();
}

AbsPtr& PointerArray::cell(std::int16_t i) {
  return cells[i];
}

void PointerArray::reallocate(std::uint32_t newCapacity) {
  AbsPtr* fresh = new AbsPtr[newCapacity];
  for (std::uint16_t i = 0; i < lastIndex; ++i) fresh[i] = cells[i];
  delete[] cells;
  cells = fresh;
  allocated = static_cast<std::uint16_t>(newCapacity);
}

std::int16_t PointerArray::newElement() {
  if (isFull()) {
    ++refused;
    return -1;
  }
  // Storage is full exactly when lastIndex is a multiple of growBy (or nothing is held).
  if (lastIndex == allocated) reallocate(std::uint32_t{lastIndex} + growBy);
  return static_cast<std::int16_t>(lastIndex++);
}

AbsPtr& PointerArray::bumpUp(std::int16_t index, std::int16_t last) {
  for (int p = last - 1; p >= index; --p) cells[p + 1] = cells[p];
  return cells[index];
}

std::int16_t PointerArray::search(void* item, std::int16_t lo16, std::int16_t hi16,
                                  CompareFunction compare) const {
  int lo = lo16;
  int hi = hi16;
  if (lo == hi) return static_cast<std::int16_t>(~lo);
  hi = hi - 1;
  bool found = false;
  int mid = lo;
  do {
    mid = (lo + hi) / 2;
    const int rc = compare(item, cells[mid].get());
    if (rc < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    if (rc == 0) found = true;
  } while (!found && hi >= lo);
  return static_cast<std::int16_t>(found ? mid : ~lo);
}

void PointerArray::searchAndInsert(std::int16_t lo, CompareFunction compare, void* item) {
  const std::int16_t n = newElement();
  if (n < 0) return;
  if (lo > n) lo = n;
  std::int16_t r = search(item, lo, n, compare);
  if (r < 0) r = static_cast<std::int16_t>(~r);
  bumpUp(r, n).put(item);
}

std::int16_t PointerArray::insert(std::int16_t index, void* item) {
  const std::int16_t n = newElement();
  if (n < 0) return -1;
  if (index > n) index = n;
  bumpUp(index, n).put(item);
  return n;
}

void PointerArray::insertAtEnd(void* item) {
  const std::int16_t n = newElement();
  if (n >= 0) cells[n].put(item);
}

void PointerArray::insertString(const char* s) {
  const std::int16_t n = newElement();
  if (n >= 0) cells[n].putString(s);
}

void PointerArray::doAll(CellFunction fn, void* arg) {
  for (std::uint16_t i = 0; i < lastIndex; ++i) fn(cells[i], arg);
}

void PointerArray::remove(std::int16_t index, std::int16_t n) {
  if (index < 0 || n <= 0 || index >= lastIndex) return;
  if (index + n > lastIndex) n = static_cast<std::int16_t>(lastIndex - index);
  for (int p = index; p + n < lastIndex; ++p) cells[p] = cells[p + n];
  for (int p = lastIndex - n; p < lastIndex; ++p) cells[p] = AbsPtr();
  lastIndex = static_cast<std::uint16_t>(lastIndex - n);
  // Back to the capacity that the same cells would have had if only ever added.
  const std::uint32_t wanted =
      lastIndex <= growBy ? growBy : (std::uint32_t{lastIndex} + growBy - 1) / growBy * growBy;
  if (wanted < allocated) reallocate(wanted);
}

// ---------------------------------------------------------------------------------
// Line primitives and comment lists

char* getline(std::istream& in, char* buffer) {
  int n = 0;
  while (n < kLineLength) {
    const int ch = in.get();
    if (ch == std::char_traits<char>::eof() || ch == '\n') break;
    buffer[n++] = static_cast<char>(ch);
  }
  buffer[n] = '\0';
  // A NUL byte ends the text of its line; what the buffer holds after it is dropped.
  n = static_cast<int>(std::strlen(buffer));
  while (n > 0 && isWhite(static_cast<unsigned char>(buffer[n - 1]))) --n;
  buffer[n] = '\0';
  return n > 0 ? buffer + n - 1 : nullptr;
}

void streamIgnore(std::istream& in) {
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

PointerArray* getComments(std::istream& in) {
  PointerArray* list = nullptr;
  char line[kLineLength + 2];  // the ";" and getline's 254 bytes
  while (!atEnd(in)) {
    if (!extract(in, line[0])) break;
    if (line[0] != ';') {
      in.unget();
      break;
    }
    getline(in, line + 1);
    if (list == nullptr) list = new PointerArray(kCommentGrowth);
    list->insertString(line);  // beyond the array's limit the line is dropped
  }
  return list;
}

std::ostream& dumpComments(std::ostream& out, PointerArray* list) {
  if (list != nullptr) list->doAll(dumpComment, &out);
  return out;
}

void dumpComment(AbsPtr& cell, void* stream) {
  *static_cast<std::ostream*>(stream) << static_cast<const char*>(cell.get()) << '\n';
}

void deleteComments(PointerArray* list) {
  if (list == nullptr) return;
  list->doAll(killComment, nullptr);
  delete list;
}

void killComment(AbsPtr& cell, void*) {
  delete[] static_cast<char*>(cell.get());
}

// ---------------------------------------------------------------------------------
// Key

// Constructed before the program starts, in this order; destroyed in the reverse one.
PointerArray Section::pointers(kSectionGrowth);
PointerArray Key::pointers(kKeyGrowth);
PointerArray InitFile::pointers(kFileGrowth);

Key::Key() : name(nullptr), data(nullptr), comments(nullptr) {}

Key::Key(const char* name, const char* value) : Key() {
  setName(name);
  data.putString(value != nullptr ? value : "");
}

Key::Key(std::istream& in, std::int16_t start) : Key() {
  if (atEnd(in)) return;
  comments = ::getComments(in);
  if (atEnd(in)) return;
  char line[kLineLength + 2];  // the first character and getline's 254 bytes
  if (!extract(in, line[0])) return;
  if (line[0] == '[') {
    in.unget();
    return;
  }
  getline(in, line + 1);
  // A line without "=" keeps its whole text as the name, with an empty value: the
  // line is neither lost on write-back nor allowed to end the section.
  const char* value = "";
  if (char* equals = std::strchr(line, '=')) {
    *equals = '\0';
    value = equals + 1;
  }
  setName(line);
  data.putString(value);
  Key::pointers.searchAndInsert(start, Key::compare, this);
}

Key::~Key() {
  deleteComments(comments);
  delete[] name;
}

char* Key::setName(const char* s) {
  const std::size_t length = std::strlen(s != nullptr ? s : "");
  char* copy = new char[length + 1];
  std::memcpy(copy, s != nullptr ? s : "", length + 1);
  delete[] name;
  name = copy;
  return name;
}

std::ostream& Key::dump(std::ostream& out) {
  dumpComments(out, comments);
  const char* value = valueOf();
  return out << (name != nullptr ? name : "") << '=' << (value != nullptr ? value : "") << '\n';
}

std::int16_t Key::compare(void* a, void* b) {
  return compareNames(keyIn(a)->nameOf(), keyIn(b)->nameOf());
}

Key* Key::maker(const char* name, const char* value) {
  return new Key(name, value);
}

// ---------------------------------------------------------------------------------
// Section

Section::Section() : Key(), count(0) {
  data.put(0);
}

Section::Section(const char* name, const char* /*value*/) : Key(), count(0) {
  setName(name);
  data.put(Key::pointers.getLastIndex());
}

PointerArray* Section::insert(std::istream& in, PointerArray* handed, std::int16_t start) {
  PointerArray* result = nullptr;
  comments = handed != nullptr ? handed : ::getComments(in);

  // Lines between the comment run and the header are dropped.
  char c = 0;
  bool more = extract(in, c);
  while (more && c != '[') {
    streamIgnore(in);
    more = extract(in, c);
  }
  if (!more) return nullptr;

  char line[kLineLength + 1];
  char* last = getline(in, line);
  if (last == nullptr || *last != ']') {
    std::cerr << "Error in ini file." << std::endl;
    return nullptr;
  }
  *last = '\0';
  setName(line);
  data.put(Key::pointers.getLastIndex());

  while (extract(in, c)) {
    in.unget();
    if (c == '[') break;
    const bool room = !Key::pointers.isFull();
    Key* key = new Key(in, startOf(this));
    if (key->nameOf() == nullptr) {
      result = key->getComments();
      key->clearComments();
      delete key;
      break;
    }
    if (room) {
      ++count;
    } else {
      kill(key);  // refused by the full registry
    }
  }

  const bool room = !Section::pointers.isFull();
  Section::pointers.searchAndInsert(start, Key::compare, static_cast<Key*>(this));
  if (!room) {
    // Refused: give back the keys and leave the section nameless, so the file drops it.
    destructor(Key::pointers, kill);
    removeItems(Key::pointers, Section::pointers, startOf(this), countOf(this));
    count.put(0);
    delete[] name;
    name = nullptr;
  }
  return result;
}

char* Section::find(const char* key, const char* defaultText, std::int16_t& modified) {
  Key* found = findAndCreate(Key::pointers, compare2, Section::pointers, Key::maker, key,
                             defaultText, modified);
  return found != nullptr ? found->valueOf() : nullptr;
}

Key* Section::findAndCreate(PointerArray& items, CompareFunction compare, PointerArray& owners,
                            Key* (*maker)(const char*, const char*), const char* name,
                            const char* defaultText, std::int16_t& modified) {
  const std::int16_t start = startOf(this);
  const auto end = static_cast<std::int16_t>(start + countOf(this));
  std::int16_t r = items.search(const_cast<char*>(name), start, end, compare);
  if (r >= 0) return keyIn(items[r]);
  if (defaultText == nullptr) return nullptr;
  if (items.isFull()) return nullptr;  // nothing can be added; the caller says so

  modified = 1;
  Key* item = maker(name, defaultText);
  r = static_cast<std::int16_t>(~r);
  items.insert(r, item);
  for (std::int16_t i = 0; i < owners.getLastIndex(); ++i) {
    Section* owner = sectionIn(owners[i]);
    if (owner == this) continue;
    const std::int16_t s = startOf(owner);
    // An empty range at this owner's start stands before this owner's range.
    if (countOf(owner) == 0 && s == start) continue;
    if (s >= r) owner->getData().put(s + 1);
  }
  ++count;
  return keyIn(items[r]);
}

void Section::destructor(PointerArray& items, void (*fn)(void*)) {
  const std::int16_t start = startOf(this);
  for (std::int16_t i = start; i < start + countOf(this); ++i) fn(items[i]);
}

std::ostream& Section::dump(std::ostream& out) {
  dumpComments(out, comments);
  out << '[' << (name != nullptr ? name : "") << "]\n";
  const std::int16_t start = startOf(this);
  for (std::int16_t i = start; i < start + countOf(this); ++i) keyIn(Key::pointers[i])->dump(out);
  return out << '\n';
}

std::int16_t Section::compare2(void* name, void* key) {
  const char* keyName = keyIn(key)->nameOf();
  if (keyName == nullptr) return -1;
  return compareNames(static_cast<const char*>(name), keyName);
}

Section* Section::maker(const char* name, const char* value) {
  return new Section(name, value);
}

void Section::kill(void* key) {
  Key* k = keyIn(key);
  delete[] k->valueOf();
  delete k;
}

// ---------------------------------------------------------------------------------
// InitFile

InitFile::InitFile(const char* fileName)
    : Section(), modified(0), overflowReported(false), failAt(WriteStep::kNone) {
  setName(fileName);
  std::error_code ec;
  std::ifstream in;
  // A directory opens like a file on this system but holds no settings.
  if (!std::filesystem::is_directory(nameOf(), ec)) in.open(nameOf());
  if (!in.is_open()) {
    std::cerr << "Cannot open ini file." << std::endl;
    // Entered all the same, so the lookups of other files keep its range in step
    // with theirs once defaults have given it sections.
    const std::uint32_t before = storeRefusals();
    enter();
    reportIfRefused(before);
    return;
  }
  read(in);
}

InitFile::InitFile(const char* fileName, std::istream& in)
    : Section(), modified(0), overflowReported(false), failAt(WriteStep::kNone) {
  setName(fileName);
  read(in);
}

void InitFile::read(std::istream& in) {
  const std::uint32_t before = storeRefusals();
  data.put(Section::pointers.getLastIndex());
  PointerArray* pending = nullptr;  // comment lines handed from one section to the next
  char c = 0;
  while (!atEnd(in) && extract(in, c)) {
    if (c == '[' || c == ';') {
      in.unget();
      auto* section = new Section();
      pending = section->insert(in, pending, startOf(this));
      if (section->nameOf() != nullptr) {
        ++count;
      } else {
        delete section;
      }
    } else {
      streamIgnore(in);
    }
  }
  deleteComments(pending);
  enter();
  reportIfRefused(before);
}

void InitFile::enter() {
  InitFile::pointers.searchAndInsert(0, Key::compare, static_cast<Key*>(this));
}

void InitFile::reportIfRefused(std::uint32_t refusalsBefore) {
  if (storeRefusals() != refusalsBefore) reportOverflow();
}

// A full registry is reported once per file, however much it refused.
void InitFile::reportOverflow() {
  if (overflowReported) return;
  overflowReported = true;
  std::cerr << "Error in ini file." << std::endl;
}

InitFile::~InitFile() {
  const std::int16_t start = startOf(this);
  // The lowest section first; it leaves Section::pointers before it is freed, so every
  // owner whose start index moves is still alive.
  while (countOf(this) > 0) {
    Section* section = sectionIn(Section::pointers[start]);
    removeItems(Section::pointers, InitFile::pointers, start, 1);
    count.put(countOf(this) - 1);
    kill(static_cast<Key*>(section));
  }
  for (std::int16_t i = 0; i < InitFile::pointers.getLastIndex(); ++i) {
    if (keyIn(InitFile::pointers[i]) == static_cast<Key*>(this)) {
      InitFile::pointers.remove(i, 1);
      break;
    }
  }
}

char* InitFile::find(const char* section, const char* key, const char* defaultText) {
  Key* found = findAndCreate(Section::pointers, InitFile::compare, InitFile::pointers, makeSection,
                             section, defaultText, modified);
  char* value =
      found != nullptr ? static_cast<Section*>(found)->find(key, defaultText, modified) : nullptr;
  if (value == nullptr && defaultText != nullptr) {
    // A registry is full, so nothing could be added: answer with the default, which
    // is not stored and so not written back.
    reportOverflow();
    return const_cast<char*>(defaultText);
  }
  return value;
}

std::int16_t InitFile::find(const char* section, const char* key, int defaultInt) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", defaultInt);
  return toInt16(find(section, key, static_cast<const char*>(text)));
}

void InitFile::write(const char* fileName) {
  const char* target = fileName;
  if (target == nullptr) {
    if (modified == 0) return;
    target = nameOf();
  }
  if (!replaceFile(target)) std::cerr << "Cannot write ini file." << std::endl;
}

// Writes the dump to a new file beside target and renames it over target only once
// every step succeeded, so target is either the old file or the whole new one.
bool InitFile::replaceFile(const char* target) {
  std::ostringstream text;
  dump(text);
  const std::string bytes = text.str();

  std::string temporary;
  std::FILE* out = failAt == WriteStep::kCreate ? nullptr : createTemporary(target, temporary);
  if (out == nullptr) return false;
  keepPermissions(target, temporary);

  bool ok = failAt != WriteStep::kWrite &&
            std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = ok && failAt != WriteStep::kFlush && std::fflush(out) == 0;
  const bool closed = std::fclose(out) == 0;  // a failed close may have lost bytes
  ok = ok && closed && failAt != WriteStep::kClose;
  ok = ok && failAt != WriteStep::kRename && std::rename(temporary.c_str(), target) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

std::ostream& InitFile::dump(std::ostream& out) {
  dumpComments(out, comments);
  const std::int16_t start = startOf(this);
  for (std::int16_t i = start; i < start + countOf(this); ++i)
    sectionIn(Section::pointers[i])->dump(out);
  return out;
}

std::int16_t InitFile::compare(void* name, void* section) {
  return compareNames(static_cast<const char*>(name), keyIn(section)->nameOf());
}

void InitFile::kill(void* section) {
  Section* s = sectionIn(section);
  s->destructor(Key::pointers, Section::kill);
  removeItems(Key::pointers, Section::pointers, startOf(s), countOf(s));
  delete s;
}

// ---------------------------------------------------------------------------------
// Setting a value

bool setValue(InitFile& file, const char* section, const char* key, const char* value) {
  std::int16_t unchanged = 0;  // a lookup without a default adds nothing
  Key* owner = file.findAndCreate(Section::pointers, InitFile::compare, InitFile::pointers,
                                  makeSection, section, nullptr, unchanged);
  Key* found = nullptr;
  if (owner != nullptr) {
    found = static_cast<Section*>(owner)->findAndCreate(
        Key::pointers, Section::compare2, Section::pointers, Key::maker, key, nullptr, unchanged);
  }
  if (found == nullptr) {
    const std::int16_t before = file.modified;
    file.modified = 0;
    file.find(section, key, value);
    const bool added = file.modified != 0;
    file.modified = static_cast<std::int16_t>(before | file.modified);
    return added;
  }
  const char* old = found->valueOf();
  if (old != nullptr && std::strcmp(old, value) == 0) return false;
  delete[] found->valueOf();
  found->getData().putString(value);
  file.modified = 1;
  return true;
}
