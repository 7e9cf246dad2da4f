/*
 * Publishes snapshots of sounding networks' mass positions from the audio side to a reader,
 * without locks. Opening a window claims a slot; later draws of that window copy its positions
 * there, no oftener than the frame rate asks. Each write is bracketed by two increments of the
 * slot's sequence, and the reader copies the fields and keeps them only if that number was even
 * and stayed the same. The window pointer and period bookkeeping stay outside this protocol
 * because only the audio thread touches them.
 */
#include <plovex/perform/LiveNetworks.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace plovex::render {

struct LiveNetworks::Slot {
  std::atomic<std::uint64_t> sequence{0};  // odd while written
  const WINDAT* window = nullptr;          // audio thread only
  std::int64_t lastPeriod = -1;            // audio thread only: of the last frame published
  std::int64_t lastDrawn = -1;             // audio thread only
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> note{0}, ordinal{0}, masses{0}, step{1};
  std::atomic<std::uint64_t> frames{0};
  std::array<std::atomic<char>, 64> instrument{};
  std::array<std::atomic<float>, kLiveMostMasses> positions{};
};

// Periods between frames: at 50 frames a second and 0.002 s a period, 1 / (50 * 0.002) = 10. A
// zero or negative argument gives 1, a frame every period.
LiveNetworks::LiveNetworks(double secondsPerPeriod, double frameRate)
    : slots_(std::make_unique<Slot[]>(kLiveSlots)),
      periodsPerFrame_(frameRate > 0 && secondsPerPeriod > 0 ? 1.0 / (frameRate * secondsPerPeriod) : 1.0) {}

LiveNetworks::~LiveNetworks() = default;

LiveNetworks::Slot& LiveNetworks::slot(int k) const { return slots_[static_cast<std::size_t>(k)]; }

void LiveNetworks::opened(const WINDAT& window, std::string_view instrument, int note) {
  // A free slot, or the one drawn longest ago.
  int pick = 0;
  for (int k = 0; k < kLiveSlots; ++k) {
    if (slot(k).window == nullptr) {
      pick = k;
      break;
    }
    if (slot(k).lastDrawn < slot(pick).lastDrawn) pick = k;
  }
  // Consecutive windows of the same note and instrument are numbered 0, 1, 2; any other opening in
  // between starts again at 0. Comparing hashes avoids keeping a copy of the name.
  const std::size_t named = std::hash<std::string_view>{}(instrument);
  const int ordinal = chained_ && lastNote_ == note && lastInstrument_ == named ? lastOrdinal_ + 1 : 0;
  chained_ = true, lastNote_ = note, lastInstrument_ = named, lastOrdinal_ = ordinal;
  Slot& s = slot(pick);
  s.sequence.fetch_add(1, std::memory_order_acq_rel);
  s.window = &window;
  s.lastPeriod = -1;
  // Counts as just drawn, so that the next opening does not pick this slot as the stalest.
  s.lastDrawn = period_;
  s.note.store(note, std::memory_order_relaxed);
  s.ordinal.store(ordinal, std::memory_order_relaxed);
  // The old positions stay in the array, but a count of 0 hides them until the new window is first
  // drawn.
  s.masses.store(0, std::memory_order_relaxed);
  s.frames.store(0, std::memory_order_relaxed);
  const std::size_t n = std::min(instrument.size(), s.instrument.size() - 1);
  for (std::size_t i = 0; i < s.instrument.size(); ++i) s.instrument[i].store(i < n ? instrument[i] : '\0', std::memory_order_relaxed);
  s.generation.fetch_add(1, std::memory_order_relaxed);
  s.sequence.fetch_add(1, std::memory_order_release);
}

void LiveNetworks::drawn(const WINDAT& window) {
  for (int k = 0; k < kLiveSlots; ++k) {
    Slot& s = slot(k);
    if (s.window != &window) continue;
    s.lastDrawn = period_;
    if (window.fdata == nullptr) return;
    if (s.lastPeriod >= 0 && static_cast<double>(period_ - s.lastPeriod) < periodsPerFrame_) return;
    s.lastPeriod = period_;
    // A larger network keeps every step-th mass.
    const int all = std::max(0, window.npts), step = (all + kLiveMostMasses - 1) / kLiveMostMasses;
    // Both divisions round up, so n never exceeds the array. Were the limit 512, 1000 masses would
    // give step 2 and n 500.
    const int n = step > 0 ? (all + step - 1) / step : 0;
    s.sequence.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < n; ++i)
      s.positions[static_cast<std::size_t>(i)].store(static_cast<float>(window.fdata[static_cast<std::ptrdiff_t>(i) * step]), std::memory_order_relaxed);
    s.step.store(std::max(1, step), std::memory_order_relaxed);
    s.masses.store(n, std::memory_order_relaxed);
    s.frames.fetch_add(1, std::memory_order_relaxed);
    s.sequence.fetch_add(1, std::memory_order_release);
    published_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
}

bool LiveNetworks::read(int k, LiveFrame& out) const {
  if (k < 0 || k >= kLiveSlots) return false;
  const Slot& s = slot(k);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint64_t before = s.sequence.load(std::memory_order_acquire);
    if (before % 2 == 1) continue;
    out.generation = s.generation.load(std::memory_order_relaxed);
    out.note = s.note.load(std::memory_order_relaxed);
    out.ordinal = s.ordinal.load(std::memory_order_relaxed);
    out.masses = s.masses.load(std::memory_order_relaxed);
    out.step = s.step.load(std::memory_order_relaxed);
    out.frames = s.frames.load(std::memory_order_relaxed);
    out.instrument.clear();
    for (const auto& c : s.instrument) {
      const char ch = c.load(std::memory_order_relaxed);
      if (ch == '\0') break;
      out.instrument.push_back(ch);
    }
    out.positions.resize(static_cast<std::size_t>(out.masses));
    for (int i = 0; i < out.masses; ++i) out.positions[static_cast<std::size_t>(i)] = s.positions[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    // Keeps the relaxed loads above from moving past the second look at the sequence.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Generation 0 marks a slot that was never opened. When the result is false, out may hold a
    // partial copy.
    if (s.sequence.load(std::memory_order_relaxed) == before) return out.generation > 0;
  }
  return false;
}

}  // namespace plovex::render
