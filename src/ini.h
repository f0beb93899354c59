// The configuration store: INI files held in memory with their comments, lookups
// that add missing settings with their defaults, and a write-back that only ever
// adds: it replaces the file only when every line of it survives, and only once
// the new text is safely on disk.
//
// Every section of every file lives in Section::pointers, every key in
// Key::pointers, every file in InitFile::pointers. A file owns a contiguous range of
// Section::pointers (start index in its data cell, length in count), a section owns a
// contiguous range of Key::pointers the same way. Each registry cell holds a Key*
// (the common base), whatever the object's own class.
#pragma once

#include <cstdint>
#include <ios>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "files/replace.h"

// One pointer-wide cell: an untyped pointer or a 16-bit integer; its user knows which.
class AbsPtr {
 public:
  AbsPtr(void* p = nullptr) { put(p); }
  AbsPtr(int i) { put(i); }

  void* get() const;
  std::int16_t getInt() const;
  void put(void* p);
  void put(int i);
  // Stores a heap copy (new[]) of s and returns it.
  char* putString(const char* s);
  // Adds 1 to the integer, wrapping at 16 bits, and returns the new value.
  std::int16_t operator++();

 private:
  std::uintptr_t bits;
};

// Comparison: the searched item first, the pointer held in a cell second.
using CompareFunction = std::int16_t (*)(void* item, void* entry);
using CellFunction = void (*)(AbsPtr& cell, void* arg);

// A growable array of cells with a fixed growth step. It owns its cell storage only.
class PointerArray {
 public:
  // Indexes are 16-bit and "not found" is negative, so this is the most cells one
  // array can hold. An addition to a full array is refused and changes nothing.
  static constexpr std::int16_t kMaxCells = 32767;

  explicit PointerArray(int growBy);
  ~PointerArray();
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  void dealloc();
  std::int16_t getLastIndex() const { return static_cast<std::int16_t>(lastIndex); }
  void* operator[](std::int16_t i) const;
  AbsPtr& cell(std::int16_t i);

  // Adds one null cell at the end and returns its index; -1 (nothing added) when full.
  std::int16_t newElement();
  // Moves cells index .. last-1 up by one place and returns the cell at index.
  AbsPtr& bumpUp(std::int16_t index, std::int16_t last);
  // Binary search of cells lo .. hi-1: an index of an equal entry, or ~(insertion point).
  std::int16_t search(void* item, std::int16_t lo, std::int16_t hi, CompareFunction compare) const;
  void searchAndInsert(std::int16_t lo, CompareFunction compare, void* item);
  // Returns the previous lastIndex; -1 when the array was full.
  std::int16_t insert(std::int16_t index, void* item);
  void insertAtEnd(void* item);
  void insertString(const char* s);
  void doAll(CellFunction fn, void* arg);

  // Removes cells index .. index+n-1, moving the cells above down; frees nothing they
  // point to. Lets a destroyed file leave the registries as if it was never read.
  void remove(std::int16_t index, std::int16_t n);
  bool isFull() const { return lastIndex >= kMaxCells; }
  std::uint16_t capacity() const { return allocated; }
  // How many additions this array refused because it was full, ever.
  std::uint32_t refusals() const { return refused; }

 private:
  void reallocate(std::uint32_t newCapacity);

  AbsPtr* cells;
  std::uint16_t lastIndex;
  std::uint16_t growBy;
  std::uint16_t allocated;
  std::uint32_t refused;
};

// Reads one line (at most 253 characters) into buffer (at least 254 bytes), removes
// its trailing white space and returns its last character, or nullptr when empty.
char* getline(std::istream& in, char* buffer);
// Discards the rest of the current line, of any length.
void streamIgnore(std::istream& in);
// Reads a run of comment lines; nullptr when none comes.
PointerArray* getComments(std::istream& in);

// The system calls through which the store reads a file and replaces it: one table,
// so that a test can make any step fail, or watch the order of the steps.
using FileCalls = files::Calls;

std::ostream& dumpComments(std::ostream& out, PointerArray* list);
void dumpComment(AbsPtr& cell, void* stream);
void deleteComments(PointerArray* list);
void killComment(AbsPtr& cell, void*);

// One key line: name=value, with the comment lines standing before it.
class Key {
 public:
  static PointerArray pointers;

  Key();
  Key(const char* name, const char* value);
  Key(std::istream& in, std::int16_t start);
  // Frees the comments and the name; the value in data is freed by Section::kill.
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  char* setName(const char* s);
  char* nameOf() const { return name; }
  char* valueOf() const { return static_cast<char*>(data.get()); }
  AbsPtr& getData() { return data; }
  PointerArray* getComments() const { return comments; }
  void clearComments() { comments = nullptr; }
  std::ostream& dump(std::ostream& out);

