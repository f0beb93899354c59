// Keys queued by a test.
#include "support/scripted_console.h"

#include <cstdio>
#include <cstdlib>

namespace testpc {

bool ScriptedConsole::keyWaiting() {
  ++keyTests_;
  return !keys_.empty();
}

int ScriptedConsole::readKey() {
  // The handler may queue a key, so the queue is tested again below; if it returns without queuing
  // one, the read aborts.
  if (keys_.empty() && emptyRead_) emptyRead_();
  if (keys_.empty()) {
    std::fprintf(stderr, "console: key read with no key queued and no empty-read handler\n");
    std::abort();
  }
  const int key = keys_.front();
  keys_.pop_front();
  ++keysRead_;
  return key;
}

}  // namespace testpc
