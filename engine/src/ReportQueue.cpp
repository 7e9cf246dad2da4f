/*
 * Passes reports between two threads through a ring with two running counters: the counter modulo
 * the capacity picks the slot, and their difference is the number of reports waiting. Each side
 * advances its own counter, with release order, once it has finished with the record.
 */
#include "ReportQueue.h"

#include <algorithm>
#include <cstring>

namespace plovex::detail {

ReportQueue::ReportQueue() : ring_(std::make_unique<std::array<Record, kCapacity>>()) {}

bool ReportQueue::push(ReportKind kind, std::string_view text, const ReportTag& tag) noexcept {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  // With head at 300 and tail at 44 the difference is 256, so the ring is full. The acquire load
  // ensures the consumer has finished copying a slot before it is written again.
  if (head - tail_.load(std::memory_order_acquire) == kCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Record& r = (*ring_)[head % kCapacity];
  r.kind = kind;
  r.note = tag.note;
  r.opcode = tag.opcode;
  r.startTime = tag.startTime;
  r.textLen = std::min(text.size(), kTextBytes);
  r.nameLen = std::min(tag.instrument.size(), kNameBytes);
  if (r.textLen > 0) std::memcpy(r.text, text.data(), r.textLen);  // an empty view may hold no pointer
  if (r.nameLen > 0) std::memcpy(r.instrument, tag.instrument.data(), r.nameLen);
  head_.store(head + 1, std::memory_order_release);
  return true;
}

bool ReportQueue::pop(Report& out) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return false;
  const Record& r = (*ring_)[tail % kCapacity];
  out = Report{};
  out.kind = r.kind;
  out.note = r.note;
  out.opcode = r.opcode;
  out.startTime = r.startTime;
  out.text.assign(r.text, r.textLen);
  out.instrument.assign(r.instrument, r.nameLen);
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

}  // namespace plovex::detail