  static std::int16_t compare(void* a, void* b);
  static Key* maker(const char* name, const char* value);

 protected:
  char* name;
  AbsPtr data;
  PointerArray* comments;
};

// One section: data holds the start index of its keys in Key::pointers.
class Section : public Key {
 public:
  static PointerArray pointers;

  Section();
  Section(const char* name, const char* value);
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // Reads one section and enters it in Section::pointers at or after start; returns
  // the comment lines that followed its last key, or nullptr.
  PointerArray* insert(std::istream& in, PointerArray* comments, std::int16_t start);
  char* find(const char* key, const char* defaultText, std::int16_t& modified);
  Key* findAndCreate(PointerArray& items, CompareFunction compare, PointerArray& owners,
                     Key* (*maker)(const char*, const char*), const char* name,
                     const char* defaultText, std::int16_t& modified);
  void destructor(PointerArray& items, void (*fn)(void*));
  std::ostream& dump(std::ostream& out);

  static std::int16_t compare2(void* name, void* key);
  static Section* maker(const char* name, const char* value);
  static void kill(void* key);

  // The number of items of this owner's range.
  AbsPtr count;
};

// One file: data holds the start index of its sections in Section::pointers.
class InitFile : public Section {
 public:
  static PointerArray pointers;

  // Opens and reads fileName; the file is written back under that name. Only a
  // regular file is read, of at most files::kLargestSettingsFile bytes; another is
  // refused as one that cannot be opened.
  explicit InitFile(const char* fileName);
  // The same, reading and writing through calls.
  InitFile(const char* fileName, const FileCalls& calls);
  // Reads an already-open stream as if it were the file fileName.
  InitFile(const char* fileName, std::istream& in);
  // Frees the file and removes it, its sections and its keys from the registries.
  ~InitFile();
  InitFile(const InitFile&) = delete;
  InitFile& operator=(const InitFile&) = delete;

  char* find(const char* section, const char* key, const char* defaultText);
  std::int16_t find(const char* section, const char* key, int defaultInt);
  void write(const char* fileName = nullptr);
  std::ostream& dump(std::ostream& out);

  // Why a write-back would lose or change a line of the file as it was read (it was
  // unreadable, read with errors, had a line too long, hit a limit, or holds a
  // setting twice); empty when it would not. A file with a reason is never written.
  const std::string& keptBecause() const { return keepReason; }

  static std::int16_t compare(void* name, void* section);
  static void kill(void* section);

  // Test seam: make one step of the next writes fail as if the system had refused it.
  // kFlush is the fsync of the new file, kSyncDirectory the fsync after the rename.
  using WriteStep = files::Step;
  void failWriteStepForTesting(WriteStep step) { failAt = step; }

  // 0 after reading; 1 once a lookup has added a section or a key.
  std::int16_t modified;

 private:
  void read(std::istream& in, const std::string& text);
  void enter();
  void reportIfRefused(std::uint32_t refusalsBefore);
  void reportOverflow();
  void keepBecause(const std::string& reason);
  void checkEveryLineKept(const std::string& text, const std::vector<std::streamoff>& keptAt);
  void checkNoRepeats(const std::string& text);

  bool overflowReported;
  WriteStep failAt;
  const FileCalls* calls;
  PointerArray* trailing;  // comment lines after the last setting, written at the end
  std::string keepReason;
};

// ---------------------------------------------------------------------------------
// Setting a value: for the tools beside the program (glove-calibrate), which change
// settings the program only ever reads. The program itself never calls it.

// Gives key in section the value text: an existing key (the one a lookup finds)
// gets a copy of value, a missing one is added as a lookup with a default adds it.
// Sets the file's modified flag and returns true when the file's text changed.
// The replaced text is freed: a pointer an earlier lookup gave for it is stale.
bool setValue(InitFile& file, const char* section, const char* key, const char* value);

// ---------------------------------------------------------------------------------
// Reading ahead: for the boards, which must know what the program will look up
// before it starts. While a ReadAhead lives, the store reads, looks up and destroys
// files on registries of its own and keeps its messages instead of writing them to
// standard error: the program's registries are not touched, so its store later
// starts exactly as if nothing had been read. Every file read meanwhile must be
// destroyed before the ReadAhead is.
class ReadAhead {
 public:
  ReadAhead();
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // What the store would have written to standard error so far.
  std::string messages() const;

 private:
  struct Own;
  std::unique_ptr<Own> own_;
};
