// Packets queued by a test.
#include "support/scripted_packet_source.h"

namespace testpc {

using devices::Packet;

bool ScriptedPacketSource::queue(const Packet& packet) {
  if (count_ == kCapacity) return false;
  // With head_ 250 and count_ 10 the packet goes to slot 260 % 256 = 4.
  ring_[(head_ + count_) % kCapacity] = packet;
  ++count_;
  return true;
}

bool ScriptedPacketSource::nextPacket(Packet& packet) {
  ++asks_;
  // Counted down before ready_ is tested, so asks made while not ready use it up too.
  if (notReadyAsks_ > 0) {
    --notReadyAsks_;
    return false;
  }
  if (!ready_) return false;
  if (count_ > 0) {
    last_ = ring_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    haveLast_ = true;
  } else if (!(repeat_ && haveLast_)) {
    // Repeating needs a packet handed out earlier; until then an empty queue is "not ready".
    return false;
  }
  packet = last_;
  ++taken_;
  return true;
}

bool ScriptedPacketSource::packetExpired() {
  const bool expired = expire_;
  expire_ = false;
  return expired;
}

}  // namespace testpc
