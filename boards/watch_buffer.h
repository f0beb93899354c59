// What every watcher of a run is made of: a buffer that the interrupt path fills
// and the foreground empties, and the foreground's side of it (a drain into a
// file). The producer only stores into slots reserved up front (no allocation, no
// system call, no lock); a full buffer drops the item, counts it and never blocks.
// Producer and consumer are the one thread, the producer running as a signal
// handler that can break in anywhere in the consumer, so the indices are atomics
// that are lock-free on every target.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boards {

template <typename Item>
class WatchBuffer {
 public:
  explicit WatchBuffer(std::size_t capacity) : slots_(capacity > 0 ? capacity : 1) {}
  WatchBuffer(const WatchBuffer&) = delete;
  WatchBuffer& operator=(const WatchBuffer&) = delete;

  std::size_t capacity() const { return slots_.size(); }

  // Interrupt path: whether a push now would drop its item, and the drop itself
  // (for a producer that saves the work of making an item that cannot be kept).
  bool full() const noexcept {
    return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire) ==
           slots_.size();
  }
  void drop() noexcept {
    ++gap_;
    dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Interrupt path. False when the buffer is full: the item is dropped and counted.
  bool push(const Item& item) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) {
      drop();
      return false;
    }
    Slot& slot = slots_[head % slots_.size()];
    slot.item = item;
    slot.droppedBefore = gap_;
    gap_ = 0;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Foreground. Hands every item stored so far to take(item, droppedBefore), where
  // droppedBefore counts the items dropped just before this one; returns how many.
  template <typename Take>
  std::size_t drain(Take&& take) {
    const std::size_t head = head_.load(std::memory_order_acquire);
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t taken = head - tail;
    for (; tail != head; ++tail) {
      const Slot& slot = slots_[tail % slots_.size()];
      take(slot.item, slot.droppedBefore);
      tail_.store(tail + 1, std::memory_order_release);  // the slot is free again
    }
    return taken;
  }

  // Items dropped since the start, including those after the last stored item.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    Item item{};
    std::uint64_t droppedBefore = 0;
  };
  static_assert(std::atomic<std::size_t>::is_always_lock_free);

  std::vector<Slot> slots_;
  std::atomic<std::size_t> head_{0};  // written by the producer only
  std::atomic<std::size_t> tail_{0};  // written by the consumer only
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t gap_ = 0;  // producer only: dropped since the last stored item
};

// What a stream may write over. A file that exists is written only when it is a
// regular file that is empty or begins as one of ours does (ours), or a pipe that
// someone reads, or /dev/null; never through a symbolic link, and never when it is
// one of others (glove.ini, the motion being played, the other stream's file).
struct StreamRules {
  std::vector<std::string> ours;  // how each kind of our files begins
  std::string oursCalled;         // what they are, for a refusal: "a wire trace or recording"
  struct Other {
    std::string path;
    std::string what;  // "glove.ini, the program's settings"
  };
  std::vector<Other> others;
};

// A file a watcher writes, from the foreground only. Text is collected and written
// out at each flush with write(2), so what was flushed survives a kill -9. The file
// is never waited for while the program runs: what a slow reader of a pipe has not
// taken yet waits in memory (backlogged() says when that is too much, so the
// watcher leaves its items in its buffer, which counts what it drops); only at the
// end does a flush wait for a reader that keeps reading.
class WatchFile {
 public:
  // Text waiting for a slow reader beyond which a watcher stops handing more.
  static constexpr std::size_t kBacklog = std::size_t{4} << 20;
  // At the end, how long a reader may take no text before the rest is given up.
  static constexpr int kEndStallMs = 1000;

  WatchFile() = default;
  ~WatchFile();
  WatchFile(const WatchFile&) = delete;
  WatchFile& operator=(const WatchFile&) = delete;

  // Opens path for a stream under rules, creating it or emptying a file of ours;
  // false with what is wrong and what to do in error when it may not or cannot.
  bool open(const std::string& path, std::string& error, const StreamRules& rules = {});
  void append(std::string_view text) { pending_.append(text); }
  // Writes what was appended, as much as the file takes now (at the end, waiting
  // for a reader that keeps reading); false on a write error (once reported, the
  // rest is dropped).
  bool flush(bool atEnd = false);
  bool backlogged() const { return pending_.size() >= kBacklog; }
  const std::string& path() const { return path_; }
  int lastError() const { return error_; }
  // Bytes given up at the end because the reader took none for kEndStallMs.
  std::uint64_t unwritten() const { return unwritten_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string pending_;
  int error_ = 0;
  bool pipe_ = false;
  std::uint64_t unwritten_ = 0;
};

}  // namespace boards
