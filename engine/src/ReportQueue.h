#pragma once
// Reports on their way from the audio thread to the thread that prints them:
// a single-producer, single-consumer ring of fixed-size records, so that
// putting a report on it allocates nothing and takes no lock.

#include <plovex/engine/Reports.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

namespace plovex::detail {

// What a report says of where it came from (see Report).
struct ReportTag {
  std::string_view instrument;
  int note = 0;
  double startTime = 0;
  int opcode = -1;
};

class ReportQueue {
 public:
  static constexpr std::size_t kCapacity = 256;  // a power of two
  static constexpr std::size_t kTextBytes = 1024;
  static constexpr std::size_t kNameBytes = 64;

  ReportQueue();
  // Producer side (the audio thread): copies the report into the ring, cut to
  // the record's size; false, and counted as dropped, when the ring is full.
  bool push(ReportKind kind, std::string_view text, const ReportTag& tag) noexcept;
  // Consumer side: the oldest report, or false when none is waiting.
  bool pop(Report& out);
  // Reports dropped since the last call (the ring was full).
  long takeDropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  struct Record {
    ReportKind kind;
    int note;
    int opcode;
    double startTime;
    std::size_t textLen;
    std::size_t nameLen;
    char text[kTextBytes];
    char instrument[kNameBytes];
  };
  std::unique_ptr<std::array<Record, kCapacity>> ring_;
  alignas(64) std::atomic<std::size_t> head_{0};  // next to write (producer)
  alignas(64) std::atomic<std::size_t> tail_{0};  // next to read (consumer)
  std::atomic<long> dropped_{0};
};

}  // namespace plovex::detail
