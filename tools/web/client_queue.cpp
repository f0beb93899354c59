// One client's bounded queue; see client_queue.h.
#include "tools/web/client_queue.h"

#include <algorithm>

namespace web {

// A push into a full queue removes one entry before adding its own, so 256 waiting frames stay
// 256; only a queue holding nothing but kEnd entries grows past that. Both searches start at the
// front, where the oldest frame stands.
void ClientQueue::push(Frame frame, Kind kind) {
  if (frames_.size() >= kFrames) {
    const auto oldest = [&](Kind k) {
      return std::find_if(frames_.begin(), frames_.end(),
                          [k](const Entry& e) { return e.kind == k; });
    };
    auto victim = oldest(Kind::kSample);
    if (victim == frames_.end()) victim = oldest(Kind::kMessage);
    if (victim != frames_.end()) {
      frames_.erase(victim);
      ++dropped_;
    }
  }
  frames_.push_back({std::move(frame), kind});
}

Frame ClientQueue::pop() {
  if (frames_.empty()) return nullptr;
  Frame frame = std::move(frames_.front().frame);
  frames_.pop_front();
  return frame;
}

}  // namespace web
