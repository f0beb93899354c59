// A packet source for tests: packets queued by the test, with readiness on demand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "devices/virtual_glove.h"

namespace testpc {

// Packets queued by a test, with readiness on demand. Storage is fixed, so
// handing packets out never allocates. For one context only.
class ScriptedPacketSource final : public devices::PacketSource {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Queues a packet; false (and nothing queued) when the queue is full.
  bool queue(const devices::Packet& packet);
  std::size_t queued() const { return count_; }

  // Not ready: every boundary answers "not ready" and the queue keeps its packets.
  void setReady(bool ready) { ready_ = ready; }
  // The next `asks` boundaries answer "not ready", whatever is queued.
  void notReadyFor(unsigned asks) { notReadyAsks_ = asks; }
  // With the queue empty, hand out the last packet again (a glove always ready).
  void setRepeat(bool repeat) { repeat_ = repeat; }
  // The next packetExpired() answers true, once.
  void expireCurrent() { expire_ = true; }

  // Boundaries asked, and packets handed out.
  std::uint32_t asks() const { return asks_; }
  std::uint32_t packetsTaken() const { return taken_; }

  bool nextPacket(devices::Packet& packet) override;
  bool packetExpired() override;

 private:
  std::array<devices::Packet, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  devices::Packet last_{};
  bool haveLast_ = false;
  bool ready_ = true;
  bool repeat_ = false;
  bool expire_ = false;
  unsigned notReadyAsks_ = 0;
  std::uint32_t asks_ = 0;
  std::uint32_t taken_ = 0;
};

}  // namespace testpc
