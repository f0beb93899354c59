// The configuration store: pointer arrays, the reading of INI files with their
// comments, lookups with defaults, the write-back and the destruction of a file.
#include "src/ini.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/options.h"

namespace {

constexpr int kLineLength = 253;  // characters that getline stores
constexpr int kSectionGrowth = 10;
constexpr int kKeyGrowth = 100;
constexpr int kFileGrowth = 3;
constexpr int kCommentGrowth = 2;
constexpr int kTemporaryAttempts = 100;
constexpr std::size_t kLongestLine = kLineLength + 1;  // the first character and getline's 253
constexpr int kLinkDepth = 40;                         // as the kernel's limit on nested links
constexpr std::size_t kShownLength = 60;               // of a line quoted in a message
constexpr std::size_t kReadChunk = 65536;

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

std::string errorText(int error) {
  return std::strerror(error);
}

// What a file's reading hands down, through the stream, to the sections it reads, so
// that a malformed header is reported with the file's name and the header's line.
struct ReadContext {
  const char* fileName;
  const std::string* text;
  int headerErrors;
  std::string firstError;
};

int contextSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

ReadContext* contextOf(std::ios_base& in) {
  return static_cast<ReadContext*>(in.pword(contextSlot()));
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && isWhite(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && isWhite(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// One non-blank line of a text: its number, and its text without the white space
// around it, which is all of it that the store keeps.
struct Line {
  int number;
  std::string_view text;
};

std::vector<Line> linesOf(const std::string& text) {
  std::vector<Line> lines;
  std::string_view rest = text;
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    if (!line.empty()) lines.push_back({number, line});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

int lineNumberAt(const std::string& text, std::size_t at) {
  at = std::min(at, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// A line of the file as a message shows it: escaped, and cut short when long.
std::string quoted(std::string_view line) {
  std::string shown = cli::shown(line.substr(0, kShownLength));
  if (line.size() > kShownLength) shown += "...";
  return "\"" + shown + "\"";
}

std::string lineCalled(int number) {
  return "line " + std::to_string(number);
}

// What is wrong with a header line that the reading refused (it starts with "[").
std::string headerProblem(std::string_view header) {
  if (header.find('\0') != std::string_view::npos) return "holds a NUL byte";
  if (header.size() > kLongestLine) return "is longer than 254 characters";
  return "does not end with \"]\"";
}

// The second line of "Error in ini file." for a header the reading refused at offset
// at of the text: where it is and what is wrong with it.
void reportHeader(ReadContext& context, std::streamoff at) {
  ++context.headerErrors;
  const std::string& text = *context.text;
  if (at < 0 || static_cast<std::size_t>(at) >= text.size()) return;
  const auto from = static_cast<std::size_t>(at);
  const std::string_view header =
      trimmed(std::string_view(text).substr(from, text.find('\n', from) - from));
  const int number = lineNumberAt(text, from);
  std::cerr << cli::shown(context.fileName) << ':' << number << ": the section header "
            << quoted(header) << ' ' << headerProblem(header)
            << "; the settings under it are not used, and the file is not written back"
               " until the header is mended"
            << std::endl;
  if (context.firstError.empty()) {
    context.firstError =
        lineCalled(number) + " holds a section header that " + headerProblem(header) + ": mend it";
  }
}

// Why a line of the file would not come back from a write-back as it stands.
std::string lostLineProblem(std::string_view line, bool inSection) {
  if (line.find('\0') != std::string_view::npos) return "holds a NUL byte: remove it";
  if (line.substr(0, 3) == "\xEF\xBB\xBF") {
    return "begins with a byte-order mark (the bytes EF BB BF) that hides what follows it: "
           "save the file without one";
  }
  if (line.size() > kLongestLine) {
    return "is longer than 254 characters, so the store reads it as two lines: shorten it";
  }
  if (!inSection && line.front() != '[') {
    return "stands before the first section header, where the store drops it: move it "
           "below a header or remove it";
  }
  if (line.front() == '[') return "is a section header the store cannot read: mend it";
  if (line.front() != ';' && line.find('=') == std::string_view::npos) {
    return "has no \"=\": give it one and a value, or make it a comment with \";\"";
  }
  return "would not be written back as it stands: mend or remove it";
}

// The name of a section header line of a well-formed file, or nothing.
bool headerName(std::string_view line, std::string_view& name) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = line.substr(1, line.size() - 2);
  return true;
}

// The numbers of the first two lines of a well-formed file that give the header of
// section (key null) or key in that section; 0 where there is none.
std::pair<int, int> twoLinesOf(const std::string& text, const char* section, const char* key) {
  std::pair<int, int> found{0, 0};
  bool inSection = false;
  for (const Line& line : linesOf(text)) {
    std::string_view name;
    bool match = false;
    if (headerName(line.text, name)) {
      inSection = name == section;
      match = key == nullptr && inSection;
    } else if (key != nullptr && inSection && line.text.front() != ';') {
      match = line.text.substr(0, line.text.find('=')) == key;
    }
    if (!match) continue;
    if (found.first == 0) {
      found.first = line.number;
    } else {
      found.second = line.number;
      break;
    }
  }
  return found;
}

int openSystem(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

// Reads the whole of path into text: 0, the error that stopped it, or -1 when path
// is no regular file (a directory or a device holds no settings).
int readWhole(const FileCalls& calls, const char* path, std::string& text) {
  const int fd = calls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return errno;
  int error = 0;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = -1;
  } else {
    std::vector<char> chunk(kReadChunk);
    for (;;) {
      const ssize_t n = calls.read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  calls.close(fd);
  return error;
}

// The file a name finally stands for: a symbolic link is followed to its target, so
// the write-back replaces the target and the link stays a link.
bool resolveLinks(std::string& path) {
  for (int depth = 0; depth < kLinkDepth; ++depth) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::string target(static_cast<std::size_t>(status.st_size) + 256, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (!target.empty() && target.front() != '/' && slash != std::string::npos) {
      target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  errno = ELOOP;
  return false;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names the write-back gives its own files beside path: path + kind + "-" + the
// writing process + "-" + a number, so no file of another program is ever taken.
constexpr const char* kTemporaryKind = ".tmp-";
constexpr const char* kBackupKind = ".bak-";

std::string ownName(const std::string& path, const char* kind, int number) {
  return path + kind + std::to_string(getpid()) + "-" + std::to_string(number);
}

// The process that made a file of the write-back's own naming, or 0 when the name
// is not of that form.
pid_t makerOf(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

// Removes what an earlier write-back of path left behind when it was killed: its
// temporary and backup files, named after a process that no longer runs.
void removeStale(const std::string& path) {
  const std::string base = baseNameOf(path);
  const std::string directory = directoryOf(path);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    for (const char* kind : {kTemporaryKind, kBackupKind}) {
      const pid_t maker = makerOf(entry->d_name, base + kind);
      if (maker > 0 && maker != getpid() && kill(maker, 0) != 0 && errno == ESRCH) {
        stale.emplace_back(entry->d_name);
      }
    }
  }
  closedir(dir);
  // Removed once the listing is done: a removal during it may hide other entries.
  for (const std::string& name : stale) unlink((directory + "/" + name).c_str());
}

// What the user can do about a step of the write-back that failed with error.
const char* remedyFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "let this user write in its directory";
    case ENOSPC:
    case EDQUOT:
      return "free some disk space";
    case EFBIG:
      return "raise the file-size limit (ulimit -f)";
    case EROFS:
      return "run where the file system can be written";
    case ENOENT:
    case ENOTDIR:
      return "check that its directory exists";
    case ELOOP:
      return "check where its symbolic links lead";
    default:
      return "check the disk and its directory";
  }
}

// While it lives, a file-size limit makes a write fail with EFBIG instead of
// killing the program with SIGXFSZ.
class SizeLimitIsAnError {
 public:
  SizeLimitIsAnError() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_);
  }
  ~SizeLimitIsAnError() { sigaction(SIGXFSZ, &previous_, nullptr); }
  SizeLimitIsAnError(const SizeLimitIsAnError&) = delete;
  SizeLimitIsAnError& operator=(const SizeLimitIsAnError&) = delete;

 private:
  struct sigaction previous_ {};
};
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

const FileCalls& FileCalls::system() {
  static const FileCalls calls{openSystem, ::read, ::write, ::fsync, ::close, std::rename};
  return calls;
}

InitFile::InitFile(const char* fileName) : InitFile(fileName, FileCalls::system()) {}

InitFile::InitFile(const char* fileName, const FileCalls& files)
    : Section(),
      modified(0),
      overflowReported(false),
      failAt(WriteStep::kNone),
      calls(&files),
      trailing(nullptr) {
  setName(fileName);
  std::string text;
  const int error = readWhole(files, nameOf(), text);
  if (error != 0) {
    std::cerr << "Cannot open ini file." << std::endl;
    const std::string name = cli::shown(nameOf());
    if (error == ENOENT) {
      std::cerr << name << ": " << errorText(error)
                << "; the defaults are used, and saved as a new file" << std::endl;
    } else {
      const std::string why = error < 0 ? "it is not a regular file" : errorText(error);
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
  ReadContext context{nameOf(), &text, 0, {}};
  in.pword(contextSlot()) = &context;
  data.put(Section::pointers.getLastIndex());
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
  in.pword(contextSlot()) = nullptr;
  if (pending != nullptr) trailing = pending;
  enter();
  reportIfRefused(before);
  if (!context.firstError.empty()) keepBecause(context.firstError);
  checkEveryLineKept(text);
  checkNoRepeats(text);
}

void InitFile::keepBecause(const std::string& reason) {
  if (keepReason.empty()) keepReason = reason;
}

// Every line of the file must come back from a write-back, so the model, written
// out now that nothing has been added, must hold exactly the file's lines.
void InitFile::checkEveryLineKept(const std::string& text) {
  if (!keepReason.empty()) return;
  std::ostringstream out;
  dump(out);
  const std::string written = out.str();
  std::unordered_map<std::string_view, int> left;
  for (const Line& line : linesOf(written)) ++left[line.text];
  bool inSection = false;
  for (const Line& line : linesOf(text)) {
    const auto kept = left.find(line.text);
    if (kept != left.end() && kept->second > 0) {
      --kept->second;
      inSection = inSection || line.text.front() == '[';
      continue;
    }
    keepBecause(lineCalled(line.number) + " " + lostLineProblem(line.text, inSection));
    return;
  }
  for (const Line& line : linesOf(written)) {
    if (left[line.text] > 0) {
      keepBecause("a write-back would add the line " + quoted(line.text) +
                  ", which the file does not hold: mend the file's lines around it");
      return;
    }
  }
}

// Two sections of one name, or two keys of one name in a section, are written back
// in swapped order, and the next run would use the other one: such a file is kept.
void InitFile::checkNoRepeats(const std::string& text) {
  if (!keepReason.empty()) return;
  const std::int16_t start = startOf(this);
  const auto end = static_cast<std::int16_t>(start + countOf(this));
  for (std::int16_t i = start; i < end; ++i) {
    Section* section = sectionIn(Section::pointers[i]);
    if (i + 1 < end && Key::compare(section, Section::pointers[i + 1]) == 0) {
      const auto lines = twoLinesOf(text, section->nameOf(), nullptr);
      keepBecause(lineCalled(lines.second) + " starts a second section [" +
                  cli::shown(section->nameOf()) + "] (the first is on " + lineCalled(lines.first) +
                  "), and a write-back would swap the two: merge them into one");
      return;
    }
    const std::int16_t keys = startOf(section);
    for (std::int16_t k = keys; k + 1 < keys + countOf(section); ++k) {
      if (Key::compare(Key::pointers[k], Key::pointers[k + 1]) != 0) continue;
      const char* name = keyIn(Key::pointers[k])->nameOf();
      const auto lines = twoLinesOf(text, section->nameOf(), name);
      keepBecause(lineCalled(lines.second) + " gives [" + cli::shown(section->nameOf()) + "] " +
                  cli::shown(name) + " a second time (the first is on " + lineCalled(lines.first) +
                  "), and a write-back would swap the two: remove one of them");
      return;
    }
  }
}

void InitFile::enter() {
  InitFile::pointers.searchAndInsert(0, Key::compare, static_cast<Key*>(this));
}

void InitFile::reportIfRefused(std::uint32_t refusalsBefore) {
  if (storeRefusals() == refusalsBefore) return;
  reportOverflow();
  keepBecause(
      "it holds more sections or keys than the store can hold (32767 of each): "
      "remove the ones the program does not use");
}

// A full registry is reported once per file, however much it refused.
void InitFile::reportOverflow() {
  if (overflowReported) return;
  overflowReported = true;
  std::cerr << "Error in ini file." << std::endl;
  std::cerr << cli::shown(nameOf())
            << ": the store holds no more than 32767 sections and 32767 keys; what did not "
               "fit is not used, and its defaults are not saved"
            << std::endl;
}

InitFile::~InitFile() {
  deleteComments(trailing);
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
  std::string problem;
  if (!replaceFile(target, problem)) {
    std::cerr << "Cannot write ini file." << std::endl;
    std::cerr << cli::shown(target) << ": " << problem << std::endl;
  }
}

// Writes the dump to a new file beside target, puts it on disk, and renames it over
// target, so target is either the old file or the whole new one. The new file has
// the old one's owner and mode from its creation (never set-ID or sticky bits).
bool InitFile::replaceFile(const char* target, std::string& problem) {
  std::ostringstream text;
  dump(text);
  const std::string bytes = text.str();
  const FileCalls& system = *calls;
  const auto fails = [this](WriteStep step) {
    if (failAt != step) return false;
    errno = EIO;
    return true;
  };
  const auto failed = [&problem](const std::string& what) {
    problem = what + ": " + errorText(errno) + "; the file is left as it was: " + remedyFor(errno);
    return false;
  };

  std::string path = target;
  if (!resolveLinks(path)) return failed("cannot follow its symbolic link");
  removeStale(path);
  struct stat old {};
  const bool replacing = stat(path.c_str(), &old) == 0;
  mode_t mode = replacing ? (old.st_mode & 0777) : 0666;

  const SizeLimitIsAnError sizeLimit;
  std::string temporary;
  int fd = -1;
  for (int attempt = 1; attempt <= kTemporaryAttempts && fd < 0; ++attempt) {
    temporary = ownName(path, kTemporaryKind, attempt);
    if (fails(WriteStep::kCreate)) break;
    fd = system.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed("cannot create its replacement");
  const auto abandon = [&](const std::string& what) {
    const int error = errno;
    if (fd >= 0) system.close(fd);
    unlink(temporary.c_str());
    errno = error;
    return failed(what);
  };

  if (replacing) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_IRWXG);  // the old group's access is not given to another
    }
    fchmod(fd, mode);  // exactly the old mode, where the umask narrowed it
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        fails(WriteStep::kWrite) ? -1 : system.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("cannot write its replacement");
    done += static_cast<std::size_t>(n);
  }
  if (fails(WriteStep::kFlush) || system.fsync(fd) != 0) {
    return abandon("cannot put its replacement on disk");
  }
  const int closed = fails(WriteStep::kClose) ? -1 : system.close(fd);
  fd = -1;
  if (closed != 0) return abandon("cannot close its replacement");

  // A second name for the old file, so that it can come back if the rename cannot
  // be made to last.
  std::string backup;
  for (int attempt = 1; replacing && backup.empty() && attempt <= kTemporaryAttempts; ++attempt) {
    const std::string name = ownName(path, kBackupKind, attempt);
    if (link(path.c_str(), name.c_str()) == 0) backup = name;
    if (errno != EEXIST) break;
  }
  if (fails(WriteStep::kRename) || system.rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    if (!backup.empty()) unlink(backup.c_str());
    errno = error;
    return abandon("cannot rename its replacement over it");
  }

  const std::string directory = directoryOf(path);
  const int dir = system.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  bool lasting = dir >= 0 && !fails(WriteStep::kSyncDirectory) && system.fsync(dir) == 0;
  const int error = errno;
  if (dir >= 0) system.close(dir);
  if (!lasting) {
    // Back to the old state: the old file under its name, or no file at all.
    const bool restored = !backup.empty() ? system.rename(backup.c_str(), path.c_str()) == 0
                                          : !replacing && unlink(path.c_str()) == 0;
    if (!restored && !backup.empty()) unlink(backup.c_str());
    errno = error;
    failed("cannot put the directory " + cli::shown(directory) + " on disk");
    if (!restored) {
      problem = "cannot put the directory " + cli::shown(directory) +
                " on disk: " + errorText(error) +
                "; the new file is in place, but may not survive a power loss: " + remedyFor(error);
    }
    return false;
  }
  if (!backup.empty()) unlink(backup.c_str());
  return true;
}

std::ostream& InitFile::dump(std::ostream& out) {
  dumpComments(out, comments);
  const std::int16_t start = startOf(this);
  for (std::int16_t i = start; i < start + countOf(this); ++i)
    sectionIn(Section::pointers[i])->dump(out);
  return dumpComments(out, trailing);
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
