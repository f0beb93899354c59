// A console for tests: keys queued by the test. Reading with nothing queued is a
// test error unless an empty-read handler supplies what happens (it may queue a
// key or end the test).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "machine/console.h"

namespace testpc {

class ScriptedConsole final : public machine::Console {
 public:
  static constexpr int kNoKey = -1;

  void press(int key) { keys_.push_back(key); }
  std::size_t pending() const { return keys_.size(); }
  std::size_t keyTests() const { return keyTests_; }
  std::size_t keysRead() const { return keysRead_; }
  void onEmptyRead(std::function<void()> handler) { emptyRead_ = std::move(handler); }

  bool keyWaiting() override;
  int readKey() override;

 private:
  std::deque<int> keys_;
  std::size_t keyTests_ = 0;
  std::size_t keysRead_ = 0;
  std::function<void()> emptyRead_;
};

}  // namespace testpc
