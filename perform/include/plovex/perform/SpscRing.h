#pragma once
// A fixed ring that hands values from one thread to one other without a
// lock or an allocation: the producer owns the head, the consumer the tail.

#include <array>
#include <atomic>
#include <cstddef>

namespace plovex::render {

template <class T, std::size_t N>
class SpscRing {
  static_assert((N & (N - 1)) == 0, "the capacity is a power of two");

 public:
  bool push(const T& v) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == N) return false;
    items_[head % N] = v;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  bool pop(T& out) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = items_[tail % N];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<T, N> items_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace plovex::render
