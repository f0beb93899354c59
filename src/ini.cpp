// The configuration store: pointer arrays, the reading of INI files with their
// comments, lookups with defaults, the write-back and the destruction of a file.
// What it says about a file, and why it would keep one as it is, is in
// src/ini_diagnostics.cpp; how it replaces a file on disk, in files/replace.h.
#include "src/ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "files/replace.h"
#include "src/ini_diagnostics.h"

using namespace ini_detail;

namespace {

constexpr int kSectionGrowth = 10;
constexpr int kKeyGrowth = 100;
constexpr int kFileGrowth = 3;
constexpr int kCommentGrowth = 2;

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
    noteKept(in);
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

ini_detail::Registries& ini_detail::registries() {
  static Registries inUse{&Key::pointers, &Section::pointers, &InitFile::pointers};
  return inUse;
}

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
  noteKept(in);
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
  keyRegistry().searchAndInsert(start, Key::compare, this);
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
  data.put(keyRegistry().getLastIndex());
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

  ReadContext* context = contextOf(in);
  const std::streamoff headerAt = context != nullptr ? std::streamoff(in.tellg()) - 1 : -1;
  char line[kLineLength + 1];
  char* last = getline(in, line);
  if (last == nullptr || *last != ']') {
    std::cerr << "Error in ini file." << std::endl;
    if (context != nullptr) reportHeader(*context, headerAt);
    return nullptr;
  }
  *last = '\0';
  if (context != nullptr) context->kept.push_back(headerAt);
  setName(line);
  data.put(keyRegistry().getLastIndex());

