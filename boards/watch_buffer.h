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

// A file a watcher writes, from the foreground only. Text is collected and written
// out at each flush with write(2), so what was flushed survives a kill -9.
class WatchFile {
 public:
  WatchFile() = default;
  ~WatchFile();
  WatchFile(const WatchFile&) = delete;
  WatchFile& operator=(const WatchFile&) = delete;

  // Creates or empties path; false with errno's text in error when it cannot.
  bool open(const std::string& path, std::string& error);
  void append(std::string_view text) { pending_.append(text); }
  // Writes what was appended; false (once reported, the rest is dropped) on a write error.
  bool flush();
  const std::string& path() const { return path_; }
  int lastError() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string pending_;
  int error_ = 0;
};

}  // namespace boards
