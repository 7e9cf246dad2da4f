#pragma once
// The networks' positions handed from the audio thread to a page that shows
// them live, and what the page sends back.  On the audio thread: no lock, no
// allocation, bounded work.  A fixed set of slots holds the latest positions
// of the networks most recently drawn, each behind a sequence count (odd
// while it is written), so a reader on another thread copies a whole frame
// or tries again; frames are published at most `frameRate` times a second.

#include <plovex/engine/Engine.h>
#include <plovex/perform/SpscRing.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plovex::render {

inline constexpr int kLiveSlots = 8;
inline constexpr int kLiveMostMasses = 4096;  // a larger network shows every k-th mass

// Where the pointer presses on a drawn network: the place as a fraction of
// the network's masses (0..1) and the pressure (0..1).  Written by the
// page's server, read by the touch opcode at control rate.
struct TouchInput {
  std::atomic<double> place{0.0};
  std::atomic<double> pressure{0.0};
};

// A MIDI channel message from the page (a slider), for the audio thread.
struct PageMessage {
  std::uint8_t status = 0, data1 = 0, data2 = 0;
};
using PageMessages = SpscRing<PageMessage, 256>;

struct LiveFrame {
  std::uint64_t generation = 0;  // changes when the slot takes another network
  std::string instrument;
  int note = 0;
  int ordinal = 0;  // which network of its note
  int masses = 0;   // kept
  int step = 1;     // the masses kept are 0, step, 2 step, ...
  std::uint64_t frames = 0;
  std::vector<float> positions;
};

class LiveNetworks final : public GraphObserver {
 public:
  LiveNetworks(double secondsPerPeriod, double frameRate = 60.0);
  ~LiveNetworks() override;
  LiveNetworks(const LiveNetworks&) = delete;
  LiveNetworks& operator=(const LiveNetworks&) = delete;

  // Audio thread: the period about to run.
  void atPeriod(std::int64_t period) {
    period_ = period;
    chained_ = false;
  }
  void opened(const WINDAT& window, std::string_view instrument, int note) override;
  void drawn(const WINDAT& window) override;

  // Any thread: the latest frame of slot k; false when the slot holds no
  // network or was being written each time it was tried.
  bool read(int k, LiveFrame& out) const;
  std::uint64_t published() const { return published_.load(std::memory_order_relaxed); }

 private:
  struct Slot;
  Slot& slot(int k) const;

  std::unique_ptr<Slot[]> slots_;
  double periodsPerFrame_;
  std::int64_t period_ = 0;
  // The networks a note opens come one after the other within a period:
  // the last one opened, to number the next.
  bool chained_ = false;
  int lastNote_ = 0;
  std::size_t lastInstrument_ = 0;
  int lastOrdinal_ = 0;
  std::atomic<std::uint64_t> published_{0};
};

}  // namespace plovex::render
