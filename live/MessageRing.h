// Short MIDI messages passed from one thread to one other without a lock:
// the live client's real-time thread puts what it sends in, for the
// window's monitor to take out and play. A fixed ring: putting a message in
// never allocates, and a message that finds the ring full is left out (and
// counted) rather than waited for.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/LiveMap.h"

namespace varnel::live {

template <size_t kCapacity>
class MessageRing {
  static_assert(kCapacity > 0 && (kCapacity & (kCapacity - 1)) == 0, "a power of two, so that positions wrap");

 public:
  // The putting thread. False, and counted, when the ring is full.
  bool Put(const LiveMessage& message) noexcept {
    const size_t end = end_.load(std::memory_order_relaxed);
    if (end - start_.load(std::memory_order_acquire) == kCapacity) {
      lost_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    slots_[end % kCapacity] = message;
    end_.store(end + 1, std::memory_order_release);
    return true;
  }

  // The taking thread: the oldest messages, at most out.size(); how many.
  size_t Take(std::span<LiveMessage> out) noexcept {
    size_t start = start_.load(std::memory_order_relaxed);
    const size_t end = end_.load(std::memory_order_acquire);
    size_t count = 0;
    for (; count < out.size() && start != end; ++count, ++start) out[count] = slots_[start % kCapacity];
    start_.store(start, std::memory_order_release);
    return count;
  }

  // Messages left out because the ring was full.
  uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

 private:
  std::array<LiveMessage, kCapacity> slots_{};
  // Counted up from 0 and never wrapped back: end - start messages wait.
  std::atomic<size_t> start_{0};
  std::atomic<size_t> end_{0};
  std::atomic<uint64_t> lost_{0};
};

}  // namespace varnel::live