  while (extract(in, c)) {
    in.unget();
    if (c == '[') break;
    const bool room = !keyRegistry().isFull();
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

  const bool room = !sectionRegistry().isFull();
  sectionRegistry().searchAndInsert(start, Key::compare, static_cast<Key*>(this));
  if (!room) {
    // Refused: give back the keys and leave the section nameless, so the file drops it.
    destructor(keyRegistry(), kill);
    removeItems(keyRegistry(), sectionRegistry(), startOf(this), countOf(this));
    count.put(0);
    delete[] name;
    name = nullptr;
  }
  return result;
}

char* Section::find(const char* key, const char* defaultText, std::int16_t& modified) {
  Key* found = findAndCreate(keyRegistry(), compare2, sectionRegistry(), Key::maker, key,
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
  for (std::int16_t i = start; i < start + countOf(this); ++i) keyIn(keyRegistry()[i])->dump(out);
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

InitFile::InitFile(const char* fileName) : InitFile(fileName, FileCalls::system()) {}

InitFile::InitFile(const char* fileName, const FileCalls& system)
    : Section(),
      modified(0),
      overflowReported(false),
      failAt(WriteStep::kNone),
      calls(&system),
      trailing(nullptr) {
  setName(fileName);
  std::string text;
  int error = 0;
  const files::ReadResult result =
      files::readRegular(system, nameOf(), files::kLargestSettingsFile, text, error);
  if (result != files::ReadResult::kRead) {
    std::cerr << "Cannot open ini file." << std::endl;
    const std::string name = cli::shown(nameOf());
    if (result == files::ReadResult::kFailed && error == ENOENT) {
      std::cerr << name << ": " << std::strerror(error)
                << "; the defaults are used, and saved as a new file" << std::endl;
    } else {
      const std::string why =
          result == files::ReadResult::kNotRegular ? "it is not a regular file"
          : result == files::ReadResult::kTooLarge
              ? "it is larger than " + std::to_string(files::kLargestSettingsFile >> 20) +
                    " MiB, which no settings file is"
              : std::string(std::strerror(error));
      std::cerr << name << ": " << why << "; its settings are not used, and it is not written back"
                << std::endl;
      keepBecause("it could not be read (" + why + "): make it a readable file and run again");
    }
    // Entered all the same, so the lookups of other files keep its range in step
    // with theirs once defaults have given it sections.
    const std::uint32_t before = storeRefusals();
    enter();
    reportIfRefused(before);
    return;
  }
  std::istringstream in(text);
  read(in, text);
}

InitFile::InitFile(const char* fileName, std::istream& in)
    : Section(),
      modified(0),
      overflowReported(false),
      failAt(WriteStep::kNone),
      calls(&FileCalls::system()),
      trailing(nullptr) {
  setName(fileName);
  std::string text;
  if (in.good()) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    keepBecause("it could not be read");
  }
  std::istringstream copy(text);
  read(copy, text);
}

void InitFile::read(std::istream& in, const std::string& text) {
  const std::uint32_t before = storeRefusals();
  ReadContext context{nameOf(), &text, 0, {}, {}, {}};
  setContext(in, &context);
  data.put(sectionRegistry().getLastIndex());
  PointerArray* pending = nullptr;  // comment lines handed from one section to the next
  char c = 0;
  while (!atEnd(in) && extract(in, c)) {
    if (c == '[' || c == ';') {
      in.unget();
      auto* section = new Section();
      const int errorsBefore = context.headerErrors;
      pending = section->insert(in, pending, startOf(this));
      if (section->nameOf() != nullptr) {
        ++count;
      } else {
        // Comment lines that no header follows end the file: kept for its end.
        if (atEnd(in) && context.headerErrors == errorsBefore) {
          trailing = section->getComments();
          section->clearComments();
        }
        delete section;
      }
    } else {
      streamIgnore(in);
    }
  }
  setContext(in, nullptr);
  if (pending != nullptr) trailing = pending;
  enter();
  reportIfRefused(before);
  if (!context.firstError.empty()) keepBecause(context.firstError);
  checkEveryLineKept(text, context.kept);
  checkNoRepeats(text);
}

void InitFile::enter() {
  fileRegistry().searchAndInsert(0, Key::compare, static_cast<Key*>(this));
}

InitFile::~InitFile() {
  deleteComments(trailing);
  const std::int16_t start = startOf(this);
  // The lowest section first; it leaves Section::pointers before it is freed, so every
  // owner whose start index moves is still alive.
  while (countOf(this) > 0) {
    Section* section = sectionIn(sectionRegistry()[start]);
    removeItems(sectionRegistry(), fileRegistry(), start, 1);
    count.put(countOf(this) - 1);
    kill(static_cast<Key*>(section));
  }
  for (std::int16_t i = 0; i < fileRegistry().getLastIndex(); ++i) {
    if (keyIn(fileRegistry()[i]) == static_cast<Key*>(this)) {
      fileRegistry().remove(i, 1);
      break;
    }
  }
}

char* InitFile::find(const char* section, const char* key, const char* defaultText) {
  Key* found = findAndCreate(sectionRegistry(), InitFile::compare, fileRegistry(), makeSection,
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
  if (!keepReason.empty()) {
    std::cerr << "Cannot write ini file." << std::endl;
    std::cerr << cli::shown(target);
    if (std::strcmp(target, nameOf()) == 0) {
      std::cerr << ": left as it is, so that none of its lines is lost: ";
    } else {
      std::cerr << ": not written, so that no line of " << cli::shown(nameOf()) << " is lost: ";
    }
    std::cerr << keepReason << "; until then the missing settings take their defaults" << std::endl;
    return;
  }
  std::ostringstream text;
  dump(text);
  files::Replacement how;
  how.calls = calls;
  how.failAt = failAt;
  std::string problem;
  if (!files::replaceWhole(target, text.str(), problem, how)) {
    std::cerr << "Cannot write ini file." << std::endl;
    std::cerr << cli::shown(target) << ": " << problem << std::endl;
  }
}

std::ostream& InitFile::dump(std::ostream& out) {
  dumpComments(out, comments);
  const std::int16_t start = startOf(this);
  for (std::int16_t i = start; i < start + countOf(this); ++i)
    sectionIn(sectionRegistry()[i])->dump(out);
  return dumpComments(out, trailing);
}

std::int16_t InitFile::compare(void* name, void* section) {
  return compareNames(static_cast<const char*>(name), keyIn(section)->nameOf());
}

void InitFile::kill(void* section) {
  Section* s = sectionIn(section);
  s->destructor(keyRegistry(), Section::kill);
  removeItems(keyRegistry(), sectionRegistry(), startOf(s), countOf(s));
  delete s;
}

// ---------------------------------------------------------------------------------
// Setting a value

bool setValue(InitFile& file, const char* section, const char* key, const char* value) {
  std::int16_t unchanged = 0;  // a lookup without a default adds nothing
  Key* owner = file.findAndCreate(sectionRegistry(), InitFile::compare, fileRegistry(),
                                  makeSection, section, nullptr, unchanged);
  Key* found = nullptr;
  if (owner != nullptr) {
    found = static_cast<Section*>(owner)->findAndCreate(
        keyRegistry(), Section::compare2, sectionRegistry(), Key::maker, key, nullptr, unchanged);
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

// ---------------------------------------------------------------------------------
// Reading ahead

struct ReadAhead::Own {
  PointerArray keys{kKeyGrowth};
  PointerArray sections{kSectionGrowth};
  PointerArray files{kFileGrowth};
  Registries before{};
  std::ostringstream messages;
  std::streambuf* standardError = nullptr;
};

ReadAhead::ReadAhead() : own_(std::make_unique<Own>()) {
  own_->before = registries();
  registries() = Registries{&own_->keys, &own_->sections, &own_->files};
  own_->standardError = std::cerr.rdbuf(own_->messages.rdbuf());
}

ReadAhead::~ReadAhead() {
  std::cerr.rdbuf(own_->standardError);
  registries() = own_->before;
}

std::string ReadAhead::messages() const {
  return own_->messages.str();
}
